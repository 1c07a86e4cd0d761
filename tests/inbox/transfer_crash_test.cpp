// Filings and undos killed with SIGKILL in a child process, then finished by
// a restart as the application's next start would: open both boards (which
// recovers unsaved working-copy edits) and recover every pending journal
// record.
#include "inbox/memory_backed_folders.h"
#include "inbox/transfer_test_fixture.h"
#include "support/fork_server.h"
#include "metadata/metadata_worker_budget.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace quorvel::testing {
namespace {

constexpr int kDefaultKills = 40; // the stress run kills 200
constexpr int kReportTimeoutMs = 60000;

int killsWanted()
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("QUORVEL_TRANSFER_CRASH_KILLS", &ok);
    return ok && configured > 0 ? configured : kDefaultKills;
}

// What a filer reported (see transfer_crash_child.cpp), line by line.
struct FilerReport {
    bool ready = false;
    int writes = 0;
    QByteArray lastWrite;
    QByteArray running; // "FC", "FM" or "U" while an operation runs
    int operations = 0;
    QByteArray failure;
    pid_t pid = 0;
    bool exited = false;

    void take(const QByteArray& line)
    {
        if (line == "READY") {
            ready = true;
        } else if (line.startsWith("W ")) {
            ++writes;
            lastWrite = line.mid(2);
        } else if (line.startsWith("B ")) {
            running = line.mid(2).split(' ').value(0);
        } else if (line == "E") {
            running.clear();
            ++operations;
        } else if (line.startsWith("X ")) {
            failure = line.mid(2);
        } else if (line.startsWith("PID ")) {
            pid = static_cast<pid_t>(line.mid(4).toLongLong());
        } else if (line == "EXIT") {
            exited = true;
        }
    }
};

// Reads whole lines of the filer server until `done` holds; false when the
// filer (or the server) ended or went quiet first.
bool readUntil(QProcess& server, FilerReport& report, const std::function<bool()>& done)
{
    return forkserver::readUntil(server, report, done, kReportTimeoutMs);
}

QByteArray uuidArgument(const QUuid& id)
{
    return id.toByteArray(QUuid::WithoutBraces);
}

// The asset an image element shows: what identifies one Waiting Room item on
// either board, whatever its element id.
QString markerOf(const StoredElement& element)
{
    const QSet<QString> assets = element.referencedAssets();
    return assets.size() == 1 ? *assets.cbegin() : QString();
}

// Constructed after the folders are chosen, destroyed (folders removed)
// before the choice is undone.
class TransferCrash : private MemoryBackedTemporaryFolders, public TransferFixture {
protected:
    TransferCrash() { registry->setRecoveryPrompt(nullptr); }

    // The boards' held extractions end on their own threads once their
    // stores are gone; the process must not exit (tearing down the gates
    // they give their permits back to) before they have.
    ~TransferCrash() override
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
        service.reset();
        registry.reset();
    }

    // A new registry on the boards as the next start would open them: the
    // Waiting Room and the board by the user (unsaved working-copy edits
    // are recovered), then every pending record recovered in journal order.
    // Returns the number of records recovered.
    int restart(const BoardLocation& waiting, const BoardLocation& board)
    {
        registry = makeRegistry();
        registry->setRecoveryPrompt(nullptr);
        service = makeService();
        open(waiting);
        open(board);
        int recovered = 0;
        for (const ReferenceTransfer& record : registry->store(waiting.id)->transfers()) {
            if (!record.isPending())
                continue;
            const ReferenceTransfer after = awaitResult(service->recover(record, infoOf(waiting), infoOf(board)));
            EXPECT_FALSE(after.isPending());
            ++recovered;
        }
        return recovered;
    }

    // The board's elements without their identities, in a fixed order.
    QList<QByteArray> anonymous(const BoardLocation& board)
    {
        QList<QByteArray> result;
        for (const StoredElement& element : storeOf(board)->storedElements()) {
            QJsonObject object = QJsonDocument::fromJson(element.encoded()).object();
            object.remove(QStringLiteral("id"));
            QJsonArray annotations;
            for (const QJsonValue& annotation : object.value(QStringLiteral("annotations")).toArray()) {
                QJsonObject stripped = annotation.toObject();
                stripped.remove(QStringLiteral("id"));
                annotations.append(stripped);
            }
            if (object.contains(QStringLiteral("annotations")))
                object.insert(QStringLiteral("annotations"), annotations);
            result.append(QJsonDocument(object).toJson(QJsonDocument::Compact));
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    // Jobs finished by carried results rather than by running.
    QSet<QString> carriedJobs(const BoardLocation& board)
    {
        return storeOf(board)->database()->read([](Database& db) {
            QSet<QString> jobs;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT source_id, processor FROM metadata_jobs WHERE state='succeeded' AND attempts=0")))
                jobs.insert(row.text(QStringLiteral("source_id")) + u'|' + row.text(QStringLiteral("processor")));
            return jobs;
        });
    }

    // Both packages saved, valid and holding every asset under its name.
    void expectSavedAndSound(const BoardLocation& board)
    {
        EXPECT_FALSE(storeOf(board)->hasUnsavedChanges()) << board.title.toStdString();
        EXPECT_NO_THROW(BoardStore::validatePackage(board.url, true)) << board.title.toStdString();
        expectAssetsVerify(board);
    }

    QString settingsPath() const { return dataHome.path() + QStringLiteral("/Settings.conf"); }
};

struct StopRow {
    const char* step;
    bool copy;
    bool undo; // the filing completes, then its undo is stopped
};

void PrintTo(const StopRow& row, std::ostream* out)
{
    *out << row.step << (row.copy ? " of a copy" : " of a move");
}

class TransferCrashStops : public TransferCrash, public ::testing::WithParamInterface<StopRow> {};

// The process is killed right after one named durable write; after the
// restart both boards and the journal are as after the uninterrupted run.
TEST_P(TransferCrashStops, RestartEndsAsTheUninterruptedRun)
{
    const StopRow row = GetParam();
    const QString step = QString::fromLatin1(row.step);
    storeResult(inboxElements[1]);
    // The uninterrupted run, on boards with the same content.
    const BoardLocation referenceWaiting = boardWith(QStringLiteral("Reference Waiting Room"), inboxElements, true);
    const BoardLocation referenceBoard = boardWith(QStringLiteral("Reference"), elementsOf(destination));
    storeResult(inboxElements[1], referenceWaiting);
    ReferenceTransfer expected = awaitResult(service->file(inboxIds(), infoOf(referenceWaiting), infoOf(referenceBoard), row.copy));
    if (row.undo)
        expected = awaitResult(service->undo(expected, infoOf(referenceWaiting), infoOf(referenceBoard)));
    closeAll();

    QProcess child;
    child.start(QStringLiteral(QUORVEL_TRANSFER_CRASH_CHILD),
                {inbox.url, QString::fromLatin1(uuidArgument(inbox.id)), destination.url, QString::fromLatin1(uuidArgument(destination.id)),
                 settingsPath(), row.copy ? QStringLiteral("1") : QStringLiteral("0"), row.undo ? QStringLiteral("1") : QStringLiteral("0"), step});
    ASSERT_TRUE(child.waitForFinished(kReportTimeoutMs));
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << lines.join(" | ").toStdString() << child.readAllStandardError().toStdString();
    ASSERT_EQ(lines.last(), "W " + step.toLatin1()) << "killed right after the write";

    const bool finishedBeforeStop = step == QLatin1String("journalCompleted") || step == QLatin1String("journalUndone");
    EXPECT_EQ(restart(inbox, destination), finishedBeforeStop ? 0 : 1);
    open(referenceWaiting);
    open(referenceBoard);

    EXPECT_EQ(anonymous(inbox), anonymous(referenceWaiting));
    EXPECT_EQ(anonymous(destination), anonymous(referenceBoard));
    EXPECT_EQ(carriedJobs(inbox), carriedJobs(referenceWaiting));
    EXPECT_EQ(carriedJobs(destination), carriedJobs(referenceBoard));
    if (!row.undo) {
        EXPECT_FALSE(carriedJobs(destination).isEmpty()) << "the carried result arrived";
    }
    const QList<ReferenceTransfer> journal = storeOf(inbox)->transfers();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal.first().state, expected.state);
    EXPECT_TRUE(storeOf(destination)->hasTransferReceipt(journal.first().id));
    for (const BoardLocation& board : {inbox, destination})
        expectSavedAndSound(board);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, TransferCrashStops,
    // Every durable write of a filing and of its undo; a copy neither
    // removes nor restores originals.
    ::testing::Values(StopRow{"journalPrepared", false, false}, StopRow{"journalPrepared", true, false},
                      StopRow{"assetsCopied", false, false}, StopRow{"assetsCopied", true, false},
                      StopRow{"destinationCommitted", false, false}, StopRow{"destinationCommitted", true, false},
                      StopRow{"metadataAccepted", false, false}, StopRow{"metadataAccepted", true, false},
                      StopRow{"originalsRemoved", false, false},
                      StopRow{"journalCompleted", false, false}, StopRow{"journalCompleted", true, false},
                      StopRow{"undoPrepared", false, true}, StopRow{"undoPrepared", true, true},
                      StopRow{"originalsRestored", false, true}, StopRow{"undoMetadataAccepted", false, true},
                      StopRow{"insertedRemoved", false, true}, StopRow{"insertedRemoved", true, true},
                      StopRow{"journalUndone", false, true}, StopRow{"journalUndone", true, true}),
    [](const auto& info) { return std::string(info.param.step) + (info.param.copy ? "Copy" : "Move"); });

// A filer that files and undoes at random is killed again and again, mostly
// right after a durable write, sometimes at any moment. After every restart
// each Waiting Room item is where the filings in effect say: on the Waiting
// Room alone, on the board alone (moved) or on both (copied), never on
// neither nor twice on one, and every asset of both boards hash-verifies.
TEST_F(TransferCrash, RandomKillsLeaveEveryItemOnTheBoardsItsFilingsSay)
{
    QList<CanvasElement> items;
    for (int i = 0; i < 8; ++i)
        items.append(spacedImage(i, qRgb(40 + 25 * i, 200 - 20 * i, 90 + 15 * i), i + 1));
    const BoardLocation waiting = boardWith(QStringLiteral("Random Waiting Room"), items, true);
    const BoardLocation board = boardWith(QStringLiteral("Random Board"), {spacedImage(0, 0xffaabbcc, 9)});
    storeResult(items[2], waiting);
    storeResult(items[5], waiting);
    QSet<QString> markers;
    for (const StoredElement& element : storeOf(waiting)->storedElements())
        markers.insert(markerOf(element));
    const QString boardOwn = markerOf(*storeOf(board)->storedElements().cbegin());
    ASSERT_EQ(markers.size(), 8);
    closeAll();

    const int wanted = killsWanted();
    QRandomGenerator random(20261214);
    int kills = 0;
    int insideFilings = 0;
    int insideUndos = 0;
    int recovered = 0;
    qint64 operations = 0;
    qint64 itemsChecked = 0;
    QElapsedTimer elapsed;
    elapsed.start();

    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral(QUORVEL_TRANSFER_CRASH_CHILD), {QStringLiteral("--serve")});
    ASSERT_TRUE(server.waitForStarted());
    const QByteArray request = QFile::encodeName(waiting.url) + '\t' + uuidArgument(waiting.id) + '\t' + QFile::encodeName(board.url) + '\t'
        + uuidArgument(board.id) + '\t' + QFile::encodeName(settingsPath()) + '\n';

    qint64 startingMs = 0;
    qint64 filingMs = 0;
    qint64 restartMs = 0;
    qint64 checkingMs = 0;
    QElapsedTimer phase;
    for (int round = 0; round < wanted; ++round) {
        phase.start();
        FilerReport report;
        server.write(request);
        ASSERT_TRUE(server.waitForBytesWritten());
        ASSERT_TRUE(readUntil(server, report, [&] { return report.ready; }))
            << "the filer never got ready (round " << round << "): " << report.failure.toStdString()
            << server.readAllStandardError().toStdString();
        startingMs += phase.restart();
        // Three kills in four right after a durable write (of this or a
        // later operation), the rest at any moment.
        if (random.bounded(4) < 3) {
            const int writes = 1 + random.bounded(8);
            ASSERT_TRUE(readUntil(server, report, [&] { return report.writes >= writes; }))
                << "the filer stopped writing (round " << round << "): " << report.failure.toStdString();
            const int delay = random.bounded(1500);
            if (delay > 0)
                ::usleep(static_cast<useconds_t>(delay));
        } else {
            ::usleep(static_cast<useconds_t>(random.bounded(150000)));
        }
        ASSERT_GT(report.pid, 0);
        ::kill(report.pid, SIGKILL);
        ASSERT_TRUE(readUntil(server, report, [&] { return report.exited; })) << "the filer server stopped";
        ASSERT_TRUE(report.failure.isEmpty()) << "round " << round << ": " << report.failure.toStdString();
        ++kills;
        operations += report.operations;
        if (report.running.startsWith('F'))
            ++insideFilings;
        else if (report.running == "U")
            ++insideUndos;

        filingMs += phase.restart();
        recovered += restart(waiting, board);
        restartMs += phase.restart();
        auto inboxStore = registry->store(waiting.id);
        auto boardStore = registry->store(board.id);
        // Where the filings in effect put each item.
        QHash<QString, bool> inEffect; // marker → copied
        for (const ReferenceTransfer& record : inboxStore->transfers()) {
            ASSERT_FALSE(record.isPending()) << "round " << round;
            if (record.state != ReferenceTransfer::State::Completed)
                continue;
            for (const StoredElement& original : record.originals) {
                ASSERT_FALSE(inEffect.contains(markerOf(original))) << "an item in two filings (round " << round << ")";
                inEffect.insert(markerOf(original), record.copy);
            }
        }
        QHash<QString, int> onWaiting;
        QHash<QString, int> onBoard;
        for (const StoredElement& element : inboxStore->storedElements())
            ++onWaiting[markerOf(element)];
        for (const StoredElement& element : boardStore->storedElements())
            ++onBoard[markerOf(element)];
        for (const QString& marker : markers) {
            const bool filed = inEffect.contains(marker);
            const bool moved = filed && !inEffect.value(marker);
            ASSERT_EQ(onWaiting.value(marker), moved ? 0 : 1) << "round " << round;
            ASSERT_EQ(onBoard.value(marker), filed ? 1 : 0) << "round " << round;
            ++itemsChecked;
        }
        ASSERT_EQ(onBoard.value(boardOwn), 1);
        ASSERT_TRUE((QSet<QString>(onWaiting.keyBegin(), onWaiting.keyEnd()) - markers).isEmpty()) << "round " << round;
        ASSERT_TRUE((QSet<QString>(onBoard.keyBegin(), onBoard.keyEnd()) - markers - QSet<QString>{boardOwn}).isEmpty());
        for (const BoardLocation& location : {waiting, board}) {
            ASSERT_NO_THROW(BoardStore::validatePackage(location.url, true)) << "round " << round;
            expectAssetsVerify(location);
        }
        closeAll();
        checkingMs += phase.restart();
    }
    server.closeWriteChannel();
    server.waitForFinished();
    std::printf("[ transfer crash ] %d kills (%d inside filings, %d inside undos), %lld operations completed, %d records "
                "recovered, %lld item placements checked, %.1f s (%.1f s starting filers, %.1f s filing, %.1f s restarting, "
                "%.1f s checking)\n",
                kills, insideFilings, insideUndos, static_cast<long long>(operations), recovered, static_cast<long long>(itemsChecked),
                static_cast<double>(elapsed.elapsed()) / 1000.0, static_cast<double>(startingMs) / 1000.0,
                static_cast<double>(filingMs) / 1000.0, static_cast<double>(restartMs) / 1000.0, static_cast<double>(checkingMs) / 1000.0);
    EXPECT_GE(kills, wanted);
    EXPECT_GE(insideFilings * 3, kills) << "at least a third of the kills land inside a filing";
    EXPECT_GT(insideUndos, 0);
    EXPECT_GE(recovered * 3, kills) << "at least a third of the kills leave a record to recover";
    EXPECT_GT(operations, 0) << "some filers completed operations before they were killed";
    EXPECT_EQ(itemsChecked, static_cast<qint64>(kills) * markers.size());
}

} // namespace
} // namespace quorvel::testing
