/*
 * Answers a request to list unfiled Waiting Room items with suggested destinations and thumbnails.
 * listWaitingRoom checks access, sorts and cuts the page, builds one ListingPreparation from the
 * destination boards and enriches the index, then waits for the board stores. After that
 * listingSuggestions gathers related hits and section headings into groups, which score filters
 * and ranks. Thumbnails are drawn last, and listingReply joins them to items by position, so
 * items, inputs and images must stay parallel. A missing index or hidden Waiting Room throws
 * before a future is returned; failed searches, enrichment or drawings only thin the reply.
 */
#include "ai/tools/quorvel_waiting_room_listing.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_preview.h"
#include "ai/tools/quorvel_board_reader.h"
#include "ai/write/write_continuation.h"
#include "platform/main_thread.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "search/signals/reference_features.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "values/canonical_text.h"

#include <QHash>
#include <QMap>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>

namespace quorvel {

namespace {

const QString kListingMessage = QStringLiteral(
    "Suggestions come from saved similarity and section headings; an item with none had no good match, so leave it or "
    "propose a new board. Check suggestions against the images. Reuse labels_in_use.");
// The tool named here must match the name under which installAddingTools registers the filing
// handler, or the AI client is sent to a tool that does not exist.
const QString kNextStep = QStringLiteral(
    "Call quorvel_file_waiting_room with mode \"suggest\" (the user accepts in Quorvel) unless the user asked you to file directly.");
const QString kImagesStopped = QStringLiteral(
    " Thumbnails stopped after %1 to keep the reply within its size limit; ask for a smaller limit or image_max_edge to see the rest.");

constexpr qsizetype kListingTitleBytes = 200;
constexpr qsizetype kListingTextBytes = 400;
constexpr qsizetype kListingEvidenceCharacters = 600;
constexpr int kListingPaletteColours = 6;

QString listingTrimmed(const std::optional<QString>& title)
{
    return title ? title->trimmed() : QString();
}

// Identifies a destination within one item's groups. A missing section gives the board's id and a
// bare separator, so hits outside a section share one group per board, apart from that board's
// sections.
QString listingGroupKey(const QUuid& board, const std::optional<QString>& section)
{
    return uuidText(board) + u'|' + section.value_or(QString());
}

// Rounds for the reply only, so 0.456 is sent as 0.46; filtering and sorting use the unrounded
// score.
double listingHundredths(double value)
{
    return std::round(value * 100) / 100;
}

// The groups of one item, in the order they were first met.
struct ListingGroups {
    QList<QuorvelWaitingRoomListing::Group> list;
    QHash<QString, qsizetype> byKey;

    // Finds or adds the group. The heading is stored only when the group is new; later calls for
    // the same key leave it as it was. The returned reference is good until the next call that
    // adds a group, since growing the list can move its elements.
    QuorvelWaitingRoomListing::Group& at(const QUuid& board, const std::optional<QString>& section,
                                         const std::optional<QString>& heading)
    {
        const QString key = listingGroupKey(board, section);
        if (const auto it = byKey.constFind(key); it != byKey.constEnd())
            return list[*it];
        byKey.insert(key, list.size());
        list.append(QuorvelWaitingRoomListing::Group{board, section, heading, {}, {}, 0});
        return list.last();
    }
};

// What the items of a page share, worked out once per call so that clusters and heading vectors
// are not computed again for each item. sectionOf holds positions in clusters, so clusters must
// not be reordered or shortened after listingPrepare fills it.
struct ListingPreparation {
    BoardInfo waitingRoom;
    QList<BoardInfo> destinations;
    QSet<QUuid> destinationIDs;
    QList<ReferenceCluster> clusters;
    QHash<QString, qsizetype> sectionOf; // reference id to its cluster's position
    QHash<QUuid, QString> titles;
    QHash<QString, std::vector<float>> headingVectors;
};

// Builds the text whose vector is compared with the headings. A missing note leaves an empty part
// rather than closing the gap: title "Lamp" and evidence "warm light" give "Lamp. . warm light".
QString listingItemText(const ReferenceRecord& record)
{
    QStringList evidence;
    for (const SearchEvidence& item : record.evidence)
        evidence.append(item.text);
    return QStringList{record.title, record.noteText().value_or(QString()), graphemePrefix(evidence.join(u'\n'), kListingEvidenceCharacters)}.join(
        QStringLiteral(". "));
}

// Works in four steps: group the related hits by section, add the titled sections no hit reached,
// raise groups whose heading resembles the item's text, then keep the best few. Without hits and
// without a vector each group scores 0 and the item gets no suggestion.
QList<QuorvelWaitingRoomListing::Group> listingSuggestions(const ReferenceRecord& record, ReferenceIndex& index, const ListingPreparation& prepared)
{
    ListingGroups groups;
    QList<ReferenceHit> hits;
    try {
        hits = index.related(record.id(), record.kind == u"note" ? RelationshipMode::Content : RelationshipMode::All,
                             prepared.destinationIDs, QuorvelWaitingRoomListing::kRelatedLimit, ReferenceQuery{});
    } catch (const std::exception& error) {
        aiIgnoreFailure("finding related references for a Waiting Room item", error);
    }
    for (const ReferenceHit& hit : std::as_const(hits)) {
        // -1 marks a hit that belongs to no cluster; it is grouped under its board alone, with no
        // section or heading, and so can score only from its hits.
        const qsizetype position = prepared.sectionOf.value(hit.record.id(), -1);
        const ReferenceCluster* cluster = position >= 0 ? &prepared.clusters[position] : nullptr;
        QuorvelWaitingRoomListing::Group& group = groups.at(hit.record.boardID, cluster ? std::optional(cluster->id) : std::nullopt,
                                                            cluster ? cluster->title : std::nullopt);
        group.scores.push_back(hit.score);
        for (const QString& reason : hit.reasons)
            group.signalNames.unite(QuorvelWaitingRoomListing::signalsOf(reason));
    }
    // Sections without a hit join with no scores, so only their heading can lift them. Since score
    // counts just the part of the similarity above 0.3, such a section needs about 0.45 to reach
    // kKeepScore: 0.45 - 0.3 = 0.15.
    for (const ReferenceCluster& cluster : prepared.clusters) {
        if (listingTrimmed(cluster.title).isEmpty() || groups.byKey.contains(listingGroupKey(cluster.boardID, cluster.id)))
            continue;
        groups.at(cluster.boardID, cluster.id, cluster.title);
    }
    if (const auto vector = index.intelligence()->vector(listingItemText(record))) {
        for (QuorvelWaitingRoomListing::Group& group : groups.list) {
            if (!group.heading)
                continue;
            // Trimmed in the same way as the keys in listingPrepare; a different form would miss
            // the lookup and lose the heading bonus without notice.
            const auto heading = prepared.headingVectors.constFind(group.heading->trimmed());
            if (heading == prepared.headingVectors.constEnd())
                continue;
            if (const auto similarity = QuorvelWaitingRoomListing::similarity(*vector, *heading)) {
                group.headingSimilarity = *similarity;
                // The signal name needs 0.45, but the similarity counts from 0.3 on: 0.40 adds
                // 0.10 to the score while "heading" stays out of the signals.
                if (*similarity >= QuorvelWaitingRoomListing::kHeadingSignal)
                    group.signalNames.insert(QStringLiteral("heading"));
            }
        }
    }
    QList<QuorvelWaitingRoomListing::Group> kept;
    for (const QuorvelWaitingRoomListing::Group& group : std::as_const(groups.list)) {
        if (QuorvelWaitingRoomListing::score(group) >= QuorvelWaitingRoomListing::kKeepScore)
            kept.append(group);
    }
    // Equal scores keep the order in which groups were met: those from hits first, in the order
    // the search gave them, then the remaining sections in cluster order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return QuorvelWaitingRoomListing::score(a) > QuorvelWaitingRoomListing::score(b);
    });
    return kept.mid(0, QuorvelWaitingRoomListing::kSuggestions);
}

JsonObject listingSuggestion(const QuorvelWaitingRoomListing::Group& group, const ListingPreparation& prepared)
{
    QStringList names(group.signalNames.begin(), group.signalNames.end());
    names.sort();
    JsonArray signalArray;
    for (const QString& name : std::as_const(names))
        signalArray.emplace_back(name);
    JsonObject suggestion{{QStringLiteral("board_id"), uuidText(group.board)},
                          {QStringLiteral("board_title"), prepared.titles.value(group.board)},
                          {QStringLiteral("score"), listingHundredths(QuorvelWaitingRoomListing::score(group))},
                          {QStringLiteral("signals"), std::move(signalArray)},
                          {QStringLiteral("heading"), group.heading ? JsonValue(*group.heading) : JsonValue(nullptr)}};
    if (group.section)
        suggestion.insert_or_assign(QStringLiteral("section_id"), *group.section);
    return suggestion;
}

// Labels, palette, text and pending suggestion appear only when there is something to show, so a
// missing key means none.
JsonObject listingItem(const ReferenceRecord& record, const QList<QuorvelWaitingRoomListing::Group>& suggestions,
                      const ListingPreparation& prepared, const AIChangeCenter& center)
{
    JsonArray suggestionArray;
    for (const auto& group : suggestions)
        suggestionArray.emplace_back(listingSuggestion(group, prepared));
    JsonObject item{{QStringLiteral("reference_id"), record.id()},
                    {QStringLiteral("kind"), record.kind},
                    {QStringLiteral("title"), QuorvelBoardReader::prefix(record.noteText().value_or(record.title), kListingTitleBytes)},
                    {QStringLiteral("source_domain"), record.domain},
                    {QStringLiteral("captured_at"), record.fields.value(QStringLiteral("capturedAt"))},
                    {QStringLiteral("destination_suggestions"), std::move(suggestionArray)}};
    const auto labels = record.fields.constFind(QStringLiteral("quorvel.labels"));
    if (labels != record.fields.constEnd()) {
        JsonArray list;
        for (const QString& label : labels->split(QStringLiteral(", ")))
            list.emplace_back(label);
        item.insert_or_assign(QStringLiteral("labels"), std::move(list));
    }
    if (!record.colors.empty()) {
        JsonArray palette;
        for (qsizetype i = 0; i < record.colors.size() && i < qsizetype(kListingPaletteColours); ++i)
            palette.emplace_back(record.colors[i].hex);
        item.insert_or_assign(QStringLiteral("palette"), std::move(palette));
    }
    for (const SearchEvidence& evidence : record.evidence) {
        if (evidence.label == u"Text in image" || evidence.label == u"Page text" || evidence.label == u"Page description") {
            item.insert_or_assign(QStringLiteral("text"), QuorvelBoardReader::prefix(evidence.text, kListingTextBytes));
            break;
        }
    }
    if (const auto pending = center.suggestion(record.elementID))
        item.insert_or_assign(QStringLiteral("pending_suggestion"), pending->destinationText());
    return item;
}

// Gathers the readable boards other than the Waiting Room, with their clusters and heading
// vectors. It looks the Waiting Room up itself, as its id is needed to tell destinations apart.
ListingPreparation listingPrepare(const QuorvelWriteService::Call& call, ReferenceIndex& index)
{
    ListingPreparation prepared;
    const auto waitingRoom = std::find_if(call.context.readable.begin(), call.context.readable.end(),
                                          [](const BoardInfo& board) { return board.isInbox; });
    if (waitingRoom == call.context.readable.end())
        throw QuorvelMCPFailure(QStringLiteral("ACCESS_DENIED"), QStringLiteral("The Waiting Room is hidden from AI tools in Quorvel."));
    prepared.waitingRoom = *waitingRoom;
    for (const BoardInfo& board : call.context.readable) {
        if (board.id == prepared.waitingRoom.id)
            continue;
        prepared.destinations.append(board);
        prepared.destinationIDs.insert(board.id);
        if (!prepared.titles.contains(board.id))
            prepared.titles.insert(board.id, board.title);
    }
    prepared.clusters = index.clusters(prepared.destinationIDs);
    for (qsizetype i = 0; i < prepared.clusters.size(); ++i) {
        for (const QString& member : prepared.clusters[i].memberIDs) {
            if (!prepared.sectionOf.contains(member))
                prepared.sectionOf.insert(member, i);
        }
    }
    // insert replaces what the member pass stored, so the labelID of cluster 2 ends at 2 even if
    // cluster 0 listed it as a member.
    for (qsizetype i = 0; i < prepared.clusters.size(); ++i) {
        if (prepared.clusters[i].labelID)
            prepared.sectionOf.insert(*prepared.clusters[i].labelID, i);
    }
    const auto intelligence = index.intelligence();
    for (const ReferenceCluster& cluster : std::as_const(prepared.clusters)) {
        const QString title = listingTrimmed(cluster.title);
        // Sections with the same heading, also on different boards, share one vector. A blank
        // title gets none, so blank headings add nothing to a score.
        if (title.isEmpty() || prepared.headingVectors.contains(title))
            continue;
        if (auto vector = intelligence->vector(title))
            prepared.headingVectors.insert(title, std::move(*vector));
    }
    return prepared;
}

// The thumbnails of a listing page, drawn off the main thread one after the
// other until `wanted` of them were drawn: each input's image, none where it
// was not drawn or could not be. The listing goes on when the last ends.
struct ListingThumbnails {
    QList<std::optional<QuorvelMCPPreview::Input>> inputs;
    int wanted = 0;
    int drawn = 0;
    qsizetype next = 0;
    QList<std::optional<QuorvelMCPImage>> images;
    QPromise<QList<std::optional<QuorvelMCPImage>>> promise;
};

// Starts at most one drawing, then returns; its callback calls back in here for the next. Each
// call thus either leaves one drawing under way or finishes the promise, which keeps the promise
// from being finished twice. The callback's copy of run keeps the state alive between drawings.
void drawListingThumbnails(const std::shared_ptr<ListingThumbnails>& run)
{
    while (run->next < run->inputs.size() && run->drawn < run->wanted) {
        const qsizetype at = run->next++;
        if (!run->inputs[at])
            continue;
        whenSettledOnMainThread(QuorvelMCPPreview::make(*run->inputs[at]),
                                [run, at](const QFuture<std::optional<QuorvelMCPImage>>& settled) {
                                    try {
                                        // Only a drawn image counts towards wanted. With wanted 2
                                        // and three inputs whose first fails, the second and third
                                        // are both drawn.
                                        if (std::optional<QuorvelMCPImage> image = settledResult(settled)) {
                                            run->images[at] = std::move(image);
                                            ++run->drawn;
                                        }
                                    } catch (const std::exception& error) {
                                        aiIgnoreFailure("making a Waiting Room thumbnail", error);
                                    }
                                    drawListingThumbnails(run);
                                });
        return;
    }
    run->promise.addResult(run->images);
    run->promise.finish();
}

QFuture<QList<std::optional<QuorvelMCPImage>>> listingThumbnails(QList<std::optional<QuorvelMCPPreview::Input>> inputs, int wanted)
{
    auto run = std::make_shared<ListingThumbnails>();
    run->images.resize(inputs.size());
    run->inputs = std::move(inputs);
    run->wanted = wanted;
    QFuture<QList<std::optional<QuorvelMCPImage>>> future = run->promise.future();
    // Must come before drawing begins: with wanted 0 or no inputs, drawListingThumbnails adds the
    // result and finishes at once.
    run->promise.start();
    drawListingThumbnails(run);
    return future;
}

// The listing's reply: the page's items, each drawn thumbnail attached
// and indexed in the items' order.
QuorvelMCPResponse listingReply(QuorvelWriteService& service, const QuorvelWriteService::Call& call, qint64 total, qint64 offset,
                                const ListingPreparation& prepared, QList<JsonObject> listed,
                                const QList<std::optional<QuorvelMCPImage>>& drawn)
{
    JsonArray items;
    QList<QuorvelMCPImage> images;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        JsonObject item = std::move(listed[i]);
        if (i < drawn.size() && drawn[i]) {
            // The image's position in images, not the item's on the page: if only the first and
            // third items have one, they get 0 and 1.
            item.insert_or_assign(QStringLiteral("image_index"), int64_t(images.size()));
            images.append(*drawn[i]);
        }
        items.emplace_back(std::move(item));
    }

    JsonArray boards;
    for (const BoardInfo& board : std::as_const(prepared.destinations))
        boards.emplace_back(JsonObject{{QStringLiteral("board_id"), uuidText(board.id)},
                                       {QStringLiteral("title"), board.title},
                                       {QStringLiteral("writable"), call.context.writable.contains(board.id)}});
    const qint64 returned = qint64(items.size());
    // With total 60, offset 24 and 24 items, 48 < 60 gives has_more and next_offset 48. An offset
    // past the end of a filled Waiting Room gives no items and no next offset but still status
    // "ok", as status looks only at the total.
    const bool hasMore = offset + returned < total;
    QuorvelMCPResponse reply{
        JsonObject{{QStringLiteral("status"), total == 0 ? QStringLiteral("empty") : QStringLiteral("ok")},
                   {QStringLiteral("total_count"), int64_t(total)},
                   {QStringLiteral("returned_count"), int64_t(returned)},
                   {QStringLiteral("has_more"), hasMore},
                   {QStringLiteral("next_offset"), hasMore ? JsonValue(int64_t(offset + returned)) : JsonValue(nullptr)},
                   {QStringLiteral("items"), std::move(items)},
                   {QStringLiteral("labels_in_use"), QuorvelBoardReader::labelsInUse(service, call)},
                   {QStringLiteral("boards"), std::move(boards)},
                   {QStringLiteral("message"), kListingMessage},
                   {QStringLiteral("next_steps"), JsonArray{kNextStep}}},
        std::move(images),
        false};

    // A reply over the bridge's frame would reach the AI application as an
    // unreadable request: the last thumbnails go until it fits.
    const qsizetype attached = reply.images.size();
    // Dropping from the end keeps the other indices true: with images 0, 1 and 2, the item holding
    // 2 loses its image_index while 0 and 1 still fit. The loop ends at the latest when no image
    // is left; items are not cut.
    while (!reply.images.isEmpty() && reply.encoded().size() > QuorvelMCPLocalBridge::kResponseBudget) {
        const int64_t dropped = int64_t(reply.images.size() - 1);
        reply.images.removeLast();
        for (JsonValue& item : reply.payload[QStringLiteral("items")].array()) {
            const auto index = item.toObject().find(QStringLiteral("image_index"));
            if (index != item.toObject().end() && index->second.toInteger() == dropped)
                item.object().erase(QStringLiteral("image_index"));
        }
    }
    if (reply.images.size() < attached)
        reply.payload[QStringLiteral("message")] = kListingMessage + kImagesStopped.arg(reply.images.size());
    return reply;
}

} // namespace

// Scores 0.5, 0.4, 0.3 and 0.1 with heading similarity 0.45 give best 0.5 and mean 0.4, so 0.30 +
// 0.16 + 0.15 = 0.61. The fourth score has no effect. A single hit is both best and mean and
// counts as itself, and no scores leave just the heading part. A copy is sorted, so the group's
// own scores keep their order.
double QuorvelWaitingRoomListing::score(const Group& group)
{
    std::vector<double> scores = group.scores;
    std::sort(scores.begin(), scores.end(), std::greater<>());
    double best = 0;
    double mean = 0;
    if (!scores.empty()) {
        best = scores.front();
        const size_t top = std::min<size_t>(3, scores.size());
        mean = std::accumulate(scores.begin(), scores.begin() + std::ptrdiff_t(top), 0.0) / double(top);
    }
    return std::min(1.0, 0.6 * best + 0.4 * mean + std::max(0.0, group.headingSimilarity - 0.3));
}

// Looks for words anywhere in the lowered reason, so the entries must stay in lower case. Several
// words may lead to one signal: "Similar content and color" gives semantic and palette.
QSet<QString> QuorvelWaitingRoomListing::signalsOf(const QString& reason)
{
    static const QList<std::pair<QString, QString>> words{
        {QStringLiteral("semantic"), QStringLiteral("semantic")}, {QStringLiteral("appearance"), QStringLiteral("appearance")},
        {QStringLiteral("palette"), QStringLiteral("palette")},   {QStringLiteral("color"), QStringLiteral("palette")},
        {QStringLiteral("source"), QStringLiteral("source")},     {QStringLiteral("label"), QStringLiteral("label")},
        {QStringLiteral("content"), QStringLiteral("semantic")}};
    const QString lowered = reason.toLower();
    QSet<QString> found;
    for (const auto& [word, signal] : words) {
        if (lowered.contains(word))
            found.insert(signal);
    }
    return found;
}

std::optional<double> QuorvelWaitingRoomListing::similarity(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.empty() || a.size() != b.size())
        return std::nullopt;
    double dot = 0;
    double squaresA = 0;
    double squaresB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * double(b[i]);
        squaresA += double(a[i]) * double(a[i]);
        squaresB += double(b[i]) * double(b[i]);
    }
    // A vector of zeros has no direction, and the division below would be by zero.
    if (squaresA <= 0 || squaresB <= 0)
        return std::nullopt;
    // For (3, 4) and (4, 3) this is 24 / sqrt(25 * 25) = 0.96.
    return dot / std::sqrt(squaresA * squaresB);
}

// The checks, sorting, clustering and enrichment run before this returns; only the rest waits.
// service and call are captured by reference, so the caller must keep both alive until the future
// has finished, while index is shared and the page and preparation are copied.
QFuture<QuorvelMCPResponse> QuorvelWaitingRoomListing::listWaitingRoom(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    const std::shared_ptr<ReferenceIndex> index = service.index();
    if (!index)
        throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"), QStringLiteral("The search index is not available."));
    // The Waiting Room check comes first: a hidden one reveals nothing.
    const auto waitingRoom = std::find_if(call.context.readable.begin(), call.context.readable.end(),
                                          [](const BoardInfo& board) { return board.isInbox; });
    if (waitingRoom == call.context.readable.end())
        throw QuorvelMCPFailure(QStringLiteral("ACCESS_DENIED"), QStringLiteral("The Waiting Room is hidden from AI tools in Quorvel."));

    QList<ReferenceRecord> records = service.boardRecords(*waitingRoom);
    // Newest first, with the id breaking ties, so the order is the same on each call and following
    // next_offset neither repeats nor skips items while the records stay unchanged.
    std::stable_sort(records.begin(), records.end(), [](const ReferenceRecord& a, const ReferenceRecord& b) {
        if (a.updatedAt != b.updatedAt)
            return a.updatedAt > b.updatedAt;
        return a.id() < b.id();
    });
    const qint64 offset = std::max<int64_t>(0, call.args.integer(QStringLiteral("offset"), 0));
    const qint64 limit = std::max<int64_t>(0, call.args.integer(QStringLiteral("limit"), kDefaultLimit));
    // The bounds check comes before the cast to qsizetype, and mid shortens the last page: 50
    // records at offset 48 with limit 24 give 2.
    const QList<ReferenceRecord> page = offset < records.size() ? records.mid(qsizetype(offset), qsizetype(limit)) : QList<ReferenceRecord>{};

    ListingPreparation prepared = listingPrepare(call, *index);
    // Features are requested for the page's items as well as for a batch from the destination
    // boards, because the search relates the two. This must precede listingSuggestions, which
    // reads the index later.
    QStringList enrich = index->enrichmentBatch(prepared.destinationIDs, kEnrichmentBatch).first;
    for (const ReferenceRecord& record : page)
        enrich.append(record.id());
    try {
        index->enrich(enrich);
    } catch (const std::exception& error) {
        aiIgnoreFailure("computing features before listing the Waiting Room", error);
    }

    const bool includeImages = call.args.boolean(QStringLiteral("include_images"), true);
    const int maxImages = int(call.args.integer(QStringLiteral("max_images"), kDefaultImages));
    const int imageEdge = int(call.args.integer(QStringLiteral("image_max_edge"), kDefaultImageEdge));
    // Collecting the stores flushes pending canvas commits first; the
    // listing goes on once they are written.
    return continuedOnMainThread(service.registry().referenceStores(), [&service, &call, index, waitingRoom = *waitingRoom, records, offset, page,
                                                                        prepared, includeImages, maxImages,
                                                                        imageEdge](const BoardSessionRegistry::StoreMap& stores) {
        QMap<QUuid, BoardInfo> boardTable;
        for (const BoardInfo& board : call.context.readable) {
            if (!boardTable.contains(board.id))
                boardTable.insert(board.id, board);
        }
        std::optional<QString> openAssets;
        if (const auto store = stores.constFind(waitingRoom.id); store != stores.constEnd() && *store)
            openAssets = (*store)->assetDirectory();

        QList<JsonObject> items;
        QList<std::optional<QuorvelMCPPreview::Input>> inputs;
        for (const ReferenceRecord& record : page) {
            items.append(listingItem(record, listingSuggestions(record, *index, prepared), prepared, service.center()));
            // One entry is added per record even when images are off or the folder lookup throws,
            // because listingReply pairs drawn[i] with listed[i].
            std::optional<QuorvelMCPPreview::Input> input;
            if (includeImages) {
                try {
                    input = QuorvelMCPPreview::Input{record, QuorvelMCPPreview::assetFolder(record, boardTable, openAssets), imageEdge, std::nullopt};
                } catch (const std::exception& error) {
                    aiIgnoreFailure("making a Waiting Room thumbnail", error);
                }
            }
            inputs.append(std::move(input));
        }
        // The thumbnails are drawn off the main thread; the reply is made
        // once the last of them ends.
        return continuedOnMainThread(listingThumbnails(std::move(inputs), includeImages ? maxImages : 0),
                                     [&service, &call, total = qint64(records.size()), offset, prepared, items = std::move(items)](
                                         const QList<std::optional<QuorvelMCPImage>>& drawn) mutable {
                                         // total counts the whole Waiting Room, not the page.
                                         // Moving items empties the capture, which is why the
                                         // lambda is mutable and can serve only one call.
                                         return listingReply(service, call, total, offset, prepared, std::move(items), drawn);
                                     });
    });
}

} // namespace quorvel
