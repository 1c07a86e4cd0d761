/*
 * Turns a board, one section or chosen references into a JPEG reply. renderBoard picks the records
 * first, then waits for the reference stores to learn where the assets lie, and renderAttempt
 * draws on the background pool and builds the reply back on the main thread. A reply too large for
 * the bridge starts another attempt with a shorter edge. The steps outlive the call that began
 * them, so the lambdas hold copies of what they need and no reference to the service or the call.
 */
#include "ai/tools/quorvel_board_render_tool.h"

#include "ai/changes/ai_support.h"
#include "ai/tools/board_renderer.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "platform/process_pools.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace quorvel {

namespace {

// Room left in a reply frame for everything but the image's Base64.
constexpr qsizetype kRenderReplyReserve = 65536;

// Both filters apply when both are given, so the result is their overlap: a section of a and b
// with reference_ids b and c renders only b. An overlap of nothing ends in the EMPTY failure,
// before any store is collected.
QList<ReferenceRecord> renderSelection(QuorvelWriteService& service, const QuorvelWriteService::Call& call, const BoardInfo& board)
{
    QList<ReferenceRecord> records = service.boardRecords(board);
    if (const auto sectionID = call.args.string(QStringLiteral("section_id"))) {
        const QList<ReferenceCluster> clusters = service.index() ? service.index()->clusters({board.id}) : QList<ReferenceCluster>{};
        const auto cluster = std::find_if(clusters.begin(), clusters.end(), [&](const ReferenceCluster& c) { return c.id == *sectionID; });
        if (cluster == clusters.end())
            throw QuorvelMCPFailure(QStringLiteral("SECTION_NOT_FOUND"), QStringLiteral("Unknown section_id. Use quorvel_get_board."));
        // The heading is added by hand because a cluster names it apart from its members; without
        // this a section could be drawn without its title.
        QSet<QString> keep(cluster->memberIDs.begin(), cluster->memberIDs.end());
        if (cluster->labelID)
            keep.insert(*cluster->labelID);
        records.removeIf([&](const ReferenceRecord& record) { return !keep.contains(record.id()); });
    }
    const auto ids = call.args.values().find(QStringLiteral("reference_ids"));
    // A value that is not an array, or an array without strings, counts as no filter. Ids that
    // match no record are passed over silently as long as at least one matches.
    if (ids != call.args.values().end() && ids->second.isArray()) {
        QSet<QString> wanted;
        for (const JsonValue& id : ids->second.toArray()) {
            if (id.isString())
                wanted.insert(id.toString());
        }
        if (!wanted.isEmpty())
            records.removeIf([&](const ReferenceRecord& record) { return !wanted.contains(record.id()); });
    }
    if (records.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("EMPTY"), QStringLiteral("Nothing to render on this board or selection."));
    return records;
}

// The size reported is that of the image drawn, which can be below the max_edge asked for. The
// image carries the board's id as its reference id, since it stands for no single element.
QuorvelMCPResponse renderToolReply(const BoardInfo& board, const BoardRenderer::Output& output, qsizetype count, bool marks, bool shrunk)
{
    JsonArray legend;
    for (const auto& [number, id] : output.legend)
        legend.emplace_back(JsonObject{{QStringLiteral("mark"), int64_t(number)}, {QStringLiteral("reference_id"), id}});
    QString message = marks ? QStringLiteral("Numbers on the image match the marks list. ")
                            : QStringLiteral("Rendered from saved previews; notes and palettes are drawn, links show their preview image. ");
    // The count is of the records selected, not of the whole board: 151 brings the hint and 150
    // does not, and a small section of a large board is drawn without it.
    if (count > QuorvelBoardRenderTool::kLargeBoard)
        message += QStringLiteral("This is a large board, so tiles are small: pass a section_id from quorvel_get_board to see one group in detail.");
    if (shrunk)
        message += QStringLiteral(" The image was made smaller than max_edge to fit the reply size limit.");
    QuorvelMCPImage image;
    image.referenceID = uuidText(board.id);
    image.data = QString::fromLatin1(output.jpeg.toBase64());
    image.mimeType = QStringLiteral("image/jpeg");
    image.width = output.width;
    image.height = output.height;
    JsonObject payload{{QStringLiteral("status"), QStringLiteral("ok")},
                       {QStringLiteral("board_id"), uuidText(board.id)},
                       {QStringLiteral("board_title"), board.title},
                       {QStringLiteral("rendered_count"), int64_t(count)},
                       {QStringLiteral("width"), int64_t(output.width)},
                       {QStringLiteral("height"), int64_t(output.height)},
                       {QStringLiteral("marks"), std::move(legend)},
                       {QStringLiteral("message"), message}};
    return QuorvelMCPResponse{std::move(payload), {image}, false};
}

// Renders off the main thread and goes on when the image is there; a
// reply over the bridge's frame is rendered again, smaller.
QFuture<QuorvelMCPResponse> renderAttempt(const BoardInfo& board, const QList<ReferenceRecord>& records, int edge, bool marks,
                                          const QString& root, bool shrunk)
{
    // The failure travels back as a value: a future would wrap it.
    using Attempt = std::pair<BoardRenderer::Output, std::exception_ptr>;
    QFuture<Attempt> rendering = QtConcurrent::run(ProcessPools::background(), [records, edge, marks, root]() -> Attempt {
        try {
            return {BoardRenderer::render(records, edge, marks, root), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    });
    // Rethrowing here, inside the continuation, hands the renderer's own exception to the caller's
    // future. The continuation returns a future itself, so a finished reply and a further attempt
    // look the same to the caller.
    return continuedOnMainThread(std::move(rendering), [board, records, edge, marks, root, shrunk](const Attempt& attempt) {
        if (attempt.second)
            std::rethrow_exception(attempt.second);
        const BoardRenderer::Output& output = attempt.first;
        QuorvelMCPResponse reply = renderToolReply(board, output, records.size(), marks, shrunk);
        // A reply over the bridge's frame would reach the AI application as
        // an unreadable request: a smaller image always fits.
        const qsizetype size = qsizetype(reply.images.front().data.size()) + kRenderReplyReserve;
        // The Base64 text is measured, not the JPEG, as it is about a third longer and is what
        // travels. An edge already at the minimum is sent as it is, which also ends the retries.
        if (size <= QuorvelMCPLocalBridge::kResponseBudget || edge <= BoardRenderer::kMinimumSide)
            return readyFuture(std::move(reply));
        // Image bytes grow roughly with the area, so the edge shrinks by the square root of the
        // excess, with a tenth more as margin. If the measured size is four times the room for the
        // image, the factor is 0.5 * 0.9 = 0.45 and an edge of 1280 becomes 576. The factor stays
        // below 0.9 here, so each attempt is smaller until the minimum is reached.
        const double factor = std::sqrt(double(QuorvelMCPLocalBridge::kResponseBudget - kRenderReplyReserve) / double(size)) * 0.9;
        return renderAttempt(board, records, std::max(BoardRenderer::kMinimumSide, int(std::floor(edge * factor))), marks, root, true);
    });
}

} // namespace

QFuture<QuorvelMCPResponse> QuorvelBoardRenderTool::renderBoard(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    const BoardInfo board = service.board(call.args.string(QStringLiteral("board_id")), call);
    const QList<ReferenceRecord> records = renderSelection(service, call, board);
    const int edge = int(call.args.integer(QStringLiteral("max_edge"), kDefaultEdge));
    const bool marks = call.args.boolean(QStringLiteral("mark_ids"), false);

    // Collecting the stores flushes pending canvas commits first.
    return continuedOnMainThread(service.registry().referenceStores(), [board, records, edge, marks](const BoardSessionRegistry::StoreMap& stores) {
        // A board with a store in the map uses that store's asset directory; one that is absent or
        // null there falls back to the assets folder under the board's own path.
        const auto store = stores.constFind(board.id);
        const QString root = store != stores.constEnd() && *store ? (*store)->assetDirectory()
                                                                  : QDir(board.url).filePath(QStringLiteral("assets"));
        return renderAttempt(board, records, edge, marks, root, false);
    });
}

} // namespace quorvel
