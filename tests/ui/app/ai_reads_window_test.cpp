// AI reads while a window is open: every request rescans the workspace, and
// a rescan that finds nothing new must cost the window nothing.
#include "ai/ai_write_fixture.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/app/board_area.h"
#include "ui/app/workspace_window.h"
#include "workspace/workspace_session_store.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>

namespace quorvel::testing {
namespace {

// Answers every read at once.
class CheapReadService : public QuorvelReferenceServiceSeam {
public:
    explicit CheapReadService(std::shared_ptr<ReferenceIndex> index)
        : index_(std::move(index))
    {
    }
    // Gives back the same index the coordinator passed to the factory.
    std::shared_ptr<ReferenceIndex> index() const override { return index_; }
    QFuture<void> configure(const Configuration&) override { return QtFuture::makeReadyFuture(); }
    QFuture<QuorvelMCPResponse> execute(const QuorvelMCPRequest&) override { return ok(); }
    QFuture<QuorvelMCPResponse> listScopes() override { return ok(); }
    QFuture<QuorvelMCPResponse> scopeSummary(const QString&) override { return ok(); }
    QFuture<QuorvelMCPResponse> readBrief(const QString&, const QString&) override { return ok(); }
    QFuture<void> revoke() override { return QtFuture::makeReadyFuture(); }

private:
    // The one reply shared by all the reads. Its future is already finished, so a request spends
    // no time on the read, and its status "ok" is what the hundred-read loop checks.
    static QFuture<QuorvelMCPResponse> ok()
    {
        return QtFuture::makeReadyFuture(QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false});
    }
    std::shared_ptr<ReferenceIndex> index_;
};

// Three signs of a write, since one alone can miss it: replacing the file by rename changes the
// inode even when the bytes match, rewriting it in place moves the modification time, and the
// bytes show a change of content.
struct FileState {
    ino_t inode = 0;
    timespec modified{};
    QByteArray bytes;
    bool operator==(const FileState& other) const
    {
        // timespec has no equality operator, so seconds and nanoseconds are compared one by one.
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && bytes == other.bytes;
    }
};

FileState fileState(const QString& path)
{
    struct stat info {};
    // A missing file gives the default state with empty bytes. Two such states compare equal,
    // which is why the test first asserts that the bytes are not empty.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return FileState{info.st_ino, info.st_mtim, file.readAll()};
}

// Puts a window and a coordinator on the same workspace store, so that a scan made for an AI
// request could disturb the window. Window and coordinator also share one set of defaults, which
// is where a needless write would show.
class AIReadsBesideAWindow : public AIWriteFixture {
protected:
    AIReadsBesideAWindow()
        : sessions(defaults)
    {
        // Set before the coordinator is created, so that its reads go to the cheap service. The
        // factory is static and outlives the fixture unless it is cleared.
        QuorvelMCPAppCoordinator::setReadServiceFactory([](std::shared_ptr<ReferenceIndex> index) {
            return std::make_shared<CheapReadService>(std::move(index));
        });
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("b.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        options.workspaceIndex = [this](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->configure(workspaceStore.get());
        coordinator->setLevel(AIAccessLevel::ReadOnly);

        WorkspaceWindowServices services;
        services.openDocument = [](const BoardInfo&) {
            // The promise is destroyed on return without a result, and Qt then cancels its future,
            // so no document ever arrives.
            QPromise<std::shared_ptr<CanvasDocument>> never;
            return never.future();
        };
        services.saveIfOpen = [](const QUuid&) { return QtFuture::makeReadyFuture(); };
        services.sessions = &sessions;
        services.defaults = &defaults;
        services.boardArea = defaultBoardAreaFactory();
        services.openWindow = [](const QUuid&) {};
        services.confirm = [](const QString&, const QString&, const QString&) { return false; };
        window = std::make_unique<WorkspaceWindow>(*workspaceStore, QUuid::createUuid(), services);
        window->restoreSession();
        // Lets the work queued by the restore finish here, so it is not counted against the reads.
        QApplication::processEvents();
    }

    ~AIReadsBesideAWindow() override
    {
        // The window and then the coordinator go while the store, sessions and defaults they point
        // to are still alive. The factory is cleared last so later tests do not inherit it.
        window.reset();
        coordinator.reset();
        QuorvelMCPAppCoordinator::setReadServiceFactory({});
    }

    QString settingsFile() const { return dataHome.path() + QStringLiteral("/Settings.conf"); }

    TempFolder sockets;
    // Declared before the window, which keeps its address, so it is also destroyed after it.
    WorkspaceSessionStore sessions;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
    std::unique_ptr<WorkspaceWindow> window;
};

TEST_F(AIReadsBesideAWindow, AHundredReadsLeaveTheSettingsFileAndTheWindowAlone)
{
    const FileState before = fileState(settingsFile());
    ASSERT_FALSE(before.bytes.isEmpty()) << "the window's session is stored";
    const qint64 revision = workspaceStore->treeRevision();
    const qint64 scans = workspaceStore->scanCount();
    // Both spies start after the window has settled, so their counts begin at zero and cover just
    // the reads.
    QSignalSpy rendered(window.get(), &WorkspaceWindow::stateChanged);
    QSignalSpy notified(workspaceStore.get(), &WorkspaceStore::changed);

    for (int i = 0; i < 100; ++i) {
        // Each reply is awaited before the next request, so a hundred requests make a hundred
        // separate scans and none can be merged.
        const QuorvelMCPResponse reply = awaitResult(coordinator->handle(request(QStringLiteral("quorvel_find_references"), {})));
        ASSERT_EQ(replyStatus(reply), QStringLiteral("ok"));
    }
    // Delivers anything the reads left queued; without this a late redraw would slip past the zero
    // counts below.
    QApplication::processEvents();

    EXPECT_EQ(workspaceStore->scanCount(), scans + 100) << "every request looks at the folder";
    EXPECT_EQ(workspaceStore->treeRevision(), revision);
    EXPECT_EQ(notified.count(), 0);
    EXPECT_EQ(rendered.count(), 0) << "the window drew nothing anew";
    EXPECT_TRUE(fileState(settingsFile()) == before) << "no rename, same bytes, same time";

    // A board added from outside is still seen by the next request.
    awaitResult(workspaceStore->createBoard(QStringLiteral("Gamma"), workspaceStore->projects().first().id));
    // Creating Gamma notifies too. Its events are delivered and both spies emptied, so the counts
    // below belong to the rename.
    QApplication::processEvents();
    rendered.clear();
    notified.clear();
    const QString gamma = workspaceStore->projects().first().url + QStringLiteral("/Gamma.quorvel");
    // Renames the file on disk without going through the store, so the store can learn of it only
    // by scanning.
    ASSERT_TRUE(QDir().rename(gamma, workspaceStore->projects().first().url + QStringLiteral("/Delta.quorvel")));
    awaitResult(coordinator->handle(request(QStringLiteral("quorvel_find_references"), {})));
    // The vanished Gamma and the new Delta are found in one scan and announced together, hence
    // exactly one notification. The window may update more than once in response, so its count has
    // only a lower bound.
    EXPECT_EQ(notified.count(), 1);
    EXPECT_GT(workspaceStore->treeRevision(), revision);
    EXPECT_GE(rendered.count(), 1);
}

} // namespace
} // namespace quorvel::testing
