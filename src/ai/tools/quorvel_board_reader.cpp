/*
 * Answers a request to read one board from the search index. getBoard takes the board's records,
 * collects headings and section membership, orders the records by position and returns one page as
 * JSON, built by the small object makers in the anonymous namespace. The text budget, readable ids
 * and label helpers are public because other tools share them, and two QuorvelWriteService
 * members, boardRecords and authorKind, are defined here as well. Nothing is remembered between
 * calls: each page rebuilds the whole order, so paging depends on that order coming out the same
 * while the board is unchanged.
 */
#include "ai/tools/quorvel_board_reader.h"

#include "ai/changes/ai_change_center.h"
#include "inbox/inbox_model.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "values/canonical_text.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quorvel {

namespace {

const QString kGetBoardMessage = QStringLiteral(
    "Sections are inferred from placement and headings. Short notes (up to 20 words) act as headings. "
    "Use quorvel_render_board to see the board.");

// JSON has no form for NaN or infinity, so such a coordinate is sent as null. Otherwise 2.5 gives
// 3 and -2.5 gives -3.
JsonValue readerRounded(double value)
{
    if (!std::isfinite(value))
        return JsonValue(nullptr);
    return JsonValue(std::round(value));
}

// QRectF::united ignores a rectangle whose width and height are both zero, so the edges are
// compared by hand. A 10 by 10 box at (0, 0) joined with a point at (50, 20) gives a 50 by 20 box
// at (0, 0).
QRectF readerUnion(const QRectF& a, const QRectF& b)
{
    // Empty rectangles count: a zero-size element still widens the union.
    const double left = std::min(a.left(), b.left());
    const double top = std::min(a.top(), b.top());
    const double right = std::max(a.right(), b.right());
    const double bottom = std::max(a.bottom(), b.bottom());
    return QRectF(left, top, right - left, bottom - top);
}

// The annotation id is the element's reference id, a slash and the annotation's own id, so it also
// tells which element it belongs to. A missing author, or one other than exactly "ai", is reported
// as the user.
JsonObject readerAnnotation(const QString& referenceID, const ElementAnnotation& annotation)
{
    return JsonObject{{QStringLiteral("annotation_id"), referenceID + u'/' + uuidText(annotation.id)},
                      {QStringLiteral("body"), QuorvelBoardReader::prefix(annotation.body, QuorvelBoardReader::kAnnotationBytes)},
                      {QStringLiteral("author"), annotation.author && *annotation.author == u"ai" ? QStringLiteral("ai") : QStringLiteral("user")}};
}

// Labels, annotations, is_heading and section_id are added only when there is something to say, so
// a reader must treat a missing key as none. The title is the note text when the record has one,
// and the record's title otherwise.
JsonObject readerElement(const ReferenceRecord& record, const QSet<QString>& headings, const QHash<QString, QString>& sectionOf)
{
    const QString id = record.id();
    const auto [author, adopted] = QuorvelWriteService::authorKind(record);
    JsonObject element{{QStringLiteral("reference_id"), id},
                       {QStringLiteral("kind"), record.kind},
                       {QStringLiteral("title"), QuorvelBoardReader::prefix(record.noteText().value_or(record.title), QuorvelBoardReader::kTitleBytes)},
                       {QStringLiteral("bounds"), QuorvelBoardReader::boundsObject(record.bounds())},
                       {QStringLiteral("author"), author},
                       {QStringLiteral("adopted"), adopted}};
    // Labels are held as one string joined by a comma and a space: "red, sea" becomes ["red",
    // "sea"]. The separator here has to match the one used when the field is written.
    const auto labels = record.fields.constFind(QStringLiteral("quorvel.labels"));
    if (labels != record.fields.constEnd()) {
        JsonArray list;
        for (const QString& label : labels->split(QStringLiteral(", ")))
            list.emplace_back(label);
        element.insert_or_assign(QStringLiteral("labels"), std::move(list));
    }
    if (record.annotations && !record.annotations->isEmpty()) {
        JsonArray list;
        for (const ElementAnnotation& annotation : record.annotations->mid(0, QuorvelBoardReader::kAnnotationLimit))
            list.emplace_back(readerAnnotation(id, annotation));
        element.insert_or_assign(QStringLiteral("annotations"), std::move(list));
    }
    if (headings.contains(id))
        element.insert_or_assign(QStringLiteral("is_heading"), true);
    if (const auto section = sectionOf.constFind(id); section != sectionOf.constEnd())
        element.insert_or_assign(QStringLiteral("section_id"), *section);
    return element;
}

// The heading key is present even without a title, as null, while heading_id and hero_id are left
// out when the cluster has none.
JsonObject readerSection(const ReferenceCluster& cluster)
{
    JsonArray members;
    for (const QString& member : cluster.memberIDs)
        members.emplace_back(member);
    JsonObject section{{QStringLiteral("section_id"), cluster.id},
                       {QStringLiteral("arrangement"), cluster.arrangement},
                       {QStringLiteral("member_ids"), std::move(members)},
                       {QStringLiteral("bounds"), QuorvelBoardReader::boundsObject(cluster.bounds)},
                       {QStringLiteral("heading"), cluster.title ? JsonValue(*cluster.title) : JsonValue(nullptr)}};
    if (cluster.labelID)
        section.insert_or_assign(QStringLiteral("heading_id"), *cluster.labelID);
    if (cluster.heroID)
        section.insert_or_assign(QStringLiteral("hero_id"), *cluster.heroID);
    return section;
}

} // namespace

// ---- Shared by the board-reading tools ----

QList<ReferenceRecord> QuorvelWriteService::boardRecords(const BoardInfo& board) const
{
    // Without an index the board reads as empty instead of failing, and callers such as
    // renderSelection report that in their own way.
    QList<ReferenceRecord> records = index_ ? index_->boardRecords(board.id) : QList<ReferenceRecord>{};
    // An item the Waiting Room holds back (its filing is being finished or
    // its board holds the copy) is left out, as the Waiting Room does not
    // show it: read, rendered or filed from here it would be in two places.
    if (board.isInbox && workspace_) {
        if (const InboxModel* waiting = InboxModel::find(*workspace_))
            records.removeIf([waiting](const ReferenceRecord& record) { return waiting->holds(record.boardID, record.elementID); });
    }
    return records;
}

// The pair is the author to show and whether the user took over AI work: "ai" gives (ai, false),
// "ai-adopted" gives (user, true), and a missing or other value gives (user, false).
std::pair<QString, bool> QuorvelWriteService::authorKind(const ReferenceRecord& record)
{
    const QString author = record.fields.value(QStringLiteral("quorvel.author"));
    if (author == u"ai")
        return {QStringLiteral("ai"), false};
    if (author == u"ai-adopted")
        return {QStringLiteral("user"), true};
    return {QStringLiteral("user"), false};
}

JsonObject QuorvelBoardReader::boundsObject(const QRectF& rect)
{
    return JsonObject{{QStringLiteral("x"), readerRounded(rect.x())},
                      {QStringLiteral("y"), readerRounded(rect.y())},
                      {QStringLiteral("width"), readerRounded(rect.width())},
                      {QStringLiteral("height"), readerRounded(rect.height())}};
}

// One UTF-16 unit takes at least one UTF-8 byte, so the first `bytes` units already fill the
// budget; the 64 more let the boundary of the last character be seen. With a budget of 160, a text
// of 10,000 units is cut to 224 before it is scanned.
QString QuorvelBoardReader::prefix(const QString& text, qsizetype bytes)
{
    if (bytes < 1)
        return QString();
    // Only the start is kept, so the boundaries are looked for in a window
    // a little longer than the budget.
    const qsizetype window = bytes + 64;
    return utf8GraphemePrefix(text.size() > window ? text.left(window) : text, bytes);
}

QSet<QUuid> QuorvelBoardReader::readableIDs(const QuorvelWriteService::Call& call)
{
    QSet<QUuid> ids;
    for (const BoardInfo& board : call.context.readable)
        ids.insert(board.id);
    return ids;
}

JsonArray QuorvelBoardReader::labelsInUse(const QuorvelWriteService& service, const QuorvelWriteService::Call& call)
{
    // The index holds every board of the workspace, hidden ones too: only
    // the readable boards' labels may leave.
    const QuorvelWriteService::LabelVocabulary vocabulary = service.labelVocabulary(readableIDs(call));
    return QuorvelWriteService::labelsInUse(vocabulary.spellings, vocabulary.counts);
}

// ---- quorvel_get_board ----

QuorvelMCPResponse QuorvelBoardReader::getBoard(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    const BoardInfo board = service.board(call.args.string(QStringLiteral("board_id")), call);
    // Shared with the index's copy: read only, ordered through positions.
    const QList<ReferenceRecord> records = service.boardRecords(board);

    QList<ReferenceCluster> clusters;
    QSet<QString> headings;
    // The Waiting Room has no inferred sections, so its reply carries an empty sections list and
    // no heading marks.
    if (!board.isInbox && service.index()) {
        clusters = service.index()->clusters({board.id});
        for (const ReferenceLabelGraph::Edge& edge : service.index()->labelEdges(board.id))
            headings.insert(edge.label);
    }
    // The first cluster that lists an element gives its section_id; a later one does not overwrite
    // it. This runs before the clusters are sorted below, so the index's order decides.
    QHash<QString, QString> sectionOf;
    for (const ReferenceCluster& cluster : std::as_const(clusters)) {
        for (const QString& member : cluster.memberIDs) {
            if (!sectionOf.contains(member))
                sectionOf.insert(member, cluster.id);
        }
    }

    const qint64 offset = std::max<int64_t>(0, call.args.integer(QStringLiteral("offset"), 0));
    const qint64 limit = std::max<int64_t>(0, call.args.integer(QStringLiteral("limit"), kDefaultLimit));

    // The union covers all records, not only the page, so content_bounds is the same for every
    // page. It starts unset rather than as an empty rectangle, which would pull the origin into
    // the result.
    std::optional<QRectF> content;
    for (const ReferenceRecord& record : std::as_const(records))
        content = content ? readerUnion(*content, record.bounds()) : record.bounds();

    std::vector<qsizetype> order(size_t(records.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // Sorting positions leaves the shared records untouched. Equal places fall back to the id,
    // which keeps page borders steady between calls. Records at (200, 0), (100, 0) and (0, 50)
    // give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&records](qsizetype left, qsizetype right) {
        const ReferenceRecord& a = records[left];
        const ReferenceRecord& b = records[right];
        if (a.y != b.y)
            return a.y < b.y;
        if (a.x != b.x)
            return a.x < b.x;
        return a.id() < b.id();
    });
    JsonArray elements;
    // An offset past the end gives an empty page, not an error.
    for (qint64 i = offset; i < records.size() && i < offset + limit; ++i)
        elements.emplace_back(readerElement(records[order[size_t(i)]], headings, sectionOf));

    std::stable_sort(clusters.begin(), clusters.end(), [](const ReferenceCluster& a, const ReferenceCluster& b) {
        if (a.bounds.top() != b.bounds.top())
            return a.bounds.top() < b.bounds.top();
        return a.bounds.left() < b.bounds.left();
    });
    JsonArray sections;
    for (const ReferenceCluster& cluster : std::as_const(clusters))
        sections.emplace_back(readerSection(cluster));

    // With 130 records, offset 60 and limit 60, 60 are returned and next_offset is 120; the next
    // page returns 10 and has_more turns false.
    const qint64 total = records.size();
    const qint64 returned = qint64(elements.size());
    const bool hasMore = offset + returned < total;
    JsonObject payload{
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("board_id"), uuidText(board.id)},
        {QStringLiteral("board_title"), board.title},
        {QStringLiteral("is_waiting_room"), board.isInbox},
        {QStringLiteral("is_ai_draft"), service.center().draftBoards().contains(board.id)},
        {QStringLiteral("writable"), call.context.writable.contains(board.id) && AIAccessLevels::canWrite(call.context.level)},
        {QStringLiteral("element_count"), int64_t(total)},
        {QStringLiteral("returned_count"), int64_t(returned)},
        {QStringLiteral("has_more"), hasMore},
        {QStringLiteral("next_offset"), hasMore ? JsonValue(int64_t(offset + returned)) : JsonValue(nullptr)},
        {QStringLiteral("content_bounds"), content ? JsonValue(boundsObject(*content)) : JsonValue(nullptr)},
        {QStringLiteral("sections"), std::move(sections)},
        {QStringLiteral("elements"), std::move(elements)},
        {QStringLiteral("labels_in_use"), labelsInUse(service, call)},
        {QStringLiteral("message"), kGetBoardMessage}};
    return QuorvelMCPResponse{std::move(payload), {}, false};
}

} // namespace quorvel
