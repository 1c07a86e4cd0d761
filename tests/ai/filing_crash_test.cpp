// The AI filing of 64 Waiting Room items killed with SIGKILL in a child
// process, at chosen steps (between the transfer's op and the placement
// among them) and at random moments, then restarted as the application's
// next start would: every item is in exactly one place and every asset a
// stored element names is there with its content.
#include "document/stored_element_codec.h"
#include "inbox/reference_transfer_service.h"
#include "platform/sha256.h"
#include "store/registry_test_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

namespace quorvel::testing {
namespace {

constexpr int kDefaultKills = 10; // the stress run kills 200
constexpr int kItems = 64;
constexpr int kTimeoutMs = 60000;

int killsWanted()
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("QUORVEL_FILING_CRASH_KILLS", &ok);
    return ok && configured > 0 ? configured : kDefaultKills;
}

BoardInfo infoOf(const BoardLocation& board)
{
    BoardInfo info;
    info.id = board.id;
    info.url = board.url;
    info.title = board.title;
    info.isInbox = board.isInbox;
    return info;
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

class FilingCrash : private MemoryBackedFolders, public RegistryFixture {
protected:
    FilingCrash() { registry.reset(); }

    // A Waiting Room of 64 images of their own colours and an empty board,
    // in a folder of their own; the markers are the images' content hashes.
    void prepare(int run)
    {
        const QString folder = workspace.file(QStringLiteral("run") + QString::number(run));
        QDir().mkpath(folder);
        waiting = BoardLocation{QUuid::createUuid(), folder + QStringLiteral("/Waiting Room.quorvel"), true, QStringLiteral("Waiting Room")};
        board = BoardLocation{QUuid::createUuid(), folder + QStringLiteral("/Alpha.quorvel"), false, QStringLiteral("Alpha")};
        journal = folder + QStringLiteral("/journal");
        BoardStore::createEmpty(waiting.url, waiting.id, waiting.title);
        BoardStore::createEmpty(board.url, board.id, board.title);
        QList<CanvasElement> items;
        for (int i = 0; i < kItems; ++i)
            items.append(imageElement(qRgb(i * 4, 255 - i * 3, (run * 7 + i * 13) % 256), (i % 8) * 200.0, (i / 8) * 160.0, i + 1));
        BoardStore::Options options;
        options.clock = clock;
        std::shared_ptr<BoardStore> store = BoardStore::open(waiting.url, options);
        store->commit(items, 1, QUuid::createUuid());
        store->saveNow();
        markers.clear();
        for (const StoredElement& element : store->storedElements())
            markers.unite(element.referencedAssets());
        ASSERT_EQ(markers.size(), kItems);
    }

    // Starts the filer; kills it after `delayMs` once it reported READY
    // when `delayMs` is given, else lets it stop itself after `stopAt` steps.
    ChildRun runChild(int stopAt, std::optional<int> delayMs)
    {
        ChildRun run;
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        child.start(QStringLiteral(QUORVEL_FILING_CRASH_CHILD),
                    {waiting.url, waiting.id.toString(QUuid::WithoutBraces), board.url, board.id.toString(QUuid::WithoutBraces),
                     dataHome.path() + QStringLiteral("/Settings.conf"), journal, QString::number(stopAt)});
        EXPECT_TRUE(child.waitForStarted(kTimeoutMs));
        QByteArray seen;
        if (delayMs) {
            while (!seen.contains("READY\n") && child.state() == QProcess::Running) {
                child.waitForReadyRead(kTimeoutMs);
                seen += child.readAllStandardOutput();
        run.errors = QString::fromUtf8(child.readAllStandardError());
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
        if (!run.killed)
            EXPECT_EQ(run.lines.value(run.lines.size() - 1), QStringLiteral("DONE")) << run.lines.join(u'|').toStdString()
                                                                                      << child.readAllStandardError().toStdString();
        return run;
    }

    // The next start: both boards opened (unsaved working-copy edits are
    // recovered), every pending transfer finished, then the invariants.
    void restartAndCheck(const QString& what)
    {
        registry = makeRegistry();
        registry->setRecoveryPrompt(nullptr);
        ReferenceTransferService service(*registry);
        awaitResult(registry->open(waiting));
        awaitResult(registry->open(board));
        for (const ReferenceTransfer& record : registry->store(waiting.id)->transfers()) {
            if (record.isPending())
                awaitResult(service.recover(record, infoOf(waiting), infoOf(board)));
        }

        QHash<QString, int> places;
        for (const BoardLocation& location : {waiting, board}) {
            const auto store = registry->store(location.id);
            for (const StoredElement& element : store->storedElements()) {
                for (const QString& hash : element.referencedAssets()) {
                    EXPECT_EQ(sha256HexOfFile(StoredElementCodec::assetPath(store->assetDirectory(), hash)), hash)
                        << what.toStdString() << ": an asset of " << location.title.toStdString();
                    if (markers.contains(hash))
                        places[hash] += 1;
                }
            }
        }
        for (const QString& marker : std::as_const(markers))
            EXPECT_EQ(places.value(marker), 1) << what.toStdString() << ": an item is in " << places.value(marker) << " places";
        registry.reset();
    }

    BoardLocation waiting;
    BoardLocation board;
    QString journal;
    QSet<QString> markers;
};

TEST_F(FilingCrash, EveryItemIsInOnePlaceAfterEachKill)
{
    // The uninterrupted run: its steps are the stops to choose from, its
    // length the span of the random moments.
    prepare(0);
    const ChildRun whole = runChild(0, std::nullopt);
    ASSERT_FALSE(whole.killed) << whole.lines.join(u'|').toStdString() << whole.errors.toStdString();
    ASSERT_TRUE(whole.lines.contains(QStringLiteral("S transferRecorded"))) << whole.lines.join(u'|').toStdString();
    ASSERT_TRUE(whole.lines.contains(QStringLiteral("S placed")));
    const int steps = int(whole.lines.count() - 2); // READY and DONE are no steps
    restartAndCheck(QStringLiteral("the uninterrupted run"));

    QRandomGenerator random(20261215);
    const int kills = killsWanted();
    int killed = 0;
    for (int i = 1; killed < kills && i <= 2 * kills + steps; ++i) {
        prepare(i);
        // Every step once in turn, the transfer's op before its placement
        // among them; then alternately a step and a random moment.
        const bool atStep = i <= steps || i % 2 == 0;
        const int stopAt = i <= steps ? i : 1 + int(random.bounded(steps));
        const ChildRun run = atStep ? runChild(stopAt, std::nullopt)
                               : runChild(0, int(random.bounded(std::max<qint64>(whole.elapsedMs, 1))));
        if (run.killed)
            ++killed;
        const QString what = atStep ? QStringLiteral("stopped after ") + run.lines.value(run.lines.size() - 1)
                                    : QStringLiteral("killed at a random moment after ") + run.lines.value(run.lines.size() - 1);
        restartAndCheck(what);
        if (HasFailure())
            break;
    }
    EXPECT_GE(killed, kills);
}

} // namespace
} // namespace quorvel::testing
