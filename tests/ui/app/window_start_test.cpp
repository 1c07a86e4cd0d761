// A window that comes up to restore its last board: the board's load starts
// before the first frame, the window never invites a choice meanwhile, and a
// last board that is gone or unreadable leaves the empty state with a message
// and every file where it was.
#include "ai/quorvel_mcp_app_coordinator.h"
#include "store/board_session_registry.h"
#include "app_test_support.h"

#include "ui/app/canvas_pill.h"
#include "ui/app/early_board_load.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "media/canvas_image_tile.h"
#include "ui/onboarding/tip_host.h"
#include "ui/onboarding/tip_presenter.h"
#include "ui/onboarding/window_onboarding.h"
#include "ui/workspace/workspace_sidebar.h"
#include "onboarding/onboarding_state.h"
#include "platform/clock.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// Counts the paints of one widget.
class WindowStartPaints : public QObject {
public:
    explicit WindowStartPaints(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Counts the paints of every widget of the application, the ones made
// while a test waits included.
class WindowStartAllPaints : public QObject {
public:
    WindowStartAllPaints() { qApp->installEventFilter(this); }
    ~WindowStartAllPaints() override { qApp->removeEventFilter(this); }
    int of(const QObject* widget) const { return paints.value(widget); }
    int ofAny() const
    {
        int total = 0;
        for (const int count : paints)
            total += count;
        return total;
    }
    QHash<const QObject*, int> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

// Picture cards of 480 by 320 points, four to a row from the origin, each a
// JPEG of its own colour.
QList<CanvasElement> windowStartPictures(int count)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < count; ++i) {
        QImage image(960, 640, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 40 % 360, 180, 220));
        QPainter(&image).fillRect(100, 100, 300, 200, Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 90);
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = bytes;
        asset.pixelSize = QSizeF(960, 640);
        elements.append(CanvasElement(QPointF((i % 4) * 520.0 - 1040, (i / 4) * 360.0 - 360), QSizeF(480, 320), i,
                                      CanvasElementKind::image(asset)));
    }
    return elements;
}

// Every file under a folder with its bytes, to show nothing was touched.
QMap<QString, QByteArray> windowStartFiles(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFileBytes(path));
    }
    return files;
}

// Runs an event loop of its own, as the application's, until `done` holds
// and then a few turns more, so work each turn leaves for the next (a
// deferred delete among it) has happened.
bool runEventLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QDeadlineTimer deadline(std::chrono::seconds(30));
    int turnsAfter = 3;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired() || (done() && --turnsAfter == 0))
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

class WindowStart : public ::testing::Test {
protected:
    // A window whose saved session names `board`.
    QUuid savedSession(const QUuid& board)
    {
        const QString workspace = fixture.store->workspaceURL();
        WorkspaceWindowSession record = fixture.sessions.createWindow(workspace, board, QUuid::createUuid());
        record.boardID = board;
        fixture.sessions.update(record, workspace);
        return record.id;
    }

    std::optional<QUuid> recordedBoard(const QUuid& session)
    {
        for (const WorkspaceWindowSession& record : fixture.sessions.windows(fixture.store->workspaceURL())) {
            if (record.id == session)
                return record.boardID;
        }
        return std::nullopt;
    }

    static QWidget* shownMainArea(WorkspaceWindow& window)
    {
        return window.findChild<QStackedWidget*>(QStringLiteral("main.area"))->currentWidget();
    }

    WindowFixture fixture;
};

TEST_F(WindowStart, TheSavedBoardLoadsBeforeTheFirstFrameWhichNeverInvitesAChoice)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo kept = fixture.createBoard(QStringLiteral("Kept"), studio.id);
    fixture.store->refresh();
    fixture.autoOpen = false;
    WorkspaceWindow& window = fixture.makeWindow(savedSession(kept.id));
    window.resize(1000, 700);
    WindowStartPaints invitation(window.findChild<QWidget*>(QStringLiteral("main.empty")));

    window.show();
    // The event loop's first turn, before the window system's expose.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(fixture.pendingOpens.size(), 1) << "the saved board is loading before the window's first frame";
    EXPECT_EQ(fixture.pendingOpens.first().board.id, kept.id);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The first frame is out and the work it held back has run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage opening = window.grab().toImage();
    saveTestShot(opening, QStringLiteral("window_start/opening.png"));
    EXPECT_EQ(shownMainArea(window)->objectName(), QStringLiteral("main.opening"));
    EXPECT_EQ(fixture.pendingOpens.size(), 1) << "the restore opened the board once";
    // The keyboard waits with the board's place: the sidebar's filter would
    // draw a frame taking it and another giving it to the canvas.
    EXPECT_EQ(QApplication::focusWidget(), shownMainArea(window));

    fixture.finishOpen(kept.id);
    ASSERT_TRUE(processEventsUntil([&] { return window.document() != nullptr; }));
    QCoreApplication::processEvents();
    saveTestShot(window.grab().toImage(), QStringLiteral("window_start/restored.png"));
    EXPECT_EQ(window.activeBoard()->id, kept.id);
    EXPECT_EQ(invitation.paints, 0) << "the invitation to choose a board was never drawn";
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && shownMainArea(window)->isAncestorOf(focus)) << "the canvas has the keyboard";
    EXPECT_EQ(recordedBoard(window.sessionID()), std::optional(kept.id));
}

// The application starts loading the board a window's session names before
// it builds that window; the window's restore takes that load over instead
// of opening the board again, and shows the board as it would its own load.
TEST_F(WindowStart, TheSavedBoardStartsLoadingBeforeTheWindowIsBuiltWhichTakesThatLoadOver)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo kept = fixture.createBoard(QStringLiteral("Kept"), studio.id);
    const BoardInfo other = fixture.createBoard(QStringLiteral("Other"), studio.id);
    fixture.store->refresh();
    fixture.autoOpen = false;
    // Nothing to load early: no session, a session without a board, a board
    // no longer in the workspace (the window says why it is not back).
    const QUuid unknown = QUuid::createUuid();
    const QUuid empty = fixture.sessions.initialWindowID(fixture.store->workspaceURL());
    const QUuid missing = savedSession(QUuid::createUuid());
    for (const QUuid& session : {unknown, empty, missing}) {
        EXPECT_FALSE(EarlyBoardLoad::start(*fixture.store, fixture.sessions, session, fixture.services().openDocument));
        EXPECT_TRUE(fixture.pendingOpens.isEmpty());
    }

    const QUuid session = savedSession(kept.id);
    const std::shared_ptr<EarlyBoardLoad> early = EarlyBoardLoad::start(*fixture.store, fixture.sessions, session, fixture.services().openDocument);
    ASSERT_TRUE(early);
    ASSERT_EQ(fixture.pendingOpens.size(), 1) << "the board's load is asked before the window exists";
    EXPECT_EQ(fixture.pendingOpens.first().board.id, kept.id);
    EXPECT_FALSE(early->take(other)) << "another board's open is not handed this load";

    WorkspaceWindowServices services = fixture.services();
    services.openDocument = EarlyBoardLoad::handingOver(early, services.openDocument);
    fixture.window = std::make_unique<WorkspaceWindow>(*fixture.store, session, services);
    WorkspaceWindow& window = *fixture.window;
    window.resize(1000, 700);
    WindowStartPaints invitation(window.findChild<QWidget*>(QStringLiteral("main.empty")));
    window.show();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(fixture.pendingOpens.size(), 1) << "the restore took the early load over rather than opening again";
    EXPECT_EQ(window.pendingBoardID(), std::optional(kept.id));

    fixture.finishOpen(kept.id);
    ASSERT_TRUE(runEventLoopUntil([&] { return window.document() != nullptr; }));
    EXPECT_EQ(window.activeBoard()->id, kept.id);
    EXPECT_EQ(invitation.paints, 0) << "the invitation to choose a board was never drawn";
    EXPECT_EQ(recordedBoard(session), std::optional(kept.id));

    // Taken once: a later open of the same board is the window's own.
    window.open(other, true);
    ASSERT_EQ(fixture.pendingOpens.size(), 1);
    fixture.finishOpen(other.id);
    window.open(kept, true);
    EXPECT_TRUE(window.document() && window.activeBoard()->id == kept.id) << "the cached document shows again";
}

// A board that went, or became unreadable, after the workspace listed it and
// before its early load read it: the window comes up at once on the empty
// state with the failure's message, as when its own load fails.
TEST_F(WindowStart, ABoardGoneBeforeItsEarlyLoadLeavesTheEmptyStateAndAMessageAtOnce)
{
    struct Case {
        const char* name;
        bool deleted;
    };
    const Case cases[] = {{"deleted", true}, {"unreadable", false}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const ProjectInfo project = fixture.createProject(QString::fromLatin1(item.name));
        const BoardInfo last = fixture.createBoard(QStringLiteral("Last"), project.id);
        fixture.store->refresh();
        if (item.deleted)
            QDir(last.url).removeRecursively();
        else
            writeFileBytes(last.url + QStringLiteral("/canvas.sqlite"), QByteArray(8192, 'x'));
        const QUuid session = savedSession(last.id);
        const std::shared_ptr<EarlyBoardLoad> early
            = EarlyBoardLoad::start(*fixture.store, fixture.sessions, session, &WorkspaceWindowServices::openInRegistry);
        ASSERT_TRUE(early) << "the workspace still lists the board";

        WorkspaceWindowServices services = fixture.services();
        services.openDocument = EarlyBoardLoad::handingOver(early, &WorkspaceWindowServices::openInRegistry);
        fixture.window = std::make_unique<WorkspaceWindow>(*fixture.store, session, services);
        WorkspaceWindow& window = *fixture.window;
        window.resize(1000, 700);
        WindowStartAllPaints paints;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(processEventsUntil([&] { return window.alert().has_value(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        saveTestShot(window.grab().toImage(), QStringLiteral("window_start/early-%1.png").arg(QString::fromLatin1(item.name)));
        EXPECT_EQ(window.alert()->title, QStringLiteral("Couldn’t Open Board"));
        EXPECT_FALSE(window.alert()->message.isEmpty());
        EXPECT_FALSE(window.activeBoard());
        EXPECT_FALSE(window.isBusy());
        EXPECT_EQ(shownMainArea(window)->objectName(), QStringLiteral("main.empty"));
        EXPECT_GT(paints.of(shownMainArea(window)), 0) << "the window's frame is out";
        EXPECT_FALSE(window.findChild<InfiniteCanvasView*>());
        fixture.window.reset();
        BoardSessionRegistry::shared().remove(last.id);
    }
}

// A restored start draws one frame: the sidebar, the board and the pictures
// of its cards in view, with the window's activation taken in. Not a frame of
// the bare paper first, nor the whole window again as it becomes active, nor
// the canvas again once its pictures are decoded.
TEST_F(WindowStart, ARestoredStartDrawsItsBoardWithThePicturesInViewInOneFrame)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo kept = fixture.createBoard(QStringLiteral("Kept"), studio.id);
    fixture.store->refresh();
    fixture.autoOpen = false;
    // Whether the search index was asked for before the board's frame.
    auto indexOpened = std::make_shared<std::atomic_bool>(false);
    WorkspaceWindowServices services = fixture.services();
    services.search.workspaceIndex = [indexOpened](const QString&) -> std::shared_ptr<ReferenceIndex> {
        indexOpened->store(true);
        throw std::runtime_error("no index in this test");
    };
    // Only the board and its pictures release the frame here: on a loaded
    // machine the decodes can outlast the application's cap, which would
    // show the spinners first and is not what this test looks at. A frame
    // that waited for this cap would never come in the wait below.
    services.firstFrameHold = std::chrono::hours(1);
    fixture.window = std::make_unique<WorkspaceWindow>(*fixture.store, savedSession(kept.id), services);
    WorkspaceWindow& window = *fixture.window;
    window.resize(1000, 700);
    WindowStartAllPaints paints;

    window.show();
    window.activateWindow();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(fixture.pendingOpens.size(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The board's load ends after the window is up and active, as a
    // restored board's does.
    auto document = std::make_shared<CanvasDocument>();
    document->setElements(windowStartPictures(12));
    document->attach(kept.id);
    auto promise = fixture.pendingOpens.takeFirst().promise;
    promise->addResult(document);
    promise->finish();
    InfiniteCanvasView* view = nullptr;
    bool indexBeforeFrame = false;
    ASSERT_TRUE(runEventLoopUntil([&] {
        view = window.findChild<InfiniteCanvasView*>();
        if (view && paints.of(view) == 0)
            indexBeforeFrame = indexOpened->load();
        return view && paints.of(view) > 0;
    }));
    EXPECT_FALSE(indexBeforeFrame) << "the search index waited for the board's frame";
    // Whatever the start still does settles; the pictures have long arrived.
    QDeadlineTimer settled(std::chrono::milliseconds(600));
    runEventLoopUntil([&] { return settled.hasExpired(); });
    int inView = 0;
    for (const QUuid& id : view->cardIDs()) {
        if (const CanvasImageTile* tile = view->imageTileFor(id)) {
            ++inView;
            EXPECT_TRUE(tile->hasPoster());
        }
    }
    EXPECT_GT(inView, 0) << "the view shows picture cards";
    EXPECT_EQ(paints.of(view), 1) << "the canvas drew its board once, the pictures in view with it";
    EXPECT_EQ(paints.of(window.sidebar()->findChild<QWidget*>(QStringLiteral("sidebar.inbox"))), 1)
        << "the sidebar's rows were drawn once";
    EXPECT_EQ(paints.of(window.sidebar()->findChild<QLineEdit*>()), 1) << "the filter was drawn once";
    EXPECT_EQ(paints.of(window.findChild<QWidget*>(QStringLiteral("main.opening"))), 0)
        << "the bare paper never showed before the board";
    EXPECT_EQ(paints.of(window.findChild<QWidget*>(QStringLiteral("main.empty"))), 0);
    saveTestShot(window.grab().toImage(), QStringLiteral("window_start/restored-pictures.png"));
}

// A start with nothing to restore, or whose board is gone or unreadable,
// does not wait for a board: its first frame comes as soon as the window is
// up, with the empty state and the message (or the Waiting Room a first
// window opens).
TEST_F(WindowStart, AStartWithoutABoardToShowDrawsAtOnce)
{
    struct Case {
        const char* name;
        bool saved;
        bool deleted;
        bool unreadable;
    };
    const Case cases[] = {
        {"nothing saved", false, false, false},
        {"deleted", true, true, false},
        {"unreadable", true, false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const ProjectInfo project = fixture.createProject(QString::fromLatin1(item.name));
        const BoardInfo last = fixture.createBoard(QStringLiteral("Last"), project.id);
        if (item.deleted)
            QDir(last.url).removeRecursively();
        if (item.unreadable)
            writeFileBytes(last.url + QStringLiteral("/canvas.sqlite"), QByteArray(8192, 'x'));
        fixture.store->refresh();
        WorkspaceWindowServices services = fixture.services();
        services.openDocument = [](const BoardInfo& board) {
            return BoardSessionRegistry::shared().open(BoardLocation {board.id, board.url, board.isInbox, board.title});
        };
        const QUuid session = item.saved ? savedSession(last.id) : QUuid::createUuid();
        fixture.window = std::make_unique<WorkspaceWindow>(*fixture.store, session, services);
        WorkspaceWindow& window = *fixture.window;
        QWidget* empty = window.findChild<QWidget*>(QStringLiteral("main.empty"));
        WindowStartAllPaints paints;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(processEventsUntil([&] { return window.sessionRestored() && (!item.saved || window.alert().has_value()); }));
        // A turn for the frame: the window does not hold it for a board.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_GT(paints.of(shownMainArea(window)), 0) << "the window's first frame is out";
        EXPECT_GT(paints.of(window.sidebar()), 0);
        if (item.saved) {
            EXPECT_EQ(shownMainArea(window), empty);
            EXPECT_FALSE(window.alert()->message.isEmpty());
        } else {
            // A first window on the workspace opens the Waiting Room.
            EXPECT_TRUE(processEventsUntil([&] { return window.showsInbox() && !window.isBusy(); }));
        }
        saveTestShot(window.grab().toImage(), QStringLiteral("window_start/at-once-%1.png").arg(QString::fromLatin1(item.name)));
        fixture.window.reset();
        BoardSessionRegistry::shared().remove(last.id);
    }
}

// Work the window does after its board is on screen (the rescan, the index,
// the AI tools, each rendering the window again) draws nothing that did not
// change: not the canvas for a selection summary that is not there, not the
// pill for a stacking order it already has.
TEST_F(WindowStart, RenderingAgainWithoutAChangeRedrawsNeitherTheCanvasNorThePill)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo kept = fixture.createBoard(QStringLiteral("Kept"), studio.id);
    fixture.store->refresh();
    WorkspaceWindow& window = fixture.makeWindow(savedSession(kept.id));
    window.resize(1000, 700);
    window.show();
    // Activation repaints what draws differently in an inactive window.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(runEventLoopUntil([&] { return window.document() != nullptr; }));
    auto* view = window.findChild<InfiniteCanvasView*>();
    ASSERT_TRUE(view);
    // The work held back for the board's first frame has run (the AI tools
    // serve the workspace), and whatever it shows has settled.
    ASSERT_TRUE(runEventLoopUntil([&] { return QuorvelMCPAppCoordinator::shared().workspace() == fixture.store.get(); }));
    // Settled means a still window: no paint anywhere for a third of a
    // second (a busy machine finishes the start-up's own frames later).
    {
        WindowStartAllPaints all;
        int seen = -1;
        QElapsedTimer still;
        QDeadlineTimer limit(std::chrono::seconds(10));
        runEventLoopUntil([&] {
            if (all.ofAny() != seen) {
                seen = all.ofAny();
                still.start();
            }
            return still.elapsed() >= 330 || limit.hasExpired();
        });
    }
    window.repaint();
    QCoreApplication::processEvents();
    WindowStartPaints canvas(view);
    WindowStartPaints pill(window.pill());

    // Each of these renders the window again with nothing to show anew, a
    // frame apart. Frames of the window's own (its rescan ending, say) may
    // still come meanwhile, more of them on a busy machine: a few paints are
    // allowed, not one per render.
    constexpr int kRenders = 10;
    for (int render = 0; render < kRenders; ++render) {
        if (render % 2 == 0)
            window.setInspectorWidth(window.inspectorWidth());
        else
            window.setSidebarVisible(window.isSidebarVisible());
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
    EXPECT_LE(canvas.paints, kRenders / 3);
    EXPECT_LE(pill.paints, kRenders / 3);
    QuorvelMCPAppCoordinator::shared().configure(nullptr);
}

TEST_F(WindowStart, TheAIToolsStartOnceTheRestoredBoardIsOnScreen)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo kept = fixture.createBoard(QStringLiteral("Kept"), studio.id);
    fixture.store->refresh();
    fixture.autoOpen = false;
    QuorvelMCPAppCoordinator::shared().configure(nullptr);
    WorkspaceWindow& window = fixture.makeWindow(savedSession(kept.id));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QuorvelMCPAppCoordinator::shared().workspace(), nullptr) << "nothing competes with the board's load";

    fixture.finishOpen(kept.id);
    ASSERT_TRUE(processEventsUntil([&] { return QuorvelMCPAppCoordinator::shared().workspace() == fixture.store.get(); }))
        << "the AI tools serve the workspace once its board has painted";
    EXPECT_EQ(window.activeBoard()->id, kept.id);
    QuorvelMCPAppCoordinator::shared().configure(nullptr);
}

// The Waiting Room as the last board has no canvas to wait for: the AI
// tools start as soon as it shows, not after a wait for a frame that never
// comes (an AI application would meanwhile find no bridge, or the default
// access level).
TEST_F(WindowStart, TheAIToolsStartAsSoonAsARestoredWaitingRoomShows)
{
    ASSERT_TRUE(fixture.store->inbox());
    const BoardInfo inbox = *fixture.store->inbox();
    fixture.autoOpen = false;
    QuorvelMCPAppCoordinator::shared().configure(nullptr);
    WorkspaceWindow& window = fixture.makeWindow(savedSession(inbox.id));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QuorvelMCPAppCoordinator::shared().workspace(), nullptr) << "nothing competes with the load";

    fixture.finishOpen(inbox.id);
    ASSERT_TRUE(processEventsUntil([&] { return window.showsInbox() && !window.isBusy(); }));
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(QuorvelMCPAppCoordinator::shared().workspace(), fixture.store.get())
        << "the AI tools serve the workspace once the Waiting Room shows";
    QuorvelMCPAppCoordinator::shared().configure(nullptr);
}

TEST_F(WindowStart, ABoardNamedAtStartReplacesTheSavedOneWithoutLoadingIt)
{
    const ProjectInfo studio = fixture.createProject(QStringLiteral("Studio"));
    const BoardInfo saved = fixture.createBoard(QStringLiteral("Saved"), studio.id);
    const BoardInfo asked = fixture.createBoard(QStringLiteral("Asked"), studio.id);
    fixture.store->refresh();
    fixture.autoOpen = false;
    WorkspaceWindow& window = fixture.makeWindow(savedSession(saved.id));
    WindowStartPaints invitation(window.findChild<QWidget*>(QStringLiteral("main.empty")));
    window.expectBoardAskedAtStart();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(fixture.pendingOpens.isEmpty()) << "the saved board is not loaded only to be replaced";
    EXPECT_EQ(shownMainArea(window)->objectName(), QStringLiteral("main.opening"));

    window.importBoardFile(asked.url);
    ASSERT_EQ(fixture.pendingOpens.size(), 1);
    EXPECT_EQ(fixture.pendingOpens.first().board.id, asked.id);
    fixture.finishOpen(asked.id);
    ASSERT_TRUE(processEventsUntil([&] { return window.document() != nullptr; }));
    EXPECT_EQ(window.activeBoard()->id, asked.id);
    EXPECT_EQ(invitation.paints, 0);
    EXPECT_EQ(recordedBoard(window.sessionID()), std::optional(asked.id));
}

// The saved board was deleted between runs, or its database is unreadable:
// the window comes up on the empty state with a message, and no file of the
// workspace changes.
TEST_F(WindowStart, ALastBoardGoneOrUnreadableLeavesTheEmptyStateAMessageAndEveryFile)
{
    struct Case {
        const char* name;
        bool deleted;
        QString title;
    };
    const Case cases[] = {
        {"deleted", true, QStringLiteral("Last Board Not Found")},
        {"unreadable", false, QStringLiteral("Couldn’t Open Board")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const ProjectInfo project = fixture.createProject(QString::fromLatin1(item.name));
        const BoardInfo last = fixture.createBoard(QStringLiteral("Last"), project.id);
        const BoardInfo other = fixture.createBoard(QStringLiteral("Other"), project.id);
        if (item.deleted) {
            QDir(last.url).removeRecursively();
        } else {
            QByteArray garbage;
            for (int i = 0; i < 512; ++i)
                garbage += "this is no database ";
            writeFileBytes(last.url + QStringLiteral("/canvas.sqlite"), garbage);
        }
        fixture.store->refresh();
        const QMap<QString, QByteArray> before = windowStartFiles(fixture.store->workspaceURL());

        // The board store's own open, as the application opens boards.
        WorkspaceWindowServices services = fixture.services();
        services.openDocument = [](const BoardInfo& board) {
            return BoardSessionRegistry::shared().open(BoardLocation {board.id, board.url, board.isInbox, board.title});
        };
        const QUuid session = savedSession(last.id);
        fixture.window = std::make_unique<WorkspaceWindow>(*fixture.store, session, services);
        WorkspaceWindow& window = *fixture.window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(processEventsUntil([&] { return window.alert().has_value(); }));
        QCoreApplication::processEvents();
        saveTestShot(window.grab().toImage(), QStringLiteral("window_start/%1.png").arg(QString::fromLatin1(item.name)));

        EXPECT_EQ(window.alert()->title, item.title);
        EXPECT_FALSE(window.alert()->message.isEmpty());
        EXPECT_FALSE(window.activeBoard());
        EXPECT_EQ(shownMainArea(window)->objectName(), QStringLiteral("main.empty"));
        EXPECT_EQ(recordedBoard(session), std::nullopt) << "the record no longer names the board";
        EXPECT_EQ(windowStartFiles(fixture.store->workspaceURL()), before) << "no file of the workspace changed";

        // The other board still opens.
        fixture.autoOpen = true;
        window.dismissAlert();
        fixture.window.reset();
        WorkspaceWindow& next = fixture.makeWindow();
        next.open(other, true);
        ASSERT_TRUE(processEventsUntil([&] { return next.document() != nullptr; }));
        fixture.window.reset();
        BoardSessionRegistry::shared().remove(last.id);
    }
}

// The first window shows before the application's event loop runs. The
// sidebar its start rebuilds keeps one Waiting Room row, and the tip that
// points at that row appears, whether the window restores a board or not.
TEST_F(WindowStart, ShownBeforeTheEventLoopTheSidebarKeepsOneWaitingRoomRowAndItsTipAppears)
{
    for (const bool restores : {true, false}) {
        SCOPED_TRACE(restores ? "a last board to restore" : "nothing to restore");
        const ProjectInfo studio = fixture.createProject(restores ? QStringLiteral("Restored") : QStringLiteral("Fresh"));
        const BoardInfo board = fixture.createBoard(QStringLiteral("Kept"), studio.id);
        fixture.store->refresh();
        auto clock = std::make_shared<ManualClock>();
        OnboardingState state(fixture.defaults, false);
        state.resetTips();
        // The Waiting Room's tip is the one left to show.
        for (const char* retired : {"metadata", "annotate", "search"})
            state.retireTip(QString::fromLatin1(retired));
        WorkspaceWindowServices services = fixture.services();
        services.onboarding = &state;
        services.clock = clock;
        const QUuid session = restores ? savedSession(board.id) : QUuid::createUuid();
        fixture.window = std::make_unique<WorkspaceWindow>(*fixture.store, session, services);
        WorkspaceWindow& window = *fixture.window;
        window.resize(1200, 800);

        window.show();
        window.activateWindow();
        ASSERT_TRUE(runEventLoopUntil([&] { return window.sessionRestored() && window.isActiveWindow(); }));
        if (!restores)
            window.open(board, true);
        ASSERT_TRUE(runEventLoopUntil([&] { return window.document() != nullptr && !window.isBusy(); }));
        EXPECT_EQ(window.activeBoard()->id, board.id);
        EXPECT_EQ(window.sidebar()->findChildren<QWidget*>(QStringLiteral("sidebar.inbox")).size(), 1)
            << "the rows the start replaced are gone";

        for (int i = 0; i < 4; ++i)
            window.document()->add(CanvasElementKind::note(QStringLiteral("Note %1").arg(i + 1)));
        clock->advance(TipPresenter::kFirstWait);
        ASSERT_TRUE(window.onboarding()->tips()->current()) << "no tip appeared";
        EXPECT_EQ(window.onboarding()->tips()->current()->id, QStringLiteral("inbox"));
        TipHost* host = window.onboarding()->tipHost();
        EXPECT_TRUE(host->bubble()->isVisible());
        EXPECT_TRUE(host->anchorRect(TipAnchor::Inbox));
        // The bubble fades in; the picture is taken once it has.
        QTest::qWait(300);
        saveTestShot(window.grab().toImage(), QStringLiteral("window_start/tip-%1.png").arg(restores ? "restored" : "fresh"));
        fixture.window.reset();
    }
}

#ifdef QUORVEL_EXECUTABLE
// Every library is mapped and relocated before main runs: the executable
// starts with only what its first window needs. Playback's libraries (Qt
// Multimedia and the audio stack behind it) come with the first video played,
// from the playback module.
TEST(WindowStartLibraries, TheExecutableStartsWithoutThePlaybackLibraries)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(QUORVEL_EXECUTABLE)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString listed = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(listed.contains(QLatin1String("libQt6Widgets"))) << listed.toStdString();
    for (const char* library : {"libQt6Multimedia", "libpulse", "libsndfile", "libFLAC", "libvorbis", "libopus", "libmpg123", "libmp3lame"})
        EXPECT_FALSE(listed.contains(QLatin1String(library))) << library << " is loaded at start";
}
#endif

} // namespace
} // namespace quorvel::testing
