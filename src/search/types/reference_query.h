#pragma once

#include "workspace/board_info.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quorvel {

enum class ReferenceSort { Relevance, Newest, Oldest };
QString toString(ReferenceSort sort); // "Relevance", "Newest", "Oldest"
std::optional<ReferenceSort> referenceSortFromString(const QString& text);

enum class ReferenceScope { Board, Project, Inbox, Workspace };
QString toString(ReferenceScope scope); // "This Board", "This Project", "Inbox", "Workspace"
std::optional<ReferenceScope> referenceScopeFromString(const QString& text);

enum class RelationshipMode { All, Content, Appearance, Colors, Source, Nearby };
QString toString(RelationshipMode mode);
std::optional<RelationshipMode> relationshipModeFromString(const QString& text);

// What every client asks the search index: text, filters, order and page.
struct ReferenceQuery {
    QString text;
    std::optional<bool> includeCanvasLabels;
    // nullopt searches every board; an empty set matches nothing.
    std::optional<QSet<QUuid>> boardIDs;
    QSet<QString> kinds;
    QString domain;
    QString color;
    bool exactColor = false;
    double colorTolerance = 18;
    bool dominantColor = false;
    std::optional<double> minWidth;
    std::optional<double> minDuration;
    QString aspect = QStringLiteral("Any");
    std::optional<double> after;
    std::optional<double> before;
    ReferenceSort sort = ReferenceSort::Relevance;
    int limit = 100;
    int offset = 0;
    bool semantic = true;
    std::optional<bool> inferColors;

    friend bool operator==(const ReferenceQuery&, const ReferenceQuery&) = default;

    // The page size and offset every page uses.
    int clampedLimit() const;
    int clampedOffset() const;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static ReferenceQuery fromJson(const QJsonObject& object);
};

// The boards a search panel run covers for a scope (nullopt: every board).
std::optional<QSet<QUuid>> boardIDsForScope(ReferenceScope scope, const QList<BoardInfo>& boards,
                                            const std::optional<BoardInfo>& active);

// The recent-searches list after remembering `text` (trimmed, newest first,
// exact duplicates removed, at most 20).
QStringList rememberedSearches(const QStringList& history, const QString& text);

} // namespace quorvel
