// Filing Waiting Room references next to its floor, in one run: one move of
// 1 and of 64 references out of a Waiting Room that holds 100 MB (and, with
// QUORVEL_BENCH_LARGE_INBOX=1, 1 GB) of image assets, into a new empty board,
// against `cp -al` of the Waiting Room's package. Both Waiting Rooms hold the
// same number of files (ten times larger ones in the second): a filing saves
// the Waiting Room package several times, and each save must stage by
// linking files, so the filing of one reference costs the same at 100 MB and
// at 1 GB, as `cp -al` does. The filed references' own bytes are hashed and
// copied (they move to another package): that part grows with what is filed,
// not with the Waiting Room. Real time: the stores work on their own threads.
#include "../support/bench_await.h"
#include "inbox/reference_transfer_service.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
// Background extraction would compete with the filing for the processor;
// in the application the lease stops it for the filing anyway. Every
// processor is replaced by one that holds its job until it is cancelled.
#include "support/held_metadata.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QBuffer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>

using namespace quorvel;

namespace {

constexpr int kWaitingRoomFiles = 96;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QByteArray noiseImage(QRandomGenerator& random, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setQuality(100); // no compression: noise would not shrink anyway
    writer.write(image);
    return bytes;
}

BoardInfo info(const BoardLocation& board)
{
    BoardInfo result;
    result.id = board.id;
    result.url = board.url;
    result.title = board.title;
    result.isInbox = board.isInbox;
    return result;
}

// One Waiting Room package per size, with its registry and service.
struct Bed {
    BoardLocation waiting;
    QList<QUuid> items; // in a fixed order
    qint64 bytes = 0;
};

UserDefaults& defaults()
{
    static UserDefaults instance(scratch().filePath(QStringLiteral("Settings.conf")));
    return instance;
}

BoardSessionRegistry& registry()
{
    static BoardSessionRegistry* instance = [] {
        BoardSessionRegistry::Options options;
        options.userDefaults = &defaults();
        options.documents.userDefaults = &defaults();
        return new BoardSessionRegistry(options);
    }();
    return *instance;
}

ReferenceTransferService& service()
{
    static ReferenceTransferService instance(registry(), [] {
        ReferenceTransferService::Options options;
        options.userDefaults = &defaults();
        return options;
    }());
    return instance;
}

const Bed& bed(int megabytes)
{
    static std::map<int, Bed> beds;
    if (const auto it = beds.find(megabytes); it != beds.end())
        return it->second;
    Bed made;
    made.waiting = BoardLocation{QUuid::createUuid(), scratch().filePath(QStringLiteral("Waiting Room %1.quorvel").arg(megabytes)), true,
                                 QStringLiteral("Waiting Room")};
    BoardStore::createEmpty(made.waiting.url, made.waiting.id, made.waiting.title);
    {
        auto store = BoardStore::open(made.waiting.url);
        QRandomGenerator random(static_cast<quint32>(megabytes));
        // Three bytes a pixel, stored uncompressed.
        const int side = static_cast<int>(std::sqrt(double(megabytes) * 1e6 / kWaitingRoomFiles / 3));
        QList<CanvasElement> elements;
        qint64 serial = 0;
        // In batches, so that only one batch of image bytes is held at once.
        while (elements.size() < kWaitingRoomFiles) {
            for (int i = 0; i < 16 && elements.size() < kWaitingRoomFiles; ++i) {
                const int index = static_cast<int>(elements.size());
                CanvasImageAsset asset;
                asset.id = QUuid::createUuid();
                asset.data = noiseImage(random, side);
                asset.pixelSize = QSizeF(side, side);
                made.bytes += asset.data->size();
                elements.append(CanvasElement(QPointF((index % 40) * 320.0, (index / 40) * 320.0), QSizeF(300, 300), index + 1,
                                              CanvasElementKind::image(asset)));
            }
            store->commit(elements, ++serial, QUuid());
            elements = store->loadElements(); // the images now live in files
        }
        store->saveNow();
        for (const CanvasElement& element : elements)
            made.items.append(element.id);
    }
    bench::benchAwait(registry().open(made.waiting));
    return beds.emplace(megabytes, made).first->second;
}

// One move of `count` references into a new empty board; the move is undone
// (untimed) so that every round starts from the same Waiting Room.
void BM_FileIntoNewBoard(benchmark::State& state)
{
    const int megabytes = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const Bed& source = bed(megabytes);
    const QSet<QUuid> ids(source.items.cbegin(), source.items.cbegin() + count);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const BoardLocation board{QUuid::createUuid(), scratch().filePath(QStringLiteral("Board %1-%2-%3.quorvel").arg(megabytes).arg(count).arg(++round)),
                                  false, QStringLiteral("Board")};
        BoardStore::createEmpty(board.url, board.id, board.title);
        bench::benchAwait(registry().open(board));
        state.ResumeTiming();

        const ReferenceTransfer record = bench::benchAwait(service().file(ids, info(source.waiting), info(board), false));

        state.PauseTiming();
        bench::benchAwait(service().undo(record, info(source.waiting), info(board)));
        auto store = registry().store(board.id);
        registry().remove(board.id);
        store->discardWorkingCopy();
        store.reset();
        std::filesystem::remove_all(QFile::encodeName(board.url).toStdString());
        state.ResumeTiming();
    }
    state.counters["waiting_room_MB"] = static_cast<double>(source.bytes) / 1e6;
    state.counters["waiting_room_files"] = static_cast<double>(source.items.size());
}

// The floor of staging the Waiting Room: one hard link per file of its
// package, by the standard tool.
void BM_FloorCpAlOfWaitingRoom(benchmark::State& state)
{
    const int megabytes = static_cast<int>(state.range(0));
    const Bed& source = bed(megabytes);
    int round = 0;
    for (auto _ : state) {
        const QString target = scratch().filePath(QStringLiteral("cpal-%1-%2").arg(megabytes).arg(++round));
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), source.waiting.url, target}) != 0)
            state.SkipWithError("cp -al failed");
        state.PauseTiming();
        std::filesystem::remove_all(QFile::encodeName(target).toStdString());
        state.ResumeTiming();
    }
}

void registerBenchmarks()
{
    std::vector<int> sizes{100};
    if (qEnvironmentVariableIntValue("QUORVEL_BENCH_LARGE_INBOX") == 1)
        sizes.push_back(1000);
    for (int megabytes : sizes) {
        const std::string size = std::to_string(megabytes) + "MB";
        for (int count : {1, 64}) {
            benchmark::RegisterBenchmark(("BM_FileIntoNewBoard/" + size + "/" + std::to_string(count) + "items").c_str(), BM_FileIntoNewBoard)
                ->Args({megabytes, count})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
        }
        benchmark::RegisterBenchmark(("BM_FloorCpAlOfWaitingRoom/" + size).c_str(), BM_FloorCpAlOfWaitingRoom)
            ->Args({megabytes})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("Quorvel"))));
    QGuiApplication app(argc, argv);
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
