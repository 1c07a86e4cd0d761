// Scan cost of a large workspace, and the scans one autosave of an open board
// sets off through folder watching.
#include "platform/atomic_file.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_manifest.h"
#include "values/canvas_element.h"
#include "store/board_store.h"
#include "store/package_files.h"
#include "workspace/board_package_access.h"
#include "workspace/project_metadata.h"
#include "workspace/workspace_store.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;

constexpr int kBoards = 200;
constexpr int kAssetsPerBoard = 1000;
constexpr int kProjects = 10;

// 200 boards in 10 projects, each manifest listing 1,000 asset hashes (the
// part of a package a scan reads; the asset files themselves are not
// touched by a scan and are left out to keep set-up short).
struct LargeWorkspace {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WorkspaceStore> store;
    QString firstBoard;
    // A board the store can open (its manifest lists only assets it has).
    QString liveBoard;

    LargeWorkspace()
    {
        const QString root = folder.path();
        const QString templatePackage = root + QStringLiteral("/.template.quorvel");
        BoardPackageAccess::standard()->createEmpty(templatePackage, makeUuid(), QStringLiteral("Template"));
        BoardManifest manifest = BoardManifest::decode(PackageFiles::readAll(templatePackage + QStringLiteral("/manifest.json")));
        for (int asset = 0; asset < kAssetsPerBoard; ++asset)
            manifest.assetHashes.append(QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(asset), QCryptographicHash::Sha256).toHex()));
        manifest.assetHashes.sort();
        for (int board = 0; board < kBoards; ++board) {
            const QString project = root + QStringLiteral("/Project ") + QString::number(board % kProjects + 1);
            if (!QDir(project).exists()) {
                QDir().mkpath(project);
                ProjectMetadata::makeNew().write(project);
            }
            const QString package = project + QStringLiteral("/Board ") + QString::number(board + 1) + QStringLiteral(".quorvel");
            PackageFiles::copyTree(templatePackage, package);
            manifest.boardID = makeUuid();
            writeFileAtomically(package + QStringLiteral("/manifest.json"), manifest.encode());
            if (board == 0)
                firstBoard = package;
        }
        PackageFiles::removeTree(templatePackage);
        liveBoard = root + QStringLiteral("/Project 1/Live.quorvel");
        BoardPackageAccess::standard()->createEmpty(liveBoard, makeUuid(), QStringLiteral("Live"));
        defaults = std::make_unique<UserDefaults>(root + QStringLiteral("/.defaults.conf"));
        WorkspaceServices services;
        services.defaults = defaults.get();
        store = WorkspaceStore::openFolder(root, services);
    }

    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(30))
    {
        // Until no scan has run for a short while: watcher events arrive
        // through the event loop.
        qint64 seen = store->scanCount();
        QDeadlineTimer calm(quiet);
        while (!calm.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (store->scanCount() != seen) {
                seen = store->scanCount();
                calm.setRemainingTime(quiet);
            }
        }
    }
};

LargeWorkspace& workspace()
{
    static LargeWorkspace large;
    return large;
}

// A scan of the workspace the store has scanned before: manifests whose
// files did not change are answered from its cache.
void BM_FullScanCached(benchmark::State& state)
{
    LargeWorkspace& large = workspace();
    large.settle();
    for (auto _ : state)
        large.store->refresh();
    state.counters["boards"] = static_cast<double>(large.store->referenceContainers().size());
    if (large.store->errorMessage())
        state.SkipWithError(large.store->errorMessage()->toUtf8().constData());
}
BENCHMARK(BM_FullScanCached)->Unit(benchmark::kMillisecond)->UseRealTime();

// The uncached scan: opening reads every manifest once (nothing remembered
// yet).
void BM_FullScanUncached(benchmark::State& state)
{
    LargeWorkspace& large = workspace();
    for (auto _ : state) {
        WorkspaceServices services;
        services.defaults = large.defaults.get();
        std::unique_ptr<WorkspaceStore> fresh = WorkspaceStore::openFolder(large.folder.path(), services);
        benchmark::DoNotOptimize(fresh->treeRevision());
    }
}
BENCHMARK(BM_FullScanUncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The floor of an uncached scan: listing the project folders and reading
// every manifest with plain C calls.
void BM_FloorCReadEveryManifest(benchmark::State& state)
{
    LargeWorkspace& large = workspace();
    const QByteArray root = QFile::encodeName(large.folder.path());
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::size_t total = 0;
        DIR* top = opendir(root.constData());
        while (dirent* project = top ? readdir(top) : nullptr) {
            if (project->d_name[0] == '.')
                continue;
            const std::string projectPath = root.toStdString() + '/' + project->d_name;
            DIR* boards = opendir(projectPath.c_str());
            while (dirent* board = boards ? readdir(boards) : nullptr) {
                if (board->d_name[0] == '.')
                    continue;
                const std::string manifest = projectPath + '/' + board->d_name + "/manifest.json";
                const int fd = open(manifest.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    continue;
                ssize_t got;
                while ((got = read(fd, buffer.data(), buffer.size())) > 0)
                    total += static_cast<std::size_t>(got);
                close(fd);
            }
            if (boards)
                closedir(boards);
        }
        if (top)
            closedir(top);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FloorCReadEveryManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutosaveScans(benchmark::State& state)
{
    // What one save of an open board does in its project folder: a complete
    // package staged under a hidden name beside it, swapped in, the old one
    // removed. The store answers the folder events it sees.
    LargeWorkspace& large = workspace();
    large.settle();
    const QString staged = QFileInfo(large.firstBoard).absolutePath() + QStringLiteral("/.saving.quorvel");
    qint64 scans = 0;
    for (auto _ : state) {
        const qint64 before = large.store->scanCount();
        PackageFiles::copyTree(large.firstBoard, staged);
        exchangePaths(staged, large.firstBoard);
        PackageFiles::removeTree(staged);
        large.settle();
        scans += large.store->scanCount() - before;
    }
    state.counters["scans_per_autosave"] = static_cast<double>(scans) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AutosaveScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_StoreSaveScans(benchmark::State& state)
{
    // The same through the board store itself: a commit marks the open board
    // unsaved and its save writes the package into the project folder.
    LargeWorkspace& large = workspace();
    large.settle();
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(large.folder.path() + QStringLiteral("/.data")));
    std::shared_ptr<BoardStore> board;
    try {
        board = BoardStore::open(large.liveBoard);
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    qint64 scans = 0;
    qint64 serial = 0;
    const QUuid actor = QUuid::createUuid();
    CanvasElement note(QPointF(0, 0), QSizeF(240, 160), 0, CanvasElementKind::note(QStringLiteral("moved")));
    for (auto _ : state) {
        const qint64 before = large.store->scanCount();
        note.position.rx() += 16;
        board->commit({note}, ++serial, actor);
        board->saveNow();
        large.settle();
        scans += large.store->scanCount() - before;
    }
    state.counters["scans_per_save"] = static_cast<double>(scans) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreSaveScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
