/*
 * Follows the first-run welcome from a lone view up to a whole workspace window. The view tests
 * record what its two callbacks receive. The window tests build a real store and board registry,
 * open the window, and advance a manual clock to 0.7 s, when the welcome is due; a path is then
 * chosen by mouse, by direct call or by a scripted setting. Work on boards finishes in real time
 * through the event loop, so tests wait for it, while delays move only with the manual clock.
 * Outcomes are read from the onboarding state, the saved defaults, the store and the open
 * document.
 */
#include "ui/onboarding/welcome_view.h"
#include "ui/onboarding/window_onboarding.h"

#include "../app/app_test_support.h"
#include "support/input_driver.h"
#include "onboarding_shots.h"

#include "ui/controls/immediate_button.h"
#include "ui/onboarding/getting_started_card.h"
#include "ui/onboarding/tip_host.h"
#include "ui/onboarding/tip_presenter.h"
#include "ui/workspace/workspace_sidebar.h"
#include "inbox/inbox_model.h"
#include "onboarding/onboarding_state.h"
#include "platform/clock.h"
#include "store/board_session_registry.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <QLineEdit>

namespace quorvel::testing {
namespace {

// MARK: the view alone

class WelcomeViewTest : public ::testing::Test {
protected:
    // The view lies over a plain host widget, and its callbacks only record, so a test sees how
    // often and with what each was called.
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(1100, 760);
        view = new WelcomeView(host.get(), [this](WelcomePath path) { chosen.append(path); }, [this] { ++skips; });
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    // Input goes to the host at a position, not straight to the button, so anything lying over the
    // button would catch the press and fail the test.
    QPointF centreOf(QWidget* widget) const { return widget->mapTo(host.get(), QPointF(widget->rect().center())); }

    std::unique_ptr<QWidget> host;
    WelcomeView* view = nullptr;
    QList<WelcomePath> chosen;
    int skips = 0;
    InputDriver input;
};

TEST_F(WelcomeViewTest, TextsAndLayout)
{
    saveShot(host.get(), "welcome-view");
    // The view has to cover the whole host, since the dimmed area around the card is part of it
    // and reacts to clicks.
    EXPECT_EQ(view->geometry(), host->rect());
    EXPECT_EQ(view->card()->width(), 600);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("welcome.title"))->text(), QStringLiteral("Welcome to Quorvel"));
    EXPECT_EQ(view->card()->accessibleName(), QStringLiteral("Welcome to Quorvel"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("welcome.subtitle"))->text(),
              QStringLiteral("Keep the references behind your work in one calm place. Where would you like to start?"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("welcome.hint"))->text(), QStringLiteral("Esc to skip. Replay anytime from Help."));
    EXPECT_EQ(view->skipButton()->text(), QStringLiteral("Skip"));
    const QList<QPair<WelcomePath, QString>> order {{WelcomePath::BlankBoard, QStringLiteral("welcome.blank")},
                                                    {WelcomePath::Sample, QStringLiteral("welcome.sample")},
                                                    {WelcomePath::Inbox, QStringLiteral("welcome.inbox")}};
    // Starts below zero so that a first card at x = 0 would still count as further right.
    int lastX = -1;
    for (const auto& [path, id] : order) {
        ImmediateButton* card = view->pathCard(path);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->objectName(), id);
        EXPECT_GT(card->x(), lastX); // left to right
        lastX = card->x();
        EXPECT_GE(card->height(), 104);
        EXPECT_EQ(card->width(), view->pathCard(WelcomePath::BlankBoard)->width()); // equal shares
        // Nothing is cut: the card lies inside the paper card and the window.
        EXPECT_TRUE(view->card()->rect().contains(card->geometry()));
    }
    EXPECT_TRUE(view->rect().contains(view->card()->geometry()));
}

TEST_F(WelcomeViewTest, EachCardChoosesItsPathOnMouseDown)
{
    const WelcomePath paths[] = {WelcomePath::BlankBoard, WelcomePath::Sample, WelcomePath::Inbox};
    for (WelcomePath path : paths) {
        // Emptied for each path, so the list must hold exactly one entry after the press and still
        // one after the release; acting on both would leave two.
        chosen.clear();
        input.nextGesture();
        input.press(host.get(), centreOf(view->pathCard(path)));
        EXPECT_EQ(chosen, QList<WelcomePath> {path}) << "before the release";
        input.release(host.get(), centreOf(view->pathCard(path)));
        EXPECT_EQ(chosen, QList<WelcomePath> {path});
    }
    EXPECT_EQ(skips, 0);
}

TEST_F(WelcomeViewTest, SkipEscAndTheBackdropSkipOnceAndTheCardBackgroundDoesNothing)
{
    // The card's own background, between the title and the start cards.
    const QPointF between = view->card()->mapTo(host.get(), QPointF(20, view->pathCard(WelcomePath::BlankBoard)->y() - 8));
    input.click(host.get(), between);
    EXPECT_EQ(skips, 0);
    EXPECT_TRUE(chosen.isEmpty());

    // The counter is never reset in this test: each of the three ways to skip must add exactly
    // one, giving 1, 2 and 3.
    input.nextGesture();
    input.press(host.get(), centreOf(view->skipButton()));
    EXPECT_EQ(skips, 1);
    input.release(host.get(), centreOf(view->skipButton()));
    EXPECT_EQ(skips, 1);

    input.click(host.get(), QPointF(20, 20)); // the dimmed area
    EXPECT_EQ(skips, 2);

    // Sent to the native window and not to a widget, so Qt delivers the key as it would a real
    // one.
    QTest::keyClick(host->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(skips, 3);
    EXPECT_TRUE(chosen.isEmpty());
}

// MARK: the window

class WelcomeWindowTest : public ::testing::Test {
protected:
    WelcomeWindowTest()
        : clock(std::make_shared<ManualClock>())
        , state(fixture.defaults, false)
    {
        // The store, its documents and, further down, the window all get the same manual clock, so
        // one advance moves time for all of them.
        BoardSessionRegistry::Options options;
        options.store.clock = clock;
        options.userDefaults = &fixture.defaults;
        options.documents.userDefaults = &fixture.defaults;
        options.documents.clock = clock;
        registry = std::make_unique<BoardSessionRegistry>(options);
    }

    // Opens the window and returns once its session is restored and it is idle. The script holds
    // the values a scripted run would read from its environment; with an empty one the welcome
    // waits for a person.
    void openWindow(const QHash<QString, QString>& script = {})
    {
        WorkspaceWindowServices services = fixture.services();
        // Boards are opened and saved through the fixture's registry, so a test can save the very
        // document that the window is editing.
        services.openDocument = [this](const BoardInfo& board) {
            return registry->open(BoardLocation {board.id, board.url, board.isInbox, board.title});
        };
        services.saveIfOpen = [this](const QUuid& id) { return registry->saveIfOpen(id); };
        services.onboarding = &state;
        services.clock = clock;
        InboxModel::Options inboxOptions;
        inboxOptions.registry = registry.get();
        new InboxModel(*fixture.store, inboxOptions, fixture.store.get());
        window = std::make_unique<WorkspaceWindow>(*fixture.store, QUuid::createUuid(), services);
        // Set before the window is shown and before the clock moves, so the script is in place
        // when the welcome falls due.
        window->onboarding()->setScriptEnvironment(script);
        window->resize(1200, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // This wait runs on real time and leaves the manual clock alone, so the 0.7 s that follows
        // can be measured exactly, however long loading takes.
        ASSERT_TRUE(processEventsUntil([&] { return window->sessionRestored() && !window->isBusy(); }, std::chrono::seconds(30)));
    }

    // Waits until the window shows the board of that title, fully loaded.
    bool awaitBoard(const QString& title)
    {
        // The active board is tested before its title is read, as there may be none yet. A
        // matching title is not enough: the document must be there and the window idle. Returns
        // false after 30 s, so callers assert on it.
        return processEventsUntil(
            [&] { return window->activeBoard() && window->activeBoard()->title == title && window->document() && !window->isBusy(); },
            std::chrono::seconds(30));
    }

    // The order matters. Members are destroyed in reverse, so the window goes before the registry,
    // the state and the clock it was given, and the fixture, with its store and defaults, goes
    // last.
    WindowFixture fixture;
    std::shared_ptr<ManualClock> clock;
    OnboardingState state;
    std::unique_ptr<BoardSessionRegistry> registry;
    std::unique_ptr<WorkspaceWindow> window;
    InputDriver input;
};

TEST_F(WelcomeWindowTest, ShownSevenTenthsOfASecondAfterStartOnAnEmptyLibrary)
{
    openWindow();
    // 0.69 s must show nothing and the next 0.01 s must show the welcome, which pins the delay at
    // 0.7 s from both sides.
    clock->advance(0.69);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    clock->advance(0.01);
    ASSERT_TRUE(window->onboarding()->welcomeShowing());
    EXPECT_TRUE(window->onboarding()->welcome()->isVisible());
    EXPECT_EQ(window->onboarding()->welcome()->geometry(), window->centralWidget()->rect());
    EXPECT_FALSE(state.welcomeSeen()); // until it is dismissed
    saveShot(window.get(), "welcome-window");

    ImmediateButton* skip = window->onboarding()->welcome()->skipButton();
    // Taken before the press, since the welcome and its button go away with it.
    const QPointF at = skip->mapTo(window.get(), QPointF(skip->rect().center()));
    input.nextGesture();
    input.press(window.get(), at);
    input.release(window.get(), at);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    // Skipping counts as having seen the welcome and still turns the checklist on. The defaults
    // are checked too, so the answer is known to be stored and not just held in memory.
    EXPECT_TRUE(state.welcomeSeen());
    EXPECT_TRUE(state.checklistEnabled());
    EXPECT_EQ(fixture.defaults.boolean(QStringLiteral("onboarding.welcomeSeen")), true);
}

TEST_F(WelcomeWindowTest, EscSkipsWhereverTheKeyboardFocusIs)
{
    openWindow();
    clock->advance(0.7);
    ASSERT_TRUE(window->onboarding()->welcomeShowing());
    // The sidebar's filter field holds the focus, not the welcome.
    auto* filter = window->sidebar()->findChild<QLineEdit*>();
    ASSERT_TRUE(filter);
    filter->setFocus();
    // The key goes straight to the filter field, so this passes only if Esc is caught for the
    // whole window and not just inside the welcome.
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    EXPECT_TRUE(state.welcomeSeen());
}

TEST_F(WelcomeWindowTest, ALibraryWithABoardGetsNoWelcome)
{
    // The board must exist before the window opens, so that the library already has content when
    // the welcome is considered.
    const ProjectInfo project = fixture.createProject(QStringLiteral("Work"));
    fixture.createBoard(QStringLiteral("Mood"), project.id);
    openWindow();
    clock->advance(1);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    // Set although nothing was displayed: the flag means that the welcome is settled, not that
    // someone has looked at it.
    EXPECT_TRUE(state.welcomeSeen());
}

TEST_F(WelcomeWindowTest, AnAutomatedRunShowsNothing)
{
    // The second argument marks the run as automated; the fixture's own state passes false. That
    // is also why the window is built by hand here, as openWindow would hand in the fixture's
    // state.
    OnboardingState automated(fixture.defaults, true);
    WorkspaceWindowServices services = fixture.services();
    services.onboarding = &automated;
    services.clock = clock;
    window = std::make_unique<WorkspaceWindow>(*fixture.store, QUuid::createUuid(), services);
    window->show();
    ASSERT_TRUE(processEventsUntil([&] { return window->sessionRestored(); }));
    clock->advance(5);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    // The key must be absent, not merely false: an automated run leaves the welcome for the first
    // real start.
    EXPECT_FALSE(fixture.defaults.contains(QStringLiteral("onboarding.welcomeSeen")));
}

TEST_F(WelcomeWindowTest, ExploreASampleWritesTheSampleBoardAndFramesIt)
{
    openWindow();
    clock->advance(0.7);
    ASSERT_TRUE(window->onboarding()->welcomeShowing());
    ImmediateButton* sample = window->onboarding()->welcome()->pathCard(WelcomePath::Sample);
    const QPointF at = sample->mapTo(window.get(), QPointF(sample->rect().center()));
    input.nextGesture();
    input.press(window.get(), at); // the welcome goes on the press
    input.release(window.get(), at);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    ASSERT_TRUE(awaitBoard(QStringLiteral("Sample Board")));
    // Waited for separately, because the board can be open before its seven elements have been put
    // in.
    ASSERT_TRUE(processEventsUntil([&] { return window->document()->elements().size() == 7; }));
    EXPECT_TRUE(state.sampleInstalled());
    // Installing the sample also retires the annotate tip, so it will not appear on this board
    // later.
    EXPECT_TRUE(state.retiredTips().contains(QStringLiteral("annotate")));
    EXPECT_EQ(window->onboarding()->sampleElements().size(), 7);

    // In the "Welcome" project, on disk.
    fixture.store->refresh();
    // A copy, left empty if no project has that name; the assertion after the loop stops the test
    // before it is read.
    std::optional<ProjectInfo> welcome;
    for (const ProjectInfo& project : fixture.store->projects()) {
        if (project.name == QStringLiteral("Welcome"))
            welcome = project;
    }
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->boards.size(), 1);
    EXPECT_TRUE(QFileInfo(welcome->boards.first().url).isDir());

    // Framed: every element inside the viewport once the canvas has a size.
    for (int i = 0; i < 20; ++i)
        clock->advance(0.1);
    const CanvasDocument& document = *window->document();
    ASSERT_FALSE(document.viewportSize().isEmpty());
    EXPECT_NE(document.camera().zoom, 0.8);
    QApplication::processEvents();
    saveShot(window.get(), "sample-board");
    const QSizeF viewport = document.viewportSize();
    for (const CanvasElement& element : document.elements()) {
        // Turns a canvas point into a viewport point: the camera's position lands in the middle,
        // and distances from it are scaled by the zoom. A centre 100 units to the right at zoom
        // 0.5 lands 50 pixels right of the middle. The check uses each element's centre, not its
        // full rectangle.
        const QPointF centre = (element.rect().center() - document.camera().position) * document.camera().zoom
            + QPointF(viewport.width() / 2, viewport.height() / 2);
        EXPECT_TRUE(QRectF(QPointF(0, 0), viewport).contains(centre));
    }

    // Saved and read back by another registry: the board really holds them.
    auto saved = registry->saveIfOpen(welcome->boards.first().id);
    // Saving is asynchronous. It has to finish before the registry is destroyed below, or the
    // second reader might find an incomplete board.
    ASSERT_TRUE(processEventsUntil([&] { return saved.isFinished(); }));
    BoardSessionRegistry::Options options;
    options.userDefaults = &fixture.defaults;
    options.documents.userDefaults = &fixture.defaults;
    const BoardInfo board = welcome->boards.first();
    // The window goes first because its services call into the registry. With both gone, no open
    // document is left to answer for the file.
    window.reset();
    registry.reset();
    // A new registry starts with no open boards, so the seven elements counted at the end must
    // come from disk.
    BoardSessionRegistry reader(options);
    auto reopened = reader.open(BoardLocation {board.id, board.url, board.isInbox, board.title});
    ASSERT_TRUE(processEventsUntil([&] { return reopened.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(reopened.result()->elements().size(), 7);
}

TEST_F(WelcomeWindowTest, ScriptedBlankMakesTheFirstBoardAndItsTestNotes)
{
    openWindow({{QStringLiteral("QUORVEL_QA_ONBOARDING_CHOICE"), QStringLiteral("blank")},
                {QStringLiteral("QUORVEL_QA_ADD_NOTES"), QStringLiteral("3")}});
    clock->advance(0.7);
    // The scripted choice is made at the moment the welcome is due, so nobody has to click and it
    // is not left showing.
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    EXPECT_TRUE(state.welcomeSeen());
    ASSERT_TRUE(awaitBoard(QStringLiteral("My First Board")));
    EXPECT_EQ(fixture.store->projects().first().name, QStringLiteral("My First Project"));
    EXPECT_TRUE(window->document()->elements().isEmpty());
    // Waiting for the board took no manual time. The notes must still be missing after 2.4 s and
    // present at 2.51 s.
    clock->advance(2.4);
    EXPECT_TRUE(window->document()->elements().isEmpty());
    clock->advance(0.11); // 2.5 s after the board was made, past rounding

    // The texts are read in element order, so this checks the number of notes, their order and
    // their numbering together. Each element is expected to be a note, since the board was empty
    // just before.
    QStringList texts;
    for (const CanvasElement& element : window->document()->elements())
        texts.append(*element.kind.noteText());
    EXPECT_EQ(texts, (QStringList {QStringLiteral("Note 1"), QStringLiteral("Note 2"), QStringLiteral("Note 3")}));
}

TEST_F(WelcomeWindowTest, ScriptedInboxOpensTheWaitingRoom)
{
    openWindow({{QStringLiteral("QUORVEL_QA_ONBOARDING_CHOICE"), QStringLiteral("inbox")}});
    clock->advance(0.7);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    EXPECT_TRUE(state.welcomeSeen());
    EXPECT_TRUE(state.checklistEnabled());
    // Opening the Waiting Room runs through the event loop, so it is awaited, unlike the flags
    // above, which are set at once.
    ASSERT_TRUE(processEventsUntil([&] { return window->showsInbox() && !window->isBusy(); }));
    // This path creates nothing in the library, while the other two each make a project with a
    // board.
    EXPECT_TRUE(fixture.store->projects().isEmpty());
}

TEST_F(WelcomeWindowTest, ScriptedSampleFillsTheSampleBoard)
{
    openWindow({{QStringLiteral("QUORVEL_QA_ONBOARDING_CHOICE"), QStringLiteral("sample")}});
    clock->advance(0.7);
    EXPECT_FALSE(window->onboarding()->welcomeShowing());
    ASSERT_TRUE(awaitBoard(QStringLiteral("Sample Board")));
    // Reaches the same seven elements as the mouse test, but without any input, so a failure here
    // alone points to the scripted choice.
    ASSERT_TRUE(processEventsUntil([&] { return window->document()->elements().size() == 7; }));
    EXPECT_TRUE(state.sampleInstalled());
}

TEST_F(WelcomeWindowTest, OnTheSampleATipPointsAtItsControlAndTheChecklistTicks)
{
    // A scripted run is exempt from the window having to be active.
    openWindow({{QStringLiteral("QUORVEL_QA_ADD_NOTES"), QStringLiteral("1")}});
    clock->advance(0.7);
    ASSERT_TRUE(window->onboarding()->welcomeShowing());
    // Called directly, as the mouse route to this path has its own test.
    window->onboarding()->chooseWelcomePath(WelcomePath::Sample);
    ASSERT_TRUE(awaitBoard(QStringLiteral("Sample Board")));
    ASSERT_TRUE(processEventsUntil([&] { return window->document()->elements().size() == 7; }));
    clock->advance(2);
    GettingStartedCard* card = window->onboarding()->checklist();
    ASSERT_TRUE(card->isVisible());
    // The card has to live inside the sidebar, not float over the canvas.
    EXPECT_TRUE(window->sidebar()->isAncestorOf(card));
    EXPECT_EQ(card->countText(), QStringLiteral("0/6")); // the sample's own elements are not the user's

    // One element selected: the metadata tip, next to the selection's badge.
    CanvasDocument& document = *window->document();
    // Nothing here calls the presenter: the change of selection must start the check by itself,
    // and 0.9 s later its delay is over.
    document.setSelection({document.elements()[1].id});
    clock->advance(0.9);
    ASSERT_TRUE(window->onboarding()->tips()->current());
    EXPECT_EQ(window->onboarding()->tips()->current()->id, QStringLiteral("metadata"));
    TipHost* host = window->onboarding()->tipHost();
    ASSERT_TRUE(host->bubble()->isVisible());
    const std::optional<QRectF> anchor = host->anchorRect(TipAnchor::Metadata);
    ASSERT_TRUE(anchor);
    // One pixel of tolerance, because the arrow sits on whole pixels and QRect::center() rounds,
    // while the anchor's rectangle can have fractions.
    EXPECT_NEAR(host->arrow()->geometry().center().x(), anchor->center().x(), 1);
    EXPECT_TRUE(window->centralWidget()->rect().contains(host->bubble()->geometry()));
    clock->advance(0.2);
    // Time passes on both clocks. Reduced motion is not set here, so the bubble moves into place,
    // and it should be at rest before the picture is taken and the button's position is read.
    QTest::qWait(250);
    saveShot(window.get(), "sample-tip");
    ImmediateButton* gotIt = host->bubble()->gotIt();
    const QPointF gotItAt = gotIt->mapTo(window.get(), QPointF(gotIt->rect().center()));
    input.nextGesture();
    input.press(window.get(), gotItAt);
    input.release(window.get(), gotItAt);
    EXPECT_FALSE(window->onboarding()->tips()->current());
    EXPECT_TRUE(state.retiredTips().contains(QStringLiteral("metadata")));

    // The checklist follows the features as the window uses them.
    document.add(CanvasElementKind::note(QStringLiteral("mine")));
    // One note marks two features, noteAdded and elementAdded, so later counts cannot be read as
    // one step for each feature.
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("noteAdded")));
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("elementAdded")));
    window->openReferenceSearch(false);
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("searchOpened")));
    window->referenceSearch().close();
    window->toggleInspector();
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("metadataOpened")));
    // Closes the inspector again, so it does not stay open for the steps and the picture that
    // follow.
    window->toggleInspector();
    // A static call that names no window, yet this window's state must record it.
    WindowOnboarding::requestAIConnect();
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("aiOpened")));
    // Five features are recorded by now but only three steps are ticked: some features do not tick
    // a step of their own. Opening the inbox then adds one more, for 4/6.
    EXPECT_EQ(card->countText(), QStringLiteral("3/6"));
    window->openInbox();
    ASSERT_TRUE(processEventsUntil([&] { return window->showsInbox(); }));
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("inboxOpened")));
    EXPECT_EQ(card->countText(), QStringLiteral("4/6"));
    saveShot(window.get(), "checklist-4-of-6");
}

// No tip appears while an alert is up, the canvas's own among them.
TEST_F(WelcomeWindowTest, NoTipWhileAnAlertIsUp)
{
    openWindow({{QStringLiteral("QUORVEL_QA_ADD_NOTES"), QStringLiteral("1")}});
    clock->advance(0.7);
    ASSERT_TRUE(window->onboarding()->welcomeShowing());
    window->onboarding()->chooseWelcomePath(WelcomePath::Sample);
    ASSERT_TRUE(awaitBoard(QStringLiteral("Sample Board")));
    ASSERT_TRUE(processEventsUntil([&] { return window->document()->elements().size() == 7; }));
    clock->advance(2);
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Media could not be added"),
        QStringLiteral("This item is not a supported image, video, color, or web link."), QMessageBox::Ok, window.get());
    // The alert deletes itself when closed, so the pointer must not be used after close().
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // open() returns at once, where exec() would block the test until someone answered the alert.
    alert->open();
    ASSERT_TRUE(processEventsUntil([&] { return alert->isVisible(); }));
    CanvasDocument& document = *window->document();
    document.setSelection({document.elements()[1].id});
    // The full delay has passed, so without the alert the metadata tip would be up now, as in the
    // test before.
    clock->advance(0.9);
    EXPECT_FALSE(window->onboarding()->tips()->current()) << "a tip beside an alert";
    alert->close();
    QApplication::processEvents();
    // Clearing first makes the next selection a real change, which starts a new check. The tip
    // then comes 0.9 s later; a retry of the earlier check, 1.5 s after its first question, would
    // not be due yet.
    document.setSelection({});
    document.setSelection({document.elements()[1].id});
    clock->advance(0.9);
    EXPECT_TRUE(window->onboarding()->tips()->current()) << "the tip comes once the alert is gone";
}

// What an AI tool adds to the board is not a step the person took: the
// checklist's "Add a note" and "Add an image" wait for their own.
TEST_F(WelcomeWindowTest, AIAdditionsTickNoStepOfTheChecklist)
{
    openWindow({{QStringLiteral("QUORVEL_QA_ADD_NOTES"), QStringLiteral("1")}});
    clock->advance(0.7);
    ASSERT_TRUE(window->onboarding()->welcomeShowing());
    window->onboarding()->chooseWelcomePath(WelcomePath::Sample);
    ASSERT_TRUE(awaitBoard(QStringLiteral("Sample Board")));
    ASSERT_TRUE(processEventsUntil([&] { return window->document()->elements().size() == 7; }));
    clock->advance(2);
    CanvasDocument& document = *window->document();

    // The new elements are added to a copy, and the whole list is then set in one go, so they
    // arrive as a change of the document and not through add(), the call that stands for the
    // person's own note below.
    QList<CanvasElement> elements = document.elements();
    CanvasElement note(QPointF(2000, 0), QSizeF(160, 96), 100, CanvasElementKind::note(QStringLiteral("from AI")));
    // The author in the provenance is what sets this note apart from one made by the person.
    note.provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI);
    CanvasImageAsset asset;
    // Only an id and a size are given, with no picture behind them; the element's kind is all that
    // the image step could react to.
    asset.id = QUuid::createUuid();
    asset.pixelSize = QSizeF(10, 10);
    CanvasElement image(QPointF(2200, 0), QSizeF(10, 10), 101, CanvasElementKind::image(asset));
    image.provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI);
    elements << note << image;
    document.setElements(elements);
    QApplication::processEvents();
    EXPECT_FALSE(state.featuresUsed().contains(QStringLiteral("noteAdded")));
    EXPECT_FALSE(state.featuresUsed().contains(QStringLiteral("imageAdded")));
    EXPECT_FALSE(state.featuresUsed().contains(QStringLiteral("elementAdded")));
    // The sample's seven elements and the two from the AI together leave the count at zero.
    EXPECT_EQ(window->onboarding()->checklist()->countText(), QStringLiteral("0/6"));

    // The counter-check: a note of the person's own on the same board ticks at once, so the zero
    // above does not come from a checklist that had stopped listening.
    document.add(CanvasElementKind::note(QStringLiteral("mine")));
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("noteAdded")));
    EXPECT_EQ(window->onboarding()->checklist()->countText(), QStringLiteral("1/6"));
}

} // namespace
} // namespace quorvel::testing
