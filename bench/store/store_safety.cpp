// What the store's safety checks cost, next to their floors, in one run:
// - the key-index check every opening runs, on 10,000 and 100,000 elements,
//   against the read of those elements that opening does anyway and against
//   SQLite's whole-database integrity check;
// - a one-note save of a board with about 100 MB of images whose working
//   copy lies on another file system (a tmpfs) than the board, against the
//   same save with both on one volume.
#include "values/canvas_element.h"
#include "platform/database.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_package.h"
#include "store/board_store.h"
#include "store/staging_folders.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace quorvel;

namespace {

// On the disk: /tmp may be memory-backed on some machines.
QTemporaryDir& diskScratch()
{
    static QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/quorvel-bench-XXXXXX"));
    return dir;
}

// ---- The key-index check at opening ----

QString boardDatabaseWith(int elements)
{
    static std::map<int, QString> made;
    if (const auto it = made.find(elements); it != made.end())
        return it->second;
    const QString package = diskScratch().filePath(QStringLiteral("Index%1.quorvel").arg(elements));
    BoardStore::createEmpty(package, QUuid::createUuid(), QStringLiteral("Index"));
    const QString path = package + QStringLiteral("/canvas.sqlite");
    auto queue = DatabaseQueue::open(path, BoardDatabase::workingOptions());
    queue->write([&](Database& db) {
        for (int i = 0; i < elements; ++i) {
            const CanvasElement note(QPointF((i % 100) * 220.0, (i / 100) * 140.0), QSizeF(200, 120), i,
                                     CanvasElementKind::note(QStringLiteral("note %1 with a few words of text").arg(i)));
            const QByteArray payload = QByteArray("{\"id\":\"") + uuidText(note.id).toLatin1() + QByteArray("\",\"text\":\"note ")
                + QByteArray::number(i) + QByteArray(" with a few words of text\",\"x\":0,\"y\":0}");
            db.execute(QStringLiteral("INSERT INTO elements (id, payload, deleted_at) VALUES (?, ?, NULL)"), {uuidText(note.id), payload});
        }
    });
    queue->close();
    made.emplace(elements, path);
    return path;
}

void BM_OpeningKeyIndexCheck(benchmark::State& state)
{
    auto queue = DatabaseQueue::open(boardDatabaseWith(static_cast<int>(state.range(0))), BoardDatabase::workingOptions());
    for (auto _ : state)
        benchmark::DoNotOptimize(queue->write([](Database& db) { return BoardDatabase::repairKeyIndexes(db); }));
    queue->close();
}
BENCHMARK(BM_OpeningKeyIndexCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the read of every live element that opening runs anyway.
void BM_FloorOpeningElementRead(benchmark::State& state)
{
    auto queue = DatabaseQueue::open(boardDatabaseWith(static_cast<int>(state.range(0))), BoardDatabase::workingOptions());
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue->read(
            [](Database& db) { return db.query(QStringLiteral("SELECT id, payload FROM elements WHERE deleted_at IS NULL")).size(); }));
    }
    queue->close();
}
BENCHMARK(BM_FloorOpeningElementRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: SQLite's check of the whole database.
void BM_WholeDatabaseIntegrityCheck(benchmark::State& state)
{
    auto queue = DatabaseQueue::open(boardDatabaseWith(static_cast<int>(state.range(0))), BoardDatabase::workingOptions());
    for (auto _ : state)
        benchmark::DoNotOptimize(queue->read([](Database& db) { return db.query(QStringLiteral("PRAGMA integrity_check")).size(); }));
    queue->close();
}
BENCHMARK(BM_WholeDatabaseIntegrityCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A one-note save across volumes ----

// A tmpfs mounted for the run (or /dev/shm when mounting is not allowed),
// empty when neither is another file system than the disk scratch.
QString otherVolume()
{
    static const QString path = [] {
        static QTemporaryDir mountPoint(diskScratch().filePath(QStringLiteral("tmpfs-XXXXXX")));
        if (::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=512m,mode=0700") == 0)
            return mountPoint.path();
        static QTemporaryDir shared(QStringLiteral("/dev/shm/quorvel-bench-XXXXXX"));
        struct stat disk {};
        struct stat memory {};
        if (shared.isValid() && ::stat(QFile::encodeName(diskScratch().path()).constData(), &disk) == 0
            && ::stat(QFile::encodeName(shared.path()).constData(), &memory) == 0 && disk.st_dev != memory.st_dev)
            return shared.path();
        return QString();
    }();
    return path;
}

// Twenty noise images of about 5 MB each.
QList<CanvasElement> heavyImages()
{
    static const QList<CanvasElement> images = [] {
        QList<CanvasElement> made;
        quint32 seed = 1;
        for (int i = 0; i < 20; ++i) {
            QImage noise(1300, 1000, QImage::Format_RGB32);
            for (int y = 0; y < noise.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
                for (int x = 0; x < noise.width(); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    line[x] = seed | 0xff000000u;
                }
            }
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            noise.save(&buffer, "PNG", 100);
            CanvasImageAsset asset;
            asset.id = QUuid::createUuid();
            asset.data = png;
            asset.pixelSize = QSizeF(1300, 1000);
            made.append(CanvasElement(QPointF(i * 400.0, 0), QSizeF(390, 300), i, CanvasElementKind::image(asset)));
        }
        return made;
    }();
    return images;
}

struct HeavyBoard {
    std::shared_ptr<BoardStore> store;
    QList<CanvasElement> elements;
    qint64 serial = 0;
};

// A saved board with the heavy images in a workspace on the disk, its
// working copy under `dataHome`.
std::map<QString, HeavyBoard>& heavyBoards()
{
    static std::map<QString, HeavyBoard> boards;
    return boards;
}

HeavyBoard& heavyBoard(const QString& dataHome)
{
    std::map<QString, HeavyBoard>& boards = heavyBoards();
    if (const auto it = boards.find(dataHome); it != boards.end())
        return it->second;
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dataHome + QStringLiteral("/Quorvel")));
    const QString package = diskScratch().filePath(QStringLiteral("Heavy-%1.quorvel").arg(uuidText(QUuid::createUuid())));
    BoardStore::createEmpty(package, QUuid::createUuid(), QStringLiteral("Heavy"));
    HeavyBoard board;
    board.store = BoardStore::open(package);
    board.elements = heavyImages();
    board.elements.append(CanvasElement(QPointF(0, 400), QSizeF(200, 120), 100, CanvasElementKind::note(QStringLiteral("note"))));
    board.store->commit(board.elements, ++board.serial, QUuid());
    board.store->saveNow();
    return boards.emplace(dataHome, std::move(board)).first->second;
}

void oneNoteSaves(benchmark::State& state, const QString& dataHome)
{
    if (dataHome.isEmpty()) {
        state.SkipWithError("no second file system available (a tmpfs cannot be mounted and /dev/shm is missing)");
        return;
    }
    HeavyBoard& board = heavyBoard(dataHome);
    for (auto _ : state) {
        state.PauseTiming();
        CanvasElement& note = board.elements.last();
        note.kind = CanvasElementKind::note(QStringLiteral("note %1").arg(board.serial));
        board.store->commit(board.elements, ++board.serial, QUuid());
        state.ResumeTiming();
        board.store->saveNow();
    }
}

void BM_OneNoteSaveAcrossVolumes(benchmark::State& state) { oneNoteSaves(state, otherVolume()); }
BENCHMARK(BM_OneNoteSaveAcrossVolumes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The floor: working copy and board on one volume, so every asset links.
void BM_FloorOneNoteSaveOnOneVolume(benchmark::State& state) { oneNoteSaves(state, diskScratch().filePath(QStringLiteral("data"))); }
BENCHMARK(BM_FloorOneNoteSaveOnOneVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The stores go while the application object they report to exists.
    heavyBoards().clear();
    StagingFolders::waitForBackgroundRemovals();
    const QString mounted = otherVolume();
    if (!mounted.isEmpty() && !mounted.startsWith(QStringLiteral("/dev/shm")))
        ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    return 0;
}
