// Filings and undos killed with SIGKILL in a child process, then finished by
// the next start as the application runs it: the workspace opens from its
// folder and the Waiting Room model starts, recovering whatever was left
// pending without anyone opening a board first. Every turn of the event
// loop while it does, what the Waiting Room shows and what the board holds
// are sampled: no item is ever shown in the Waiting Room while the board
// holds it, and afterwards each item is in exactly one place.
#include "inbox/inbox_model_test_fixture.h"
#include "inbox/memory_backed_folders.h"
#include "metadata/metadata_worker_budget.h"
#include "store/inbox_error.h"
#include "store/package_files.h"
#include "support/fork_server.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace quorvel::testing {
namespace {
namespace start_kills { // apart from the other crash tests of this unity build

constexpr int kDefaultKills = 8; // the stress run kills 200
constexpr int kReportTimeoutMs = 60000;

int killsWanted()
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("QUORVEL_START_RECOVERY_KILLS", &ok);
    return ok && configured > 0 ? configured : kDefaultKills;
}

// The asset an image element shows: what identifies one Waiting Room item on
// either board, whatever its element id.
QString markerOf(const StoredElement& element)
{
    const QSet<QString> assets = element.referencedAssets();
    return assets.size() == 1 ? *assets.cbegin() : QString();
}

QByteArray uuidArgument(const QUuid& id)
{
    return id.toByteArray(QUuid::WithoutBraces);
}

// What a filer of the child's server reported, line by line.
struct FilerReport {
    bool ready = false;
    int writes = 0;
    QByteArray running;
    QByteArray failure;
    pid_t pid = 0;
    bool exited = false;

    void take(const QByteArray& line)
    {
        if (line == "READY")
            ready = true;
        else if (line.startsWith("W "))
            ++writes;
        else if (line.startsWith("B "))
            running = line.mid(2);
        else if (line == "E")
            running.clear();
        else if (line.startsWith("X "))
            failure = line.mid(2);
        else if (line.startsWith("PID "))
            pid = static_cast<pid_t>(line.mid(4).toLongLong());
        else if (line == "EXIT")
            exited = true;
    }
};

// One look at the start in progress: the items the Waiting Room shows, and
// what the board holds when it is open.
struct Sample {
    bool recovering = false;
    QSet<QString> shown;
    std::optional<QList<QString>> onBoard;
};

class StartRecoveryKills : private MemoryBackedTemporaryFolders, public InboxModelFixture {
protected:
    StartRecoveryKills()
    {
        registry->setRecoveryPrompt(nullptr);
        for (const StoredElement& element : storeOf(inbox)->storedElements())
            markers.insert(element.id, markerOf(element));
        closeAll();
    }

    // The boards' held extractions end on their own threads once their
    // stores are gone; the process must not exit (tearing down the gates
    // they give their permits back to) before they have.
    ~StartRecoveryKills() override
    {
        closeAll();
        const bool settled = processEventsUntil([] {
            for (const auto& [resource, permits] : {std::pair(MetadataResource::Local, 2), std::pair(MetadataResource::Ocr, 1),
                                                    std::pair(MetadataResource::Network, 3)}) {
                const FifoGate& gate = MetadataWorkerBudget::gate(resource);
                if (gate.availablePermits() != permits || gate.waiting() != 0)
                    return false;
            }
            return true;
        });
        EXPECT_TRUE(settled) << "extractions still running after the boards were closed";
    }

    // Lets go of every board, so that another process may open them.
    void closeAll()
    {
        if (model)
            settleModel();
        model.reset();
        store.reset();
        registry.reset();
    }

    QString settingsPath() const { return dataHome.path() + QStringLiteral("/Settings.conf"); }

    QStringList childArguments() const
    {
        return {inbox.url, QString::fromLatin1(uuidArgument(inbox.id)), destination.url, QString::fromLatin1(uuidArgument(destination.id)),
                settingsPath()};
    }

    QList<QString> boardMarkers(const BoardSessionRegistry::StorePtr& board) const
    {
        QList<QString> result;
        for (const StoredElement& element : board->storedElements())
            result.append(markerOf(element));
        return result;
    }

    // The next start as the application runs it: a new registry, the
    // workspace opened from its folder and the Waiting Room model's start,
    // sampled at every change the model publishes and every turn of the
    // event loop until the start has finished.
    QList<Sample> startAndSample()
    {
        registry = makeRegistry();
        registry->setRecoveryPrompt(nullptr);
        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        services.moveToTrash = [](const QString&) { return false; };
        store = WorkspaceStore::openFolder(root, services);
        model = makeModel();

        QList<Sample> samples;
        auto sample = [&] {
            Sample taken;
            taken.recovering = model->recovering();
            for (const CanvasElement& element : model->items())
                taken.shown.insert(markers.value(element.id, QStringLiteral("unknown item")));
            if (const BoardSessionRegistry::StorePtr board = registry->store(destination.id))
                taken.onBoard = boardMarkers(board);
            samples.append(taken);
        };
        QObject context;
        QObject::connect(model.get(), &InboxModel::changed, &context, sample);
        QFuture<void> started = model->start();
        EXPECT_TRUE(processEventsUntil([&] {
            sample();
            return started.isFinished();
        }));
        QObject::disconnect(model.get(), nullptr, &context, nullptr);
        return samples;
    }

    // No sample showed an item in the Waiting Room that the board held at
    // that moment. Before the start opened the board it held what it held
    // when first seen open (nothing else touches it meanwhile), or, when the
    // start never opened it, what it holds now.
    void expectNeverInTwoPlaces(const QList<Sample>& samples, const QString& round)
    {
        std::optional<QList<QString>> firstSeen;
        for (const Sample& taken : samples) {
            if (taken.onBoard) {
                firstSeen = taken.onBoard;
                break;
            }
        }
        QList<QString> untilOpened;
        if (firstSeen)
            untilOpened = *firstSeen;
        else if (QFileInfo::exists(destination.url))
            untilOpened = boardMarkers(storeOf(destination));
        int index = 0;
        for (const Sample& taken : samples) {
            const QList<QString>& board = taken.onBoard ? *taken.onBoard : untilOpened;
            const QSet<QString> both = taken.shown & QSet<QString>(board.cbegin(), board.cend());
            ASSERT_TRUE(both.isEmpty()) << both.size() << " item(s) shown in the Waiting Room while on the board, sample " << index
                                        << " of " << samples.size() << " (" << round.toStdString() << ")";
            ++index;
        }
    }

    // After the start: nothing pending, no failure, and every item in
    // exactly one place, shown in the Waiting Room or once on the board.
    void expectEachItemInOnePlace(const QString& round)
    {
        EXPECT_EQ(model->error(), std::nullopt) << round.toStdString();
        EXPECT_EQ(model->pendingTransferCount(), 0) << round.toStdString();
        EXPECT_TRUE(model->held().isEmpty()) << round.toStdString();
        for (const ReferenceTransfer& record : storeOf(inbox)->transfers())
            ASSERT_FALSE(record.isPending()) << round.toStdString();
        QHash<QString, int> shown;
        for (const CanvasElement& element : model->items())
            ++shown[markers.value(element.id)];
        QHash<QString, int> onBoard;
        for (const QString& marker : boardMarkers(storeOf(destination)))
            ++onBoard[marker];
        for (const QString& marker : std::as_const(markers))
            ASSERT_EQ(shown.value(marker) + onBoard.value(marker), 1) << round.toStdString();
        ASSERT_EQ(storeOf(inbox)->storedElements().size(), shown.size()) << "the Waiting Room holds what it shows";
    }

    QHash<QUuid, QString> markers; // the Waiting Room's items by element id
};

struct StopRow {
    const char* step;
    bool undo; // the move completes, then its undo is stopped
};

void PrintTo(const StopRow& row, std::ostream* out)
{
    *out << row.step;
}

class StartRecoveryStops : public StartRecoveryKills, public ::testing::WithParamInterface<StopRow> {};

// The child moves every Waiting Room item (and undoes the move when asked)
// and is killed right after one named durable write.
TEST_P(StartRecoveryStops, TheWaitingRoomNeverShowsWhatTheBoardHolds)
{
    const StopRow row = GetParam();
    QProcess child;
    child.start(QStringLiteral(QUORVEL_TRANSFER_CRASH_CHILD),
                childArguments() + QStringList{QStringLiteral("0"), row.undo ? QStringLiteral("1") : QStringLiteral("0"),
                                               QString::fromLatin1(row.step)});
    ASSERT_TRUE(child.waitForFinished(kReportTimeoutMs));
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << lines.join(" | ").toStdString() << child.readAllStandardError().toStdString();
    ASSERT_EQ(lines.last(), QByteArray("W ") + row.step);

    const QList<Sample> samples = startAndSample();
    expectNeverInTwoPlaces(samples, QString::fromLatin1(row.step));
    expectEachItemInOnePlace(QString::fromLatin1(row.step));
    EXPECT_EQ(idsOf(model->items()).size(), row.undo ? markers.size() : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, StartRecoveryStops,
    // The writes after which the board may hold the copies while the
    // Waiting Room still holds the originals, and the first write of each.
    ::testing::Values(StopRow{"journalPrepared", false}, StopRow{"destinationCommitted", false}, StopRow{"metadataAccepted", false},
                      StopRow{"originalsRemoved", false}, StopRow{"undoPrepared", true}, StopRow{"originalsRestored", true},
                      StopRow{"undoMetadataAccepted", true}),
    [](const auto& info) { return std::string(info.param.step); });

// A filer that moves and undoes at random is killed again and again, mostly
// right after a durable write, sometimes at any moment; each time the start
// recovers while the Waiting Room is sampled.
TEST_F(StartRecoveryKills, RandomKillsNeverShowAnItemInTwoPlaces)
{
    const int wanted = killsWanted();
    QRandomGenerator random(20261215);
    int kills = 0;
    int recovering = 0; // starts that found a filing or undo to finish
    qint64 samplesTaken = 0;

    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral(QUORVEL_TRANSFER_CRASH_CHILD), {QStringLiteral("--serve")});
    ASSERT_TRUE(server.waitForStarted());
    const QByteArray request = QFile::encodeName(inbox.url) + '\t' + uuidArgument(inbox.id) + '\t' + QFile::encodeName(destination.url)
        + '\t' + uuidArgument(destination.id) + '\t' + QFile::encodeName(settingsPath()) + "\tmoves\n";

    for (int round = 0; round < wanted; ++round) {
        const QString name = QStringLiteral("round %1").arg(round);
        FilerReport report;
        server.write(request);
        ASSERT_TRUE(server.waitForBytesWritten());
        ASSERT_TRUE(forkserver::readUntil(server, report, [&] { return report.ready; }, kReportTimeoutMs))
            << "the filer never got ready (" << name.toStdString() << "): " << report.failure.toStdString()
            << server.readAllStandardError().toStdString();
        if (random.bounded(4) < 3) {
            const int writes = 1 + random.bounded(8);
            ASSERT_TRUE(forkserver::readUntil(server, report, [&] { return report.writes >= writes; }, kReportTimeoutMs))
                << "the filer stopped writing (" << name.toStdString() << "): " << report.failure.toStdString();
            const int delay = random.bounded(1500);
            if (delay > 0)
                ::usleep(static_cast<useconds_t>(delay));
        } else {
            ::usleep(static_cast<useconds_t>(random.bounded(150000)));
        }
        ASSERT_GT(report.pid, 0);
        ::kill(report.pid, SIGKILL);
        ASSERT_TRUE(forkserver::readUntil(server, report, [&] { return report.exited; }, kReportTimeoutMs)) << "the filer server stopped";
        ASSERT_TRUE(report.failure.isEmpty()) << name.toStdString() << ": " << report.failure.toStdString();
        ++kills;

        const QList<Sample> samples = startAndSample();
        samplesTaken += samples.size();
        for (const Sample& taken : samples) {
            if (taken.onBoard) {
                ++recovering; // only a recovery opens the board during the start
                break;
            }
        }
        expectNeverInTwoPlaces(samples, name);
        expectEachItemInOnePlace(name);
        if (HasFatalFailure())
            return;
        closeAll();
    }
    server.closeWriteChannel();
    server.waitForFinished();
    std::printf("[ start recovery ] %d kills, %d starts recovered a filing or undo, %lld samples of the Waiting Room\n", kills,
                recovering, static_cast<long long>(samplesTaken));
    EXPECT_EQ(kills, wanted);
    EXPECT_GT(recovering, 0) << "some kills left a filing or undo for the start to finish";
}

// A start whose recovery fails says why, keeps the filing pending and shows
// each item in one place: held back while the board holds its copy, shown
// in the Waiting Room when no board does.
struct FailureRow {
    const char* name;
    bool boardRemoved; // else the board's copy was changed, so the filing conflicts
};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

class StartRecoveryFailures : public StartRecoveryKills, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(StartRecoveryFailures, AFailedRecoveryShowsItsReasonAndEachItemOnce)
{
    const FailureRow row = GetParam();
    registry = makeRegistry();
    registry->setRecoveryPrompt(nullptr);
    WorkspaceServices services;
    services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
    services.defaults = &defaults;
    services.moveToTrash = [](const QString&) { return false; };
    store = WorkspaceStore::openFolder(root, services);
    const QUuid moved = inboxElements[0].id;
    const ReferenceTransfer pending = interruptedFiling(QStringLiteral("destinationCommitted"), false, {moved});
    ASSERT_EQ(pending.inserted.size(), 1);
    if (!row.boardRemoved) {
        QList<CanvasElement> board = elementsOf(destination);
        for (CanvasElement& element : board) {
            if (element.id == pending.inserted.first().id)
                element.position += QPointF(40, 40);
        }
        commitAsAnotherWriter(destination, board);
        awaitResult(registry->referenceStores());
    }
    closeAll();
    if (row.boardRemoved)
        PackageFiles::removeTree(destination.url);

    const QList<Sample> samples = startAndSample();
    expectNeverInTwoPlaces(samples, QString::fromLatin1(row.name));
    for (const Sample& taken : samples) {
        if (taken.recovering) {
            ASSERT_FALSE(taken.shown.contains(markers.value(moved))) << "shown while its filing was being recovered";
        }
    }

    const QString reason = row.boardRemoved ? InboxError::message(InboxError::Case::MissingDestination)
                                            : QStringLiteral("A filing operation needs attention: ")
                                                  + InboxError::message(InboxError::Case::Conflict);
    EXPECT_EQ(model->error(), std::optional(reason));
    EXPECT_EQ(model->pendingTransferCount(), 1);
    const QSet<QUuid> shown = idsOf(model->items());
    EXPECT_EQ(shown.contains(moved), row.boardRemoved) << "the item is shown where it is";
    EXPECT_TRUE(shown.contains(inboxElements[1].id));
    EXPECT_TRUE(shown.contains(inboxElements[2].id));
    if (!row.boardRemoved) {
        EXPECT_EQ(boardMarkers(storeOf(destination)).count(markers.value(moved)), 1) << "the board holds the copy";
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, StartRecoveryFailures,
                         ::testing::Values(FailureRow{"CopyChangedOnTheBoard", false}, FailureRow{"BoardRemoved", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace start_kills
} // namespace
} // namespace quorvel::testing
