#include "store_test_support.h"

#include "platform/uuid_text.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

QSet<QUuid> committedIDs(const QString& logPath)
{
    QSet<QUuid> ids;
    for (const QByteArray& line : readFileBytes(logPath).split('\n')) {
        if (!line.isEmpty())
            ids.insert(QUuid::fromString(QString::fromLatin1(line)));
    }
    return ids;
}

} // namespace

// A writer killed with SIGKILL at any moment (while opening, committing or
// in the middle of a save) must leave a package that validates deep and a
// board that reopens with everything whose commit completed.
TEST(BoardStoreCrash, KilledWritersLoseNothingCommitted)
{
    StoreFixture fixture;
    const QString logPath = fixture.workspace.file(QStringLiteral("committed.log"));
    QRandomGenerator random(20261213);
    int kills = 0;
    int checked = 0;
    for (int round = 0; round < 205; ++round) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_DATA_HOME"), qEnvironmentVariable("QUORVEL_DATA_HOME"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(QUORVEL_BOARD_CRASH_CHILD), {fixture.packagePath, logPath});
        ASSERT_TRUE(child.waitForStarted());
        QThread::usleep(static_cast<unsigned long>(random.bounded(10000, 100000)));
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished();
        ++kills;

        ASSERT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true)) << "after kill " << kills;
        const QSet<QUuid> committed = committedIDs(logPath);
        auto store = fixture.open();
        QSet<QUuid> present;
        for (const CanvasElement& element : store->loadElements())
            present.insert(element.id);
        for (const QUuid& id : committed)
            ASSERT_TRUE(present.contains(id)) << uuidText(id).toStdString() << " lost after kill " << kills;
        checked += static_cast<int>(committed.size());
    }
    // Each hidden staging folder left beside the package is a kill that
    // landed inside a save.
    const int insideSaves = static_cast<int>(
        QDir(fixture.workspace.path()).entryList(QStringList{QStringLiteral(".*.quorvel")}, QDir::Dirs | QDir::Hidden).size());
    std::printf("[ crash ] %d kills (%d inside a save), %d committed elements checked\n", kills, insideSaves, checked);
    EXPECT_GE(kills, 200);
}
