/*
 * Holds the search request's conversions and the small rules around it. toJson() and fromJson()
 * mirror each other member by member, and the enum names they and the search panel's choices rely
 * on come from shared lists that are read in both directions. Page values travel through JSON as
 * given and are brought into range only by the clamped getters. The last two functions are
 * independent of the query: one resolves a scope to board ids, the other updates the list of
 * recent searches.
 */
#include "search/types/reference_query.h"

#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonArray>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quorvel {

namespace {

// The position in each list is the enum's numeric value, so a list and its enum must change
// together. The sort names are also written into JSON; renaming one makes queries stored with the
// old name fail to decode.
const QStringList kSortNames = {QStringLiteral("Relevance"), QStringLiteral("Newest"), QStringLiteral("Oldest")};
const QStringList kScopeNames = {QStringLiteral("This Board"), QStringLiteral("This Project"), QStringLiteral("Inbox"),
    QStringLiteral("Workspace")};
const QStringList kModeNames = {QStringLiteral("All"), QStringLiteral("Content"), QStringLiteral("Appearance"),
    QStringLiteral("Colors"), QStringLiteral("Source"), QStringLiteral("Nearby")};

// The match is exact, case included: "Newest" has index 1 and gives ReferenceSort::Newest, while
// "newest" gives nullopt. The cast holds only while the list has no more entries than the enum.
template <typename E>
std::optional<E> fromNames(const QStringList& names, const QString& text)
{
    const qsizetype index = names.indexOf(text);
    if (index < 0)
        return std::nullopt;
    return static_cast<E>(index);
}

// An absent member is nullopt; one that is present passes through the same check as a required
// number.
std::optional<double> optionalNumber(const QJsonObject& object, const QString& name)
{
    if (!hasMember(object, name))
        return std::nullopt;
    return requireNumber(object, name);
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& name)
{
    if (!hasMember(object, name))
        return std::nullopt;
    return requireBool(object, name);
}

// One element that is no text fails the whole array. The name serves only the error message.
QStringList stringArray(const QJsonArray& array, const QString& name)
{
    QStringList result;
    for (const QJsonValue& value : array) {
        if (!value.isString())
            throw JsonDecodingError(QStringLiteral("\"%1\" holds a value that is no text").arg(name).toStdString());
        result.append(value.toString());
    }
    return result;
}

// JSON numbers arrive as doubles, so 2.5 and 3000000000 must be refused here. The range test has
// to come before the cast, because converting a double outside the int range is undefined; NaN
// fails the first comparison, as it never equals itself.
int requireInt(const QJsonObject& object, const QString& name)
{
    const double value = requireNumber(object, name);
    if (value != std::floor(value) || value < INT_MIN || value > INT_MAX)
        throw JsonDecodingError(QStringLiteral("\"%1\" is not an integer").arg(name).toStdString());
    return static_cast<int>(value);
}

} // namespace

QString toString(ReferenceSort sort) { return kSortNames.at(static_cast<int>(sort)); }
std::optional<ReferenceSort> referenceSortFromString(const QString& text) { return fromNames<ReferenceSort>(kSortNames, text); }
QString toString(ReferenceScope scope) { return kScopeNames.at(static_cast<int>(scope)); }
std::optional<ReferenceScope> referenceScopeFromString(const QString& text) { return fromNames<ReferenceScope>(kScopeNames, text); }
QString toString(RelationshipMode mode) { return kModeNames.at(static_cast<int>(mode)); }
std::optional<RelationshipMode> relationshipModeFromString(const QString& text) { return fromNames<RelationshipMode>(kModeNames, text); }

// The stored limit stays as it was; 0 is used as 1 and 9000 as 500.
int ReferenceQuery::clampedLimit() const
{
    return std::clamp(limit, 1, 500);
}

// A negative offset starts at the first result.
int ReferenceQuery::clampedOffset() const
{
    return std::max(offset, 0);
}

// Unset optionals are left out rather than written as null, which is how fromJson() tells them
// from set ones. QSet has no fixed order, so two equal queries can list their boards or kinds
// differently; compare queries with ==, not by their JSON text.
QJsonObject ReferenceQuery::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("text"), text);
    if (includeCanvasLabels)
        o.insert(QStringLiteral("includeCanvasLabels"), *includeCanvasLabels);
    // An empty set still writes an empty array. Leaving it out would turn "matches nothing" into
    // "every board" on reading.
    if (boardIDs) {
        QJsonArray array;
        for (const QUuid& id : *boardIDs)
            array.append(uuidText(id));
        o.insert(QStringLiteral("boardIDs"), array);
    }
    o.insert(QStringLiteral("kinds"), QJsonArray::fromStringList(QStringList(kinds.begin(), kinds.end())));
    o.insert(QStringLiteral("domain"), domain);
    o.insert(QStringLiteral("color"), color);
    o.insert(QStringLiteral("exactColor"), exactColor);
    o.insert(QStringLiteral("colorTolerance"), jsonNumber(colorTolerance));
    o.insert(QStringLiteral("dominantColor"), dominantColor);
    if (minWidth)
        o.insert(QStringLiteral("minWidth"), jsonNumber(*minWidth));
    if (minDuration)
        o.insert(QStringLiteral("minDuration"), jsonNumber(*minDuration));
    o.insert(QStringLiteral("aspect"), aspect);
    if (after)
        o.insert(QStringLiteral("after"), jsonNumber(*after));
    if (before)
        o.insert(QStringLiteral("before"), jsonNumber(*before));
    o.insert(QStringLiteral("sort"), toString(sort));
    o.insert(QStringLiteral("limit"), limit);
    o.insert(QStringLiteral("offset"), offset);
    o.insert(QStringLiteral("semantic"), semantic);
    if (inferColors)
        o.insert(QStringLiteral("inferColors"), *inferColors);
    return o;
}

// Members that are not optional have to be present: the struct's defaults do not stand in for a
// missing one. The query is returned only once each member has been read.
ReferenceQuery ReferenceQuery::fromJson(const QJsonObject& o)
{
    ReferenceQuery q;
    q.text = requireString(o, QStringLiteral("text"));
    q.includeCanvasLabels = optionalBool(o, QStringLiteral("includeCanvasLabels"));
    if (hasMember(o, QStringLiteral("boardIDs"))) {
        // Duplicate ids collapse in the set, but a single malformed one fails the whole query.
        QSet<QUuid> ids;
        for (const QString& text : stringArray(requireArray(o, QStringLiteral("boardIDs")), QStringLiteral("boardIDs"))) {
            const std::optional<QUuid> id = parseUuid(text);
            if (!id)
                throw JsonDecodingError("\"boardIDs\" holds a text that is no UUID");
            ids.insert(*id);
        }
        q.boardIDs = ids;
    }
    const QStringList kindList = stringArray(requireArray(o, QStringLiteral("kinds")), QStringLiteral("kinds"));
    q.kinds = QSet<QString>(kindList.begin(), kindList.end());
    q.domain = requireString(o, QStringLiteral("domain"));
    q.color = requireString(o, QStringLiteral("color"));
    q.exactColor = requireBool(o, QStringLiteral("exactColor"));
    q.colorTolerance = requireNumber(o, QStringLiteral("colorTolerance"));
    q.dominantColor = requireBool(o, QStringLiteral("dominantColor"));
    q.minWidth = optionalNumber(o, QStringLiteral("minWidth"));
    q.minDuration = optionalNumber(o, QStringLiteral("minDuration"));
    q.aspect = requireString(o, QStringLiteral("aspect"));
    q.after = optionalNumber(o, QStringLiteral("after"));
    q.before = optionalNumber(o, QStringLiteral("before"));
    const std::optional<ReferenceSort> sort = referenceSortFromString(requireString(o, QStringLiteral("sort")));
    if (!sort)
        throw JsonDecodingError("\"sort\" is not a known order");
    q.sort = *sort;
    // Only checked to be whole and within int; clampedLimit() and clampedOffset() apply the page
    // range later.
    q.limit = requireInt(o, QStringLiteral("limit"));
    q.offset = requireInt(o, QStringLiteral("offset"));
    q.semantic = requireBool(o, QStringLiteral("semantic"));
    q.inferColors = optionalBool(o, QStringLiteral("inferColors"));
    return q;
}

// The difference between an empty set and nullopt matters to the caller: the first finds nothing,
// the second searches everywhere.
std::optional<QSet<QUuid>> boardIDsForScope(ReferenceScope scope, const QList<BoardInfo>& boards,
                                            const std::optional<BoardInfo>& active)
{
    QSet<QUuid> ids;
    switch (scope) {
    // Without an active board the set stays empty, so the search does not widen to other boards.
    case ReferenceScope::Board:
        if (active)
            ids.insert(active->id);
        return ids;
    case ReferenceScope::Project: {
        // Two empty optionals compare equal, so an active board without a project, or no active
        // board, selects the boards that belong to no project.
        const std::optional<QUuid> project = active ? active->projectID : std::nullopt;
        for (const BoardInfo& board : boards) {
            if (board.projectID == project)
                ids.insert(board.id);
        }
        return ids;
    }
    // Goes by each board's own flag; the active board plays no part.
    case ReferenceScope::Inbox:
        for (const BoardInfo& board : boards) {
            if (board.isInbox)
                ids.insert(board.id);
        }
        return ids;
    case ReferenceScope::Workspace:
        return std::nullopt;
    }
    return std::nullopt;
}

QStringList rememberedSearches(const QStringList& history, const QString& text)
{
    const QString trimmed = text.trimmed();
    // Blank text returns the history exactly as it came, without shortening it.
    if (trimmed.isEmpty())
        return history;
    // The new text goes first and its older copy is skipped: with history a, b, remembering " b "
    // gives b, a. The comparison is case-sensitive, so "B" would stay beside "b".
    QStringList result{trimmed};
    for (const QString& entry : history) {
        if (entry != trimmed)
            result.append(entry);
    }
    // Cutting after the insertion drops the entries at the end, which are the oldest.
    return result.mid(0, 20);
}

} // namespace quorvel
