// Board store speed next to its floors, in one run: one commit on boards of
// growing size against a bare SQLite upsert with the same settings, a save
// of a board with many assets against VACUUM INTO plus hard links (and
// `cp -al`), the first opening of such a board, and asset hashing against
// OpenSSL's own command. The store works on its own thread: real time.
#include "values/canvas_element.h"
#include "document/element_diff.h"
#include "platform/sha256.h"
#include "store/annotation_tally.h"
#include "store/board_store.h"
#include "store/package_files.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace quorvel;

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString newPackage(const QString& name)
{
    const QString path = scratch().filePath(name + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".quorvel"));
    BoardStore::createEmpty(path, QUuid::createUuid(), name);
    return path;
}

QList<CanvasElement> notes(int count)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < count; ++i)
        elements.append(CanvasElement(QPointF((i % 100) * 220.0, (i / 100) * 140.0), QSizeF(200, 120), i,
                                      CanvasElementKind::note(QStringLiteral("note %1").arg(i))));
    return elements;
}

QList<CanvasElement> images(int count)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < count; ++i) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(qRgb(i % 256, (i / 256) % 256, 7));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = bytes;
        asset.pixelSize = QSizeF(16, 16);
        elements.append(CanvasElement(QPointF((i % 40) * 200.0, (i / 40) * 200.0), QSizeF(180, 180), i, CanvasElementKind::image(asset)));
    }
    return elements;
}

// One moved element, committed with the edit's diff as the session registry
// hands it over: the store looks at that element alone.
void BM_CommitMovedElement(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto store = BoardStore::open(newPackage(QStringLiteral("Commit")));
    QList<CanvasElement> elements = notes(count);
    qint64 serial = 1;
    store->commit(elements, serial, QUuid());
    for (auto _ : state) {
        const qsizetype index = static_cast<qsizetype>(serial % count);
        ElementDiff diff;
        ElementDiff::Update update{elements[index], elements[index]};
        update.after.position += QPointF(1, 0);
        elements[index] = update.after;
        diff.updated.append(std::move(update));
        store->commit(elements, serial + 1, QUuid(), std::nullopt, BoardStore::CommitBase{serial, std::move(diff)});
        ++serial;
    }
}
BENCHMARK(BM_CommitMovedElement)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same commit without a diff: every element of the list is compared.
void BM_CommitMovedElementWithoutDiff(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto store = BoardStore::open(newPackage(QStringLiteral("CommitScan")));
    QList<CanvasElement> elements = notes(count);
    qint64 serial = 0;
    store->commit(elements, ++serial, QUuid());
    for (auto _ : state) {
        elements[static_cast<qsizetype>(serial % count)].position += QPointF(1, 0);
        store->commit(elements, ++serial, QUuid());
    }
}
BENCHMARK(BM_CommitMovedElementWithoutDiff)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void check(int code, sqlite3* db)
{
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The floor of a commit: one transaction upserting one changed row of a
// table of `count` rows, in WAL mode with synchronous=FULL like the working
// copy. With `withChangeLog` the transaction also writes the rows every
// commit of the board owes besides the element itself — one change row
// holding the record before and after, and the board's revision — bare,
// without any of the store's own work.
void BM_FloorBareSQLiteUpsert(benchmark::State& state, bool withChangeLog)
{
    const int count = static_cast<int>(state.range(0));
    const QByteArray path = QFile::encodeName(scratch().filePath(QStringLiteral("bare-%1-%2.sqlite").arg(count).arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
    sqlite3* db = nullptr;
    check(sqlite3_open(path.constData(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
                           "CREATE TABLE elements (id TEXT PRIMARY KEY, payload BLOB NOT NULL, deleted_at REAL)",
                       nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "CREATE TABLE board (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at REAL NOT NULL, updated_at REAL, revision INTEGER NOT NULL);"
                           "INSERT INTO board VALUES ('B', 'Floor', 0, NULL, 0);"
                           "CREATE TABLE changes (sequence INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL, board_id TEXT NOT NULL, actor_id TEXT NOT NULL,"
                           " group_id TEXT NOT NULL, kind TEXT NOT NULL, element_id TEXT NOT NULL, payload BLOB, inverse_payload BLOB, created_at REAL NOT NULL);"
                           "CREATE INDEX changes_board_sequence ON changes(board_id, sequence)",
                       nullptr, nullptr, nullptr), db);
    sqlite3_stmt* logChange = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO changes (id, board_id, actor_id, group_id, kind, element_id, payload, inverse_payload, created_at) "
                                 "VALUES (?, 'B', 'A', ?, 'update', ?, ?, ?, 0)", -1, &logChange, nullptr), db);
    sqlite3_stmt* bumpRevision = nullptr;
    check(sqlite3_prepare_v2(db, "UPDATE board SET revision=revision+1, updated_at=0 RETURNING revision", -1, &bumpRevision, nullptr), db);
    sqlite3_stmt* upsert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO elements (id, payload, deleted_at) VALUES (?, ?, NULL) ON CONFLICT(id) DO UPDATE "
                                 "SET payload=excluded.payload, deleted_at=NULL", -1, &upsert, nullptr), db);
    // About a stored note's JSON. Each write changes it, as a move changes
    // the stored position: SQLite skips writing a row rewritten with the
    // same bytes, which would leave the floor without its page write and
    // its fsync.
    QByteArray payload(420, 'x');
    std::vector<QByteArray> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
    const auto write = [&](const QByteArray& id) {
        sqlite3_bind_text(upsert, 1, id.constData(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_blob(upsert, 2, payload.constData(), static_cast<int>(payload.size()), SQLITE_STATIC);
        check(sqlite3_step(upsert), db);
        sqlite3_reset(upsert);
    };
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (const QByteArray& id : ids)
        write(id);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    std::size_t next = 0;
    for (auto _ : state) {
        const QByteArray stamp = QByteArray::number(static_cast<qulonglong>(next));
        std::copy(stamp.cbegin(), stamp.cend(), payload.begin());
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        const QByteArray& id = ids[next++ % ids.size()];
        write(id);
        if (withChangeLog) {
            const QByteArray change = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
            const QByteArray group = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
            sqlite3_bind_text(logChange, 1, change.constData(), static_cast<int>(change.size()), SQLITE_STATIC);
            sqlite3_bind_text(logChange, 2, group.constData(), static_cast<int>(group.size()), SQLITE_STATIC);
            sqlite3_bind_text(logChange, 3, id.constData(), static_cast<int>(id.size()), SQLITE_STATIC);
            sqlite3_bind_blob(logChange, 4, payload.constData(), static_cast<int>(payload.size()), SQLITE_STATIC);
            sqlite3_bind_blob(logChange, 5, payload.constData(), static_cast<int>(payload.size()), SQLITE_STATIC);
            check(sqlite3_step(logChange), db);
            sqlite3_reset(logChange);
            check(sqlite3_step(bumpRevision), db);
            check(sqlite3_step(bumpRevision), db);
            sqlite3_reset(bumpRevision);
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize(bumpRevision);
    sqlite3_finalize(logChange);
    sqlite3_finalize(upsert);
    sqlite3_close(db);
}
BENCHMARK_CAPTURE(BM_FloorBareSQLiteUpsert, element, false)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloorBareSQLiteUpsert, element_change_revision, true)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::shared_ptr<BoardStore>& assetBoard()
{
    static std::shared_ptr<BoardStore> store = [] {
        auto opened = BoardStore::open(newPackage(QStringLiteral("Save")));
        opened->commit(images(1000), 1, QUuid());
        return opened;
    }();
    return store;
}

void BM_SaveBoardWith1000Assets(benchmark::State& state)
{
    auto store = assetBoard();
    QList<CanvasElement> elements = store->loadElements();
    // The store ignores a serial it has seen: repetitions go on counting.
    static qint64 serial = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        elements[static_cast<qsizetype>(serial % elements.size())].position += QPointF(1, 0);
        store->commit(elements, ++serial, QUuid());
        state.ResumeTiming();
        store->saveNow();
    }
}
BENCHMARK(BM_SaveBoardWith1000Assets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a save: VACUUM INTO of the working database into a fresh
// folder (SQLite flushes the copy, its journal and its folder), plus one hard
// link per asset file.
void copyWithVacuumIntoAndLinks(BoardStore& store, const std::filesystem::path& target, std::vector<std::string>* folders)
{
    const QByteArray database = QFile::encodeName(store.workingDirectory() + QStringLiteral("/canvas.sqlite"));
    std::filesystem::create_directories(target / "assets");
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(database.constData(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    const std::string vacuum = "VACUUM INTO '" + (target / "canvas.sqlite").string() + "'";
    check(sqlite3_exec(db, vacuum.c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    const std::filesystem::path assets = QFile::encodeName(store.assetDirectory()).toStdString();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(assets)) {
        const std::filesystem::path relative = std::filesystem::relative(entry.path(), assets);
        if (entry.is_directory()) {
            std::filesystem::create_directory(target / "assets" / relative);
            if (folders)
                folders->push_back((target / "assets" / relative).string());
        } else {
            std::filesystem::create_hard_link(entry.path(), target / "assets" / relative);
        }
    }
}

void BM_FloorVacuumIntoPlusLinks(benchmark::State& state)
{
    auto store = assetBoard();
    int round = 0;
    for (auto _ : state) {
        const std::filesystem::path target = QFile::encodeName(scratch().filePath(QStringLiteral("floor-%1").arg(++round))).toStdString();
        copyWithVacuumIntoAndLinks(*store, target, nullptr);
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FloorVacuumIntoPlusLinks)->Unit(benchmark::kMillisecond)->UseRealTime();

bool flushed(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The same copy made durable the plain way: every new folder's entries, the
// assets folder, the copy's folder and its parent's entry for it flushed
// after the copy, from 8 threads at once as the save does (one after
// another would cost a disk round trip each, a slower "floor" than the save).
void BM_FloorDurableVacuumIntoPlusLinks(benchmark::State& state)
{
    auto store = assetBoard();
    int round = 0;
    for (auto _ : state) {
        const std::filesystem::path target = QFile::encodeName(scratch().filePath(QStringLiteral("durable-%1").arg(++round))).toStdString();
        std::vector<std::string> folders;
        copyWithVacuumIntoAndLinks(*store, target, &folders);
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                for (size_t index; (index = next++) < folders.size();) {
                    if (!flushed(folders[index]))
                        failed = true;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (const std::filesystem::path& path : {target / "assets", target, target.parent_path()}) {
            if (!flushed(path.string()))
                failed = true;
        }
        if (failed)
            state.SkipWithError("fsync failed");
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FloorDurableVacuumIntoPlusLinks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The standard tool for the links alone.
void BM_FloorCpAlOfAssets(benchmark::State& state)
{
    auto store = assetBoard();
    int round = 0;
    for (auto _ : state) {
        const QString target = scratch().filePath(QStringLiteral("cpal-%1").arg(++round));
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), store->assetDirectory(), target}) != 0)
            state.SkipWithError("cp -al failed");
        state.PauseTiming();
        std::filesystem::remove_all(QFile::encodeName(target).toStdString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FloorCpAlOfAssets)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstOpenOfBoardWith1000Assets(benchmark::State& state)
{
    const QString package = newPackage(QStringLiteral("Open"));
    {
        auto store = BoardStore::open(package);
        store->commit(images(1000), 1, QUuid());
        store->saveNow();
        store->discardWorkingCopy();
    }
    for (auto _ : state) {
        auto store = BoardStore::open(package);
        benchmark::DoNotOptimize(store->loadElements().size());
        state.PauseTiming();
        store->discardWorkingCopy();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstOpenOfBoardWith1000Assets)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large asset (128 MiB, like a short video) hashed the way the store hashes
// its files, next to OpenSSL's command on the same file.
const QString& largeAsset()
{
    static const QString path = [] {
        const QString file = scratch().filePath(QStringLiteral("large-asset.bin"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 128; ++i) {
            for (qsizetype j = 0; j < block.size(); ++j)
                block[j] = static_cast<char>((j * 131 + i) >> 2);
            out.write(block);
        }
        return file;
    }();
    return path;
}

void BM_HashLargeAsset(benchmark::State& state)
{
    const QString& file = largeAsset();
    for (auto _ : state)
        benchmark::DoNotOptimize(PackageFiles::streamHash(file));
    state.SetBytesProcessed(state.iterations() * (qint64(128) << 20));
}
BENCHMARK(BM_HashLargeAsset)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorOpenSSLCommand(benchmark::State& state)
{
    const QString& file = largeAsset();
    for (auto _ : state) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), file});
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0)
            state.SkipWithError("openssl dgst failed");
    }
    state.SetBytesProcessed(state.iterations() * (qint64(128) << 20));
}
BENCHMARK(BM_FloorOpenSSLCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Annotation checks of a commit ----
// A commit that adds one annotated element to a board whose elements all
// carry annotations: with the running tally the store now keeps, and with
// the check of the whole board every such commit used to run (the same
// commit plus that check, in one loop). The floor is the bare upsert above.

QList<CanvasElement> annotatedNotes(int count)
{
    QList<CanvasElement> elements = notes(count);
    for (CanvasElement& element : elements) {
        for (int i = 0; i < 2; ++i) {
            ElementAnnotation annotation;
            annotation.id = QUuid::createUuid();
            annotation.body = QStringLiteral("Check the contrast of this one against the palette, version %1").arg(i);
            annotation.createdAt = 786000000;
            annotation.updatedAt = 786000000;
            element.annotations.append(annotation);
        }
    }
    return elements;
}

void commitAnnotatedElements(benchmark::State& state, bool wholeBoardCheck)
{
    const int count = static_cast<int>(state.range(0));
    auto store = BoardStore::open(newPackage(QStringLiteral("Annotated")));
    QList<CanvasElement> elements = annotatedNotes(count);
    qint64 serial = 1;
    store->commit(elements, serial, QUuid());
    for (auto _ : state) {
        CanvasElement added = annotatedNotes(1).first();
        added.zIndex = elements.size();
        ElementDiff diff;
        diff.added.append({elements.size(), added});
        elements.append(added);
        if (wholeBoardCheck)
            benchmark::DoNotOptimize(AnnotationTally::boardValid(elements));
        store->commit(elements, serial + 1, QUuid(), std::nullopt, BoardStore::CommitBase{serial, std::move(diff)});
        ++serial;
    }
}

void BM_CommitAnnotatedElement(benchmark::State& state) { commitAnnotatedElements(state, false); }
BENCHMARK(BM_CommitAnnotatedElement)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommitAnnotatedElementCheckingWholeBoard(benchmark::State& state) { commitAnnotatedElements(state, true); }
BENCHMARK(BM_CommitAnnotatedElementCheckingWholeBoard)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("Quorvel"))));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
