#include "store_test_support.h"
#include "support/fork_server.h"

#include "store/staging_folders.h"
#include "store/child/crash_protocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

using ElementValues = QHash<QByteArray, QByteArray>; // id text → value text

constexpr int kDefaultKills = 60; // the stress run kills 200
constexpr int kSavedStep = static_cast<int>(BoardStore::SaveStep::Saved);
constexpr int kReportTimeoutMs = 60000;

int killsWanted()
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("QUORVEL_CRASH_KILLS", &ok);
    return ok && configured > 0 ? configured : kDefaultKills;
}

// What the killed writer reported, line by line (see board_crash_child.cpp).
struct ChildReport {
    ElementValues loaded;
    bool ready = false;
    ElementValues committed;              // the state of the last completed commit
    QList<QByteArray> pendingChanges;     // "U ..." and "D ..." since then
    bool commitStarted = false;           // "P" seen for the pending changes
    int commits = 0;
    std::optional<int> lastSaveStep;
    int saveSteps = 0;
    pid_t pid = 0;
    bool exited = false;

    void take(const QByteArray& line)
    {
        const QByteArray kind = line.left(1);
        if (line == "READY") {
            ready = true;
        } else if (kind == "I") {
            const QList<QByteArray> parts = line.split(' ');
            loaded.insert(parts.value(1), parts.value(2));
        } else if (kind == "U" || kind == "D") {
            pendingChanges.append(line);
        } else if (line == "P") {
            commitStarted = true;
        } else if (line == "C") {
            committed = withPending(committed);
            pendingChanges.clear();
            commitStarted = false;
            ++commits;
        } else if (line.startsWith("PID ")) {
            pid = static_cast<pid_t>(line.mid(4).toLongLong());
        } else if (line == "EXIT") {
            exited = true;
        } else if (kind == "S") {
            lastSaveStep = line.mid(2).toInt();
            ++saveSteps;
        }
    }

    ElementValues withPending(ElementValues values) const
    {
        for (const QByteArray& change : pendingChanges) {
            const QList<QByteArray> parts = change.split(' ');
            if (parts.value(0) == "U")
                values.insert(parts.value(1), parts.value(2));
            else
                values.remove(parts.value(1));
        }
        return values;
    }

    bool insideSave() const { return lastSaveStep && *lastSaveStep != kSavedStep; }
};

// Reads whole lines of the writer server until `done` holds; false when the
// writer ended (or the server did) or went quiet first.
bool readUntil(QProcess& server, ChildReport& report, const std::function<bool()>& done)
{
    return forkserver::readUntil(server, report, done, kReportTimeoutMs);
}

ElementValues storedValues(StoreFixture& fixture)
{
    ElementValues values;
    const std::shared_ptr<BoardStore> store = fixture.open();
    for (const CanvasElement& element : store->loadElements())
        values.insert(crashtest::idText(element.id), crashtest::valueText(element));
    return values;
}

// Staging folders in the folder; of one board only when it is given.
int stagingFolders(const QString& folder, const std::optional<QUuid>& board = std::nullopt)
{
    int count = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (StagingFolders::isStagingName(name) && (!board || StagingFolders::identityOf(folder + u'/' + name) == board))
            ++count;
    }
    return count;
}

} // namespace

// A writer going through the session registry (debounced saves, deletes, the
// recovery of unsaved edits at opening) is killed with SIGKILL right after
// it reports a completed commit or a save step (the opening's recovery save
// included). Every time, the package must
// validate deep, reopening must give exactly the last reported commit (or
// the one it had started), the staging folders it left must be gone once the
// board opens again, and the next writer must load the same elements.
TEST(BoardStoreCrash, KilledWritersLoseNothingCommitted)
{
    StoreFixture fixture;
    const int wanted = killsWanted();
    QRandomGenerator random(20261213);
    ElementValues expected;
    int kills = 0;
    int insideSaves = 0;
    int leftoversSwept = 0;
    qint64 commits = 0;
    qint64 checked = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 startingMs = 0;
    qint64 writingMs = 0;

    // One server forks the writers, sparing each the start of a program.
    // It binds every symbol once up front, so that no writer resolves them
    // again for itself.
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_BIND_NOW"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(QUORVEL_BOARD_CRASH_CHILD), {QStringLiteral("--serve")});
    ASSERT_TRUE(child.waitForStarted());
    const QByteArray request = QFile::encodeName(fixture.packagePath) + '\t' + fixture.boardID.toString(QUuid::WithoutBraces).toLatin1()
        + '\t' + QFile::encodeName(fixture.dataHome.path() + QStringLiteral("/Child.conf")) + '\n';

    for (int round = 0; round < wanted; ++round) {
        QElapsedTimer phase;
        phase.start();
        ChildReport report;
        child.write(request);
        ASSERT_TRUE(child.waitForBytesWritten());
        // A quarter of the kills aim at the save that recovers the previous
        // writer's unsaved commits while the board opens, three eighths at
        // later saves and three eighths at completed commits.
        const int aim = random.bounded(8);
        const bool duringOpening = aim < 2;
        const bool duringSave = aim < 5;
        ASSERT_TRUE(readUntil(child, report, [&] { return report.ready || (duringOpening && report.insideSave()); }))
            << "the writer never got ready (round " << round << "): " << child.readAllStandardError().toStdString();
        startingMs += phase.restart();
        if (report.ready) {
            ASSERT_EQ(report.loaded, expected) << "the writer loaded something else than was committed (round " << round << ")";
            report.committed = report.loaded;
            const int commitsBefore = 1 + random.bounded(3);
            const int stepsBefore = report.saveSteps + 1 + random.bounded(4);
            const bool triggered = readUntil(child, report, [&] {
                return duringSave ? report.saveSteps >= stepsBefore && report.insideSave() : report.commits >= commitsBefore;
            });
            ASSERT_TRUE(triggered) << "the writer never " << (duringSave ? "saved" : "committed") << " (round " << round
                                   << "): " << child.readAllStandardError().toStdString();
        } else {
            report.committed = expected;
        }
        const int delayMicroseconds = random.bounded(duringSave ? 2000 : 4000);
        if (delayMicroseconds > 0)
            ::usleep(static_cast<useconds_t>(delayMicroseconds));
        writingMs += phase.restart();
        ASSERT_GT(report.pid, 0);
        ::kill(report.pid, SIGKILL);
        ASSERT_TRUE(readUntil(child, report, [&] { return report.exited; })) << "the writer server stopped";
        ++kills;
        commits += report.commits;
        if (report.insideSave())
            ++insideSaves;

        ASSERT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true)) << "after kill " << kills;
        const int leftovers = stagingFolders(fixture.workspace.path(), fixture.boardID);
        const ElementValues stored = storedValues(fixture);
        StagingFolders::waitForBackgroundRemovals();
        EXPECT_EQ(stagingFolders(fixture.workspace.path(), fixture.boardID), 0) << "opening sweeps the staging folders of kill " << kills;
        // Those without an identity yet (cut short before the database was
        // written) may be newer than this process; the next writer sweeps them.
        EXPECT_LE(stagingFolders(fixture.workspace.path()), 2) << "staging folders pile up after kill " << kills;
        leftoversSwept += leftovers;

        const ElementValues started = report.withPending(report.committed);
        const bool asCommitted = stored == report.committed;
        const bool asStarted = report.commitStarted && stored == started;
        ASSERT_TRUE(asCommitted || asStarted) << "after kill " << kills << ": " << stored.size() << " elements stored, "
                                              << report.committed.size() << " committed";
        expected = stored;
        checked += report.committed.size();
    }
    std::printf("[ crash ] %d kills (%d inside a save), %lld commits, %lld committed elements checked, %d staging folders swept, "
                "%.1f s (%.1f s starting writers, %.1f s writing)\n",
                kills, insideSaves, static_cast<long long>(commits), static_cast<long long>(checked), leftoversSwept,
                static_cast<double>(elapsed.elapsed()) / 1000.0, static_cast<double>(startingMs) / 1000.0,
                static_cast<double>(writingMs) / 1000.0);
    child.closeWriteChannel();
    child.waitForFinished();
    EXPECT_GE(kills, wanted);
    EXPECT_GE(insideSaves * 4, kills) << "at least a quarter of the kills land inside a save";
    EXPECT_GE(commits, kills) << "every writer completed commits before it was killed";
    EXPECT_GT(checked, 0);
}
