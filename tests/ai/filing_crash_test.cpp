// The AI filing of 64 Waiting Room items (half into a board, half into a
// board the filing creates) and the user's Undo of its change set, killed
// with SIGKILL in a child process at each durable step of both and at random
// moments, then started again as the application starts (the Waiting Room's
// recovery, then the AI change sets'). After each kill: every item is in
// exactly one place, every asset a stored element names is there; a set that
// says it is open holds every filed copy on its board and one that says it
// is undone none; a second undo brings every original back to the Waiting
// Room and leaves the boards the filing used empty.
#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "document/stored_element_codec.h"
#include "inbox/inbox_model.h"
#include "platform/sha256.h"
#include "search/index/reference_index.h"
#include "store/registry_test_fixture.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

namespace quorvel::testing {
namespace {

constexpr int kDefaultKills = 12; // the stress run kills 200
constexpr int kItems = 64;
constexpr int kTimeoutMs = 60000;

int killsWanted()
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("QUORVEL_FILING_CRASH_KILLS", &ok);
    return ok && configured > 0 ? configured : kDefaultKills;
}

// Boards and their syncs in memory-backed folders: a SIGKILL ends the
// process, not the machine, so what it wrote stays either way, and hundreds
// of runs take seconds instead of waiting for the disk.
class MemoryBackedFolders {
protected:
    MemoryBackedFolders()
        : previous_(qgetenv("TMPDIR"))
        , hadPrevious_(qEnvironmentVariableIsSet("TMPDIR"))
    {
        const QFileInfo shared(QStringLiteral("/dev/shm"));
        if (shared.isDir() && shared.isWritable())
            qputenv("TMPDIR", "/dev/shm");
    }
    ~MemoryBackedFolders()
    {
        if (hadPrevious_)
            qputenv("TMPDIR", previous_);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray previous_;
    bool hadPrevious_;
};

struct ChildRun {
    QStringList lines;
    bool killed = false;
    qint64 elapsedMs = 0;
    QString errors;
};

// What a start found, for the figures the test reports.
struct Tally {
    int restarts = 0;
    int openSets = 0;
    int undoneSets = 0;
    int filedCopiesChecked = 0;
    int itemsChecked = 0;
};

class FilingCrash : private MemoryBackedFolders, public RegistryFixture {
protected:
    FilingCrash() { registry.reset(); }
    ~FilingCrash() override
    {
        stop();
        AIChangeStore::setStorageRoot(std::nullopt);
    }

    WorkspaceServices services()
    {
        WorkspaceServices made;
        made.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        made.defaults = &defaults;
        made.moveToTrash = [this](const QString& path) {
            return QDir().rename(path, trash.file(makeUuid().toString(QUuid::WithoutBraces) + u'-' + QFileInfo(path).fileName()));
        };
        return made;
    }

    // A workspace of its own: a Waiting Room of 64 images of their own
    // colours and an empty board "Alpha"; the markers are the images'
    // content hashes.
    void prepare(int run)
    {
        folder = workspace.file(QStringLiteral("run") + QString::number(run));
        QDir().mkpath(folder);
        registry = makeRegistry();
        {
            std::unique_ptr<WorkspaceStore> store = WorkspaceStore::openFolder(folder, services());
            awaitResult(store->createBoard(QStringLiteral("Alpha"), std::nullopt));
            const BoardInfo inbox = *store->inbox();
            QList<CanvasElement> items;
            for (int i = 0; i < kItems; ++i)
                items.append(imageElement(qRgb(i * 4, 255 - i * 3, (run * 7 + i * 13) % 256), (i % 8) * 200.0, (i / 8) * 160.0, i + 1));
            BoardStore::Options options;
            options.clock = clock;
            std::shared_ptr<BoardStore> waiting = BoardStore::open(inbox.url, options);
            waiting->commit(items, 1, QUuid::createUuid());
            waiting->saveNow();
            markers.clear();
            originals.clear();
            for (const StoredElement& element : waiting->storedElements()) {
                markers.unite(element.referencedAssets());
                originals.insert(element.id);
            }
        }
        registry.reset();
        ASSERT_EQ(markers.size(), kItems);
    }

    // Starts the child; kills it after `delayMs` once it reported READY
    // when `delayMs` is given, else lets it stop itself after `stopAt` steps.
    ChildRun runChild(int stopAt, std::optional<int> delayMs)
    {
        ChildRun run;
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        child.start(QStringLiteral(QUORVEL_FILING_CRASH_CHILD),
                    {folder, dataHome.path() + QStringLiteral("/Settings.conf"), journal.path(), QString::number(stopAt)});
        EXPECT_TRUE(child.waitForStarted(kTimeoutMs));
        QByteArray seen;
        if (delayMs) {
            while (!seen.contains("READY\n") && child.state() == QProcess::Running) {
                child.waitForReadyRead(kTimeoutMs);
                seen += child.readAllStandardOutput();
            }
            QThread::usleep(static_cast<unsigned long>(*delayMs) * 1000);
            if (child.state() == QProcess::Running)
                child.kill();
        }
        EXPECT_TRUE(child.waitForFinished(kTimeoutMs));
        run.elapsedMs = timer.elapsed();
        run.killed = child.exitStatus() == QProcess::CrashExit;
        seen += child.readAllStandardOutput();
        run.errors = QString::fromUtf8(child.readAllStandardError());
        for (const QByteArray& line : seen.split('\n')) {
            if (!line.isEmpty())
                run.lines.append(QString::fromUtf8(line));
        }
        if (!run.killed) {
            EXPECT_EQ(run.lines.value(run.lines.size() - 1), QStringLiteral("DONE")) << run.lines.join(u'|').toStdString()
                                                                                      << run.errors.toStdString();
        }
        return run;
    }

    // The application's start over the workspace: its Waiting Room model
    // and the AI coordinator the first window configures, whose start
    // finishes the Waiting Room's moves and then the change sets.
    void start()
    {
        registry = makeRegistry();
        registry->setRecoveryPrompt(nullptr);
        store = WorkspaceStore::openFolder(folder, services());
        InboxModel::Options inboxOptions;
        inboxOptions.registry = registry.get();
        inboxOptions.transfers.userDefaults = &defaults;
        new InboxModel(*store, inboxOptions, store.get());
        AIChangeStore::setStorageRoot(journal.path());
        center = std::make_unique<AIChangeCenter>(clock, &defaults);
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("bridge.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        auto index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
        options.workspaceIndex = [index](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->configure(store.get());
        awaitResult(coordinator->recoverChangeSets());
        store->refresh();
    }

    void stop()
    {
        coordinator.reset();
        center.reset();
        store.reset();
        registry.reset();
    }

    // The Waiting Room and every board of the workspace.
    QList<BoardInfo> boards() const { return store->referenceContainers(); }

    std::shared_ptr<BoardStore> opened(const BoardInfo& board)
    {
        awaitResult(registry->open(BoardLocation{board.id, board.url, board.isInbox, board.title}));
        return registry->store(board.id);
    }

    QSet<QUuid> idsOn(const BoardInfo& board)
    {
        QSet<QUuid> ids;
        for (const CanvasElement& element : opened(board)->loadElements())
            ids.insert(element.id);
        return ids;
    }

    // Every item in exactly one place, every named asset there.
    void expectEveryItemOnce(const QString& what)
    {
        QHash<QString, int> places;
        for (const BoardInfo& board : boards()) {
            const auto boardStore = opened(board);
            for (const StoredElement& element : boardStore->storedElements()) {
                for (const QString& hash : element.referencedAssets()) {
                    EXPECT_EQ(sha256HexOfFile(StoredElementCodec::assetPath(boardStore->assetDirectory(), hash)), hash)
                        << what.toStdString() << ": an asset of " << board.title.toStdString();
                    if (markers.contains(hash))
                        places[hash] += 1;
                }
            }
        }
        for (const QString& marker : std::as_const(markers))
            EXPECT_EQ(places.value(marker), 1) << what.toStdString() << ": an item is in " << places.value(marker) << " places";
        tally.itemsChecked += int(markers.size());
    }

    BoardInfo boardOf(const QUuid& id)
    {
        for (const BoardInfo& board : boards()) {
            if (board.id == id)
                return board;
        }
        return {};
    }

    // A set that says it is open has every filed copy on its board; one that
    // says it is undone has none; no set is left half undone.
    void expectSetsSayWhereItemsAre(const QString& what)
    {
        for (const AIChangeSet& set : center->store()->recentChangesets(AIChangeStore::kChangeSetsKept)) {
            EXPECT_NE(set.status, AIChangeSet::Status::Reverting) << what.toStdString();
            EXPECT_NE(set.status, AIChangeSet::Status::PartiallyReverted)
                << what.toStdString() << ": " << set.skippedOnUndo.join(u'|').toStdString();
            for (const AIChangeOp& op : center->store()->ops(set.id)) {
                EXPECT_FALSE(op.prepared) << what.toStdString() << ": an op written ahead is left after the start: " << op.summary.toStdString();
                if (!op.transfer)
                    continue;
                const bool open = set.status == AIChangeSet::Status::Open;
                const BoardInfo destination = boardOf(op.transfer->destinationID);
                // An undone set's draft board went with its undo.
                EXPECT_TRUE(!open || !destination.id.isNull()) << what.toStdString() << ": an open set's board is gone";
                const QSet<QUuid> there = destination.id.isNull() ? QSet<QUuid>() : idsOn(destination);
                for (const StoredElement& copy : op.transfer->transfer.inserted) {
                    if (open)
                        EXPECT_TRUE(there.contains(copy.id)) << what.toStdString() << ": an open set's filed item is not on its board";
                    else
                        EXPECT_FALSE(there.contains(copy.id)) << what.toStdString() << ": an undone set's filed item is on its board";
                    ++tally.filedCopiesChecked;
                }
            }
            (set.status == AIChangeSet::Status::Open ? tally.openSets : tally.undoneSets) += 1;
        }
    }

    // The user's Undo once more: every original back, the boards empty.
    void expectSecondUndoRestoresEverything(const QString& what)
    {
        QuorvelWriteServices writeServices;
        writeServices.registry = registry.get();
        writeServices.center = center.get();
        writeServices.clock = clock;
        QuorvelWriteService writer(store.get(), nullptr, aiWorkspaceKey(folder), writeServices);
        QuorvelWriteService::Context user;
        user.level = AIAccessLevel::EditWithUndo;
        user.readable = store->referenceContainers();
        for (const BoardInfo& board : user.readable)
            user.writable.insert(board.id);
        user.isCurrent = [] { return true; };
        user.userInitiated = true;
        for (const AIChangeSet& set : center->store()->recentChangesets(AIChangeStore::kChangeSetsKept)) {
            const QuorvelWriteService::Reverted undone = awaitResult(writer.revertThen(set.id, std::nullopt, user));
            EXPECT_TRUE(undone.skipped.isEmpty()) << what.toStdString() << ": " << undone.skipped.join(u'|').toStdString();
        }
        store->refresh();
        EXPECT_EQ(idsOn(*store->inbox()), originals) << what.toStdString();
        for (const BoardInfo& board : store->referenceContainers()) {
            if (board.isInbox)
                continue;
            EXPECT_EQ(board.title, QStringLiteral("Alpha")) << what.toStdString() << ": a draft board stays";
            EXPECT_TRUE(idsOn(board).isEmpty()) << what.toStdString() << ": " << board.title.toStdString() << " is not empty";
        }
    }

    void restartAndCheck(const QString& what)
    {
        start();
        ++tally.restarts;
        expectEveryItemOnce(what);
        expectSetsSayWhereItemsAre(what);
        expectSecondUndoRestoresEverything(what);
        expectEveryItemOnce(what + QStringLiteral(", after the second undo"));
        stop();
    }

    TempFolder journal;
    TempFolder trash;
    TempFolder sockets;
    QString folder;
    QSet<QString> markers;
    QSet<QUuid> originals;
    std::unique_ptr<WorkspaceStore> store;
    std::unique_ptr<AIChangeCenter> center;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
    Tally tally;
};

TEST_F(FilingCrash, EveryItemIsInOnePlaceAndEverySetSaysWhereAfterEachKill)
{
    // The uninterrupted run: its steps are the stops to choose from, its
    // length the span of the random moments.
    prepare(0);
    const ChildRun whole = runChild(0, std::nullopt);
    ASSERT_FALSE(whole.killed) << whole.lines.join(u'|').toStdString() << whole.errors.toStdString();
    for (const char* step : {"S boardIntended", "S transferIntended", "W journalPrepared", "S transferRecorded", "S placed", "FILED",
                             "W undoStarted", "W undoPrepared", "W journalUndone", "W boardDeleted", "W undoFinished"})
        ASSERT_TRUE(whole.lines.contains(QString::fromLatin1(step))) << step << ": " << whole.lines.join(u'|').toStdString();
    const int steps = int(whole.lines.count()) - 3; // READY, FILED and DONE are no steps
    restartAndCheck(QStringLiteral("the uninterrupted run"));

    // Every step once in turn (spread over the whole filing and undo when
    // fewer kills are asked for), then alternately a step and a random
    // moment.
    QRandomGenerator random(20261216);
    const int kills = killsWanted();
    const int spread = std::min(kills, steps);
    int killed = 0;
    int atSteps = 0;
    int atRandom = 0;
    for (int i = 1; killed < kills && i <= 2 * kills + steps; ++i) {
        prepare(i);
        const bool inTurn = i <= spread;
        const bool atStep = inTurn || i % 2 == 0;
        const int stopAt = inTurn ? 1 + (i - 1) * steps / spread : 1 + int(random.bounded(steps));
        const ChildRun run = atStep ? runChild(stopAt, std::nullopt)
                                    : runChild(0, int(random.bounded(std::max<qint64>(whole.elapsedMs, 1))));
        if (run.killed) {
            ++killed;
            ++(atStep ? atSteps : atRandom);
        }
        const QString what = (atStep ? QStringLiteral("stopped after ") : QStringLiteral("killed at a random moment after "))
            + run.lines.value(run.lines.size() - 1) + QStringLiteral(" (step ") + QString::number(stopAt) + u')';
        restartAndCheck(what);
        if (HasFailure())
            break;
    }
    EXPECT_GE(killed, kills);
    std::printf("filing and undo: %d steps, %d kills (%d at steps, %d at random), %d starts checked: %d items placed, "
                "%d filed copies against their sets (%d open, %d undone)\n",
                steps, killed, atSteps, atRandom, tally.restarts, tally.itemsChecked, tally.filedCopiesChecked, tally.openSets,
                tally.undoneSets);
}

} // namespace
} // namespace quorvel::testing
