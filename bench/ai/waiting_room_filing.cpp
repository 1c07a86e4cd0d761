// Filing 64 Waiting Room images into a board with sections (two sections,
// labels, a transfer op and a placement op in the change set) through the
// write service, beside its floor: one bare transfer of the same 64 items
// through the reference transfer service. Each iteration refills the
// Waiting Room outside the timed part.
#include "ai/changes/ai_change_center.h"
#include "../support/bench_await.h"
#include "ai/changes/ai_change_store.h"
#include "ai/tools/quorvel_waiting_room_filing.h"
#include "inbox/reference_transfer_service.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;
using quorvel::bench::benchAwait;

namespace {

// Two benchmarks move the same kind of batch from one board to another and time just the move.
// FilingBench creates both boards in a temporary directory and opens them in one registry; its
// refill commits a fresh batch to the first board and returns the ids that the timed call needs.
// One benchmark hands those ids to the write service as assignments under a change set saved
// beforehand, the other to the transfer service as a plain set. The fixture lives for the whole
// run, so a successful run adds 64 more items to the target board per iteration.
constexpr int kItems = 64;

// Colour and place both follow from i. For i = 10 the colour is (10, 70, 130) and the place is
// column 2, row 1, so (400, 160). The 160 × 120 frame keeps the picture's 4:3 shape, and the steps
// of 200 and 160 leave a gap of 40 both ways.
CanvasElement benchImage(int i)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(i % 256, (i * 7) % 256, (i * 13) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    CanvasImageAsset asset;
    asset.id = makeUuid();
    asset.data = bytes;
    asset.pixelSize = QSizeF(64, 48);
    return CanvasElement(QPointF((i % 8) * 200.0, (i / 8) * 160.0), QSizeF(160, 120), i + 1, CanvasElementKind::image(asset));
}

struct FilingBench {
    FilingBench()
    {
        // Set before the settings and the registry are built, so that a lookup made while they
        // start already finds the temporary directory.
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Settings.conf")));
        BoardSessionRegistry::Options options;
        options.userDefaults = defaults.get();
        options.documents.userDefaults = defaults.get();
        registry = std::make_unique<BoardSessionRegistry>(options);
        inbox = BoardInfo{makeUuid(), QStringLiteral("Waiting Room"), dir.filePath(QStringLiteral("Waiting Room.quorvel")), {}, true};
        board = BoardInfo{makeUuid(), QStringLiteral("Board"), dir.filePath(QStringLiteral("Board.quorvel")), {}, false};
        // The board files are created before the registry opens them, under the same id, path and
        // title that the BoardLocation values below repeat.
        BoardStore::createEmpty(inbox.url, inbox.id, inbox.title);
        BoardStore::createEmpty(board.url, board.id, board.title);
        benchAwait(registry->open(BoardLocation{inbox.id, inbox.url, true, inbox.title}));
        benchAwait(registry->open(BoardLocation{board.id, board.url, false, board.title}));
    }

    // 64 new images in the Waiting Room; their ids.
    QList<QUuid> refill()
    {
        QList<CanvasElement> items;
        QList<QUuid> ids;
        for (int i = 0; i < kItems; ++i) {
            // The counter runs on across calls: the first batch uses 1 to 64, the second 65 to
            // 128, so a new batch gets places of its own.
            items.append(benchImage(++made));
            ids.append(items.last().id);
        }
        // The commit sits between begin and end for the same inbox id; leaving out the end call
        // would keep the mutation open when the timed move starts.
        benchAwait(registry->beginReferenceMutation({BoardLocation{inbox.id, inbox.url, true, inbox.title}}));
        benchAwait(registry->commitReferences(items, inbox.id));
        registry->endReferenceMutation({inbox.id});
        return ids;
    }

    // Members are destroyed in reverse order: the registry goes first, then the settings it holds
    // a raw pointer to, and the directory with the files last.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<BoardSessionRegistry> registry;
    BoardInfo inbox;
    BoardInfo board;
    int made = 0;
};

void BM_FileSixtyFourWithSections(benchmark::State& state)
{
    FilingBench bench;
    AIChangeCenter center(Clock::system(), bench.defaults.get());
    center.configure(QString(64, u'f'), QString(), bench.dir.filePath(QStringLiteral("journal")));
    QuorvelWriteServices services;
    services.registry = bench.registry.get();
    services.center = &center;
    QuorvelWriteService writer(nullptr, nullptr, QString(64, u'f'), services);
    QuorvelWriteService::Context context;
    context.level = AIAccessLevel::EditWithUndo;
    // Filing takes items out of one board and puts them into the other, so both are listed as
    // readable and as writable.
    context.readable = {bench.board, bench.inbox};
    context.writable = {bench.board.id, bench.inbox.id};
    for (auto _ : state) {
        state.PauseTiming();
        const QList<QUuid> ids = bench.refill();
        QList<QuorvelWriteService::FilingAssignment> assignments;
        // Even positions go to the section Even and odd ones to Odd, 32 items each, all with the
        // label filed.
        for (int i = 0; i < ids.size(); ++i)
            assignments.append({ids[i], uuidText(bench.inbox.id) + u':' + uuidText(ids[i]), bench.board, std::nullopt,
                                i % 2 ? QStringLiteral("Odd") : QStringLiteral("Even"), {QStringLiteral("filed")}});
        AIChangeSet set;
        set.id = makeUuid();
        set.client = QStringLiteral("Bench");
        set.owner = QStringLiteral("bench");
        set.title = QStringLiteral("Filed");
        set.createdAt = set.updatedAt = QDateTime::currentDateTimeUtc();
        // The set is stored before the call that carries it, and while the timer is paused, so
        // this save is not part of the result.
        center.store()->save(set);
        QuorvelWriteService::Call call{
            QuorvelMCPRequest{QStringLiteral("quorvel_file_waiting_room"), {}, QStringLiteral("bench"), QStringLiteral("Bench"), std::nullopt},
            QuorvelMCPArguments(JsonObject{}, QStringLiteral("quorvel_get_changes")), context, std::nullopt, set};
        state.ResumeTiming();
        const QuorvelMCPResponse reply = benchAwait(writer.applyFiling(call, bench.inbox, assignments, {}));
        // A partial filing would look faster than a full one, so a count other than 64 marks the
        // run as failed.
        if (reply.isError || reply.payload.at(QStringLiteral("filed_count")).toInteger() != kItems)
            state.SkipWithError("the filing failed");
    }
}

// The floor: the same 64 items moved by one bare transfer.
void BM_BareTransferOfSixtyFour(benchmark::State& state)
{
    FilingBench bench;
    ReferenceTransferService transfers(*bench.registry);
    for (auto _ : state) {
        state.PauseTiming();
        const QList<QUuid> ids = bench.refill();
        state.ResumeTiming();
        // The set is built from the ids inside the timed part. It drops their order, which the
        // size check afterwards does not depend on.
        const ReferenceTransfer done = benchAwait(transfers.file(QSet<QUuid>(ids.cbegin(), ids.cend()), bench.inbox, bench.board, false));
        if (done.inserted.size() != kItems)
            state.SkipWithError("the transfer failed");
    }
}

} // namespace

// The fixed count gives both benchmarks the same growth of the target board, from empty to 640
// items after ten successful iterations.
BENCHMARK(BM_FileSixtyFourWithSections)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareTransferOfSixtyFour)->Unit(benchmark::kMillisecond)->Iterations(10);
