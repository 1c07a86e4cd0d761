/*
 * Narrows a list of projects and boards to what a typed query matches, and decides when a board
 * can be created, using string checks that keep no state. The list filter asks one per-board
 * check, which in turn rests on a normalized, case-insensitive containment test.
 */
#include "inbox/inbox_destination_filter.h"

namespace quorvel {

bool InboxDestinationFilter::textContains(const QString& text, const QString& query)
{
    // Both sides are composed first, so an "é" typed as "e" plus a combining accent finds the
    // single-character form.
    return text.normalized(QString::NormalizationForm_C).contains(query.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

bool InboxDestinationFilter::passes(const QString& query, const QString& boardTitle, const QString& projectName)
{
    if (query.isEmpty())
        return true;
    return textContains(boardTitle, query) || textContains(projectName, query);
}

QList<ProjectInfo> InboxDestinationFilter::filtered(const QList<ProjectInfo>& projects, const QString& query)
{
    QList<ProjectInfo> result;
    for (const ProjectInfo& project : projects) {
        ProjectInfo shown = project;
        // The copy keeps the project's details but starts without boards, so the caller's list
        // stays as it was.
        shown.boards.clear();
        for (const BoardInfo& board : project.boards) {
            if (passes(query, board.title, project.name))
                shown.boards.append(board);
        }
        // A project that had no boards to begin with is dropped here too, even for an empty query.
        if (!shown.boards.isEmpty())
            result.append(shown);
    }
    return result;
}

bool InboxDestinationFilter::canCreate(bool creating, const QString& boardName, const std::optional<QUuid>& projectID,
                                       const QString& newProjectName)
{
    if (creating || boardName.trimmed().isEmpty())
        return false;
    return projectID.has_value() || !newProjectName.trimmed().isEmpty();
}

QString InboxDestinationFilter::title(bool copy)
{
    return copy ? QStringLiteral("Copy to Board") : QStringLiteral("Move to Board");
}

QString InboxDestinationFilter::createButtonTitle(bool creating, bool copy)
{
    if (creating)
        return QStringLiteral("Creating\u2026");
    return QStringLiteral("Create & ") + (copy ? QStringLiteral("Copy") : QStringLiteral("Move"));
}

} // namespace quorvel
