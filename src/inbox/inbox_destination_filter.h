#pragma once

#include "workspace/project_info.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

// The rules of the sheet that chooses where Waiting Room items are filed:
// which boards a "Find a board" query lists, when a board can be created
// there, and the sheet's changing texts. Pure functions of their inputs.
struct InboxDestinationFilter {
    // Whether a board is listed for `query`. The query is used as typed
    // (spaces count); a query that the project's name contains lists every
    // board of that project.
    static bool passes(const QString& query, const QString& boardTitle, const QString& projectName);

    // The projects in the given order, each with only its boards that pass,
    // in the project's own order; projects left without boards are dropped.
    static QList<ProjectInfo> filtered(const QList<ProjectInfo>& projects, const QString& query);

    // Whether the create button is enabled. A missing `projectID` stands for
    // a new project, whose name must then hold a visible character too.
    static bool canCreate(bool creating, const QString& boardName, const std::optional<QUuid>& projectID,
                          const QString& newProjectName);

    static QString title(bool copy);
    static QString createButtonTitle(bool creating, bool copy);

    // Localized, case-insensitive containment; canonically equivalent
    // spellings match.
    static bool textContains(const QString& text, const QString& query);
};

} // namespace quorvel
