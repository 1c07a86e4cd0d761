/*
 * Tests reference search from its model up to the workspace window. SearchFixture builds two
 * boards in one project and a third in another, and gives the models the registry's open stores
 * and the workspace's index. The SearchModel tests drive a ReferenceSearchModel directly, while
 * SearchWindow puts a WorkspaceWindow on the same registry, so notes added through openDocument
 * reach the board the window shows. Refreshes and searches finish on the event loop, so a test
 * waits with awaitRefresh or search before it looks at hits, focus or the return point.
 */
#include "ui/app/canvas_pill.h"
#include "ui/search/reference_search_view.h"
#include "app_test_support.h"
#include "platform/clock.h"
#include "search/index/reference_index.h"
#include "inbox/inbox_model.h"
#include "search_panel/reference_search_model.h"
#include "store/board_session_registry.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// A real workspace with a real registry and the workspace's real search
// index in a private data folder.
class SearchFixture : public ::testing::Test {
protected:
    SearchFixture()
        : clock(std::make_shared<ManualClock>())
    {
        // Store and documents get the same manual clock and the fixture's own defaults, so both
        // see one time and one set of settings.
        BoardSessionRegistry::Options options;
        options.store.clock = clock;
        options.userDefaults = &fixture.defaults;
        options.documents.userDefaults = &fixture.defaults;
        options.documents.clock = clock;
        registry = std::make_unique<BoardSessionRegistry>(options);
        project = fixture.createProject(QStringLiteral("Studio"));
        looseProject = fixture.createProject(QStringLiteral("Loose"));
        a = fixture.createBoard(QStringLiteral("Alpha"), project.id);
        b = fixture.createBoard(QStringLiteral("Bravo"), project.id);
        c = fixture.createBoard(QStringLiteral("Charlie"), looseProject.id);
        // The store has to list the new boards before the loop reads it. The Waiting Room is not
        // created here but picked out of that listing by its flag.
        fixture.store->refresh();
        for (const BoardInfo& board : fixture.store->referenceContainers()) {
            if (board.isInbox)
                inbox = board;
        }
    }

    // The openStores callback captures this and asks the registry at the time of the call, so
    // documents opened later are included. With a debounce of zero, a test need not sit out a
    // typing delay.
    ReferenceSearchServices searchServices()
    {
        ReferenceSearchServices services;
        services.openStores = [this] { return registry->referenceStores(); };
        services.workspaceIndex = [](const QString& path) { return ReferenceIndexPool::workspaceIndex(path); };
        services.defaults = &fixture.defaults;
        services.debounceMilliseconds = 0;
        return services;
    }

    std::shared_ptr<CanvasDocument> openDocument(const BoardInfo& board)
    {
        auto future = registry->open(BoardLocation {board.id, board.url, board.isInbox, board.title});
        // A fatal assertion cannot be used in a function that returns a value. If the wait fails,
        // result() still blocks until the future has finished.
        EXPECT_TRUE(processEventsUntil([&] { return future.isFinished(); }));
        return future.result();
    }

    static QUuid addNote(CanvasDocument& document, const QString& text)
    {
        return document.add(CanvasElementKind::note(text));
    }

    // Runs the model's search for `text` and waits for its results.
    static void search(ReferenceSearchModel& model, const QString& text)
    {
        // The connection is made before the text is set, so a search that ends early is not
        // missed.
        bool done = false;
        const auto connection = QObject::connect(&model, &ReferenceSearchModel::searched, [&] { done = true; });
        model.setQueryText(text);
        // If setting the text left no task behind, nothing would be sure to emit searched, so the
        // search is started by hand.
        if (model.query().text == text && !model.hasTask())
            model.run();
        // Waiting for the indexing as well keeps a caller from reading totals while boards are
        // still being added.
        EXPECT_TRUE(processEventsUntil([&] { return done && !model.indexing(); }));
        // The lambda refers to the local done, so a later searched signal must not reach it after
        // this function returns.
        QObject::disconnect(connection);
    }

    // A refresh may end before the call that asked for it returns.
    static void awaitRefresh(ReferenceSearchModel& model)
    {
        EXPECT_TRUE(processEventsUntil([&] { return !model.preparing() && !model.indexing() && !model.hasTask(); }));
    }

    // Declared before the registry, whose options point at fixture.defaults. Members are destroyed
    // in reverse order, so the registry goes first.
    WindowFixture fixture;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<BoardSessionRegistry> registry;
    ProjectInfo project;
    ProjectInfo looseProject;
    BoardInfo a, b, c, inbox;
};

// MARK: the model

using SearchModel = SearchFixture;

TEST_F(SearchModel, OpeningChoosesTheScopeFromTheActiveBoard)
{
    // A copy with its project cleared stands for a board outside any project. The store's own
    // Alpha stays in Studio.
    BoardInfo unfiled = a;
    unfiled.projectID.reset();
    struct Case {
        const char* name;
        std::optional<BoardInfo> active;
        bool project;
        ReferenceScope expected;
    };
    // Without the project flag the active board decides: none gives the workspace, the Waiting
    // Room gives the inbox, another board gives itself. With the flag, a board in a project gives
    // that project, and whatever has no project falls back to the workspace, as the unfiled copy
    // of Alpha does.
    const Case cases[] = {
        {"no board", std::nullopt, false, ReferenceScope::Workspace},
        {"no board, project", std::nullopt, true, ReferenceScope::Workspace},
        {"Waiting Room", inbox, false, ReferenceScope::Inbox},
        {"Waiting Room, project", inbox, true, ReferenceScope::Workspace},
        {"board", a, false, ReferenceScope::Board},
        {"board, project", a, true, ReferenceScope::Project},
        {"board outside a project", unfiled, false, ReferenceScope::Board},
        {"board outside a project, project", unfiled, true, ReferenceScope::Workspace},
    };
    for (const Case& test : cases) {
        ReferenceSearchModel model({}, searchServices());
        model.configure(*fixture.store, test.active);
        model.open(test.project, std::nullopt);
        EXPECT_EQ(model.scope(), test.expected) << test.name;
        EXPECT_TRUE(model.visible()) << test.name;
        EXPECT_FALSE(model.seed()) << test.name;
        // Lets the pending work finish before this round's model goes out of scope.
        awaitRefresh(model);
    }
}

TEST_F(SearchModel, ARelatedOpenSeedsFromTheActiveBoardsElement)
{
    // This element was added to no board, so the seed can rest on the two IDs alone, and the title
    // is the general one.
    const QUuid element = QUuid::createUuid();
    ReferenceSearchModel model({}, searchServices());
    model.configure(*fixture.store, a);
    // Typed first so that the check for an empty query below shows that a related open clears the
    // text.
    model.setQueryText(QStringLiteral("typed"));
    model.open(false, element);
    EXPECT_EQ(model.seed(), ReferenceRecord::composeID(a.id, element));
    EXPECT_EQ(model.seedTitle(), QStringLiteral("Selected element"));
    EXPECT_TRUE(model.query().text.isEmpty());
    awaitRefresh(model);

    // Without an active board a related open is a plain search.
    ReferenceSearchModel plain({}, searchServices());
    plain.configure(*fixture.store, std::nullopt);
    plain.open(false, element);
    EXPECT_FALSE(plain.seed());
    EXPECT_TRUE(plain.seedTitle().isEmpty());
    awaitRefresh(plain);
}

TEST_F(SearchModel, RecentSearchesAreTrimmedUniqueBoundedAndStored)
{
    ReferenceSearchModel model({}, searchServices());
    model.configure(*fixture.store, a);
    awaitRefresh(model);
    const auto remember = [&](const QString& text) {
        model.setQueryText(text);
        model.remember();
    };
    remember(QStringLiteral("  navy chair \n"));
    EXPECT_EQ(model.history(), QStringList{QStringLiteral("navy chair")});
    remember(QStringLiteral("poster"));
    remember(QStringLiteral("navy chair"));
    EXPECT_EQ(model.history(), (QStringList{QStringLiteral("navy chair"), QStringLiteral("poster")}))
        << "an equal entry moves to the front instead of repeating";
    remember(QStringLiteral("Poster"));
    EXPECT_EQ(model.history().size(), 3) << "letter case makes a separate entry";
    remember(QStringLiteral("   "));
    EXPECT_EQ(model.history().size(), 3) << "a blank text changes nothing";
    // The 25 new entries push out the three older ones. With the newest first, the list runs from
    // query 24 down to query 5, which makes 20 entries.
    for (int i = 0; i < 25; ++i)
        remember(QStringLiteral("query %1").arg(i));
    ASSERT_EQ(model.history().size(), ReferenceSearchModel::kHistoryLimit);
    EXPECT_EQ(model.history().first(), QStringLiteral("query 24"));
    EXPECT_EQ(model.history().last(), QStringLiteral("query 5"));

    // Stored per workspace: another model of the same workspace reads them.
    ReferenceSearchModel other({}, searchServices());
    // Configured without an active board, which shows that the history hangs on the workspace and
    // not on the board.
    other.configure(*fixture.store, std::nullopt);
    EXPECT_EQ(other.history(), model.history());
    EXPECT_TRUE(fixture.defaults.contains(ReferenceSearchModel::historyKey(fixture.store->workspaceURL())));
    awaitRefresh(other);
}

TEST_F(SearchModel, ARefreshAfterAnEditFindsTheNewNote)
{
    auto document = openDocument(a);
    // Gives the index a note that does not match, so the empty result for quokka is not merely
    // that of an empty board.
    addNote(*document, QStringLiteral("an early sketch"));
    ReferenceSearchModel model({}, searchServices());
    model.configure(*fixture.store, a);
    model.open(false, std::nullopt);
    awaitRefresh(model);
    search(model, QStringLiteral("quokka"));
    EXPECT_EQ(model.total(), 0);
    EXPECT_FALSE(model.selected());

    const QUuid note = addNote(*document, QStringLiteral("The quokka poster"));
    // The query text is not set again: the refresh itself has to run the standing query once more
    // for the new note to appear among the hits.
    model.refresh();
    awaitRefresh(model);
    processEventsUntil([&] { return !model.hits().isEmpty(); });
    ASSERT_EQ(model.hits().size(), 1);
    EXPECT_EQ(model.hits().first().record.elementID, note);
    EXPECT_EQ(model.hits().first().record.boardTitle, QStringLiteral("Alpha"));
    EXPECT_EQ(model.selected()->record.elementID, note);
    EXPECT_FALSE(model.error());
}

TEST_F(SearchModel, FocusMovesWithinTheResultsAndTheScopeLimitsThem)
{
    auto alpha = openDocument(a);
    auto bravo = openDocument(b);
    auto charlie = openDocument(c);
    for (int i = 0; i < 3; ++i)
        addNote(*alpha, QStringLiteral("marker alpha %1").arg(i));
    addNote(*bravo, QStringLiteral("marker bravo"));
    addNote(*charlie, QStringLiteral("marker charlie"));
    ReferenceSearchModel model({}, searchServices());
    model.configure(*fixture.store, a);
    // Opening without the project flag on Alpha gives the board scope, so the notes on Bravo and
    // Charlie stay out of the first total.
    model.open(false, std::nullopt);
    awaitRefresh(model);
    search(model, QStringLiteral("marker"));
    EXPECT_EQ(model.total(), 3) << "this board";
    ASSERT_EQ(model.hits().size(), 3);

    EXPECT_EQ(model.focusedID(), model.hits()[0].id());
    // From index 0, a move by -1 stays at 0. The move by 5 would reach index 5, but with three
    // hits it ends at 2.
    model.move(-1);
    EXPECT_EQ(model.focusedID(), model.hits()[0].id()) << "clamped at the first";
    model.move(5);
    EXPECT_EQ(model.focusedID(), model.hits()[2].id()) << "clamped at the last";

    bool done = false;
    QObject::connect(&model, &ReferenceSearchModel::searched, [&] { done = true; });
    model.setScope(ReferenceScope::Project);
    processEventsUntil([&] { return done; });
    // Three notes on Alpha and one on Bravo make 4. The workspace scope adds Charlie's note, which
    // makes 5.
    EXPECT_EQ(model.total(), 4) << "both boards of the project";
    EXPECT_EQ(model.focusedID(), model.hits()[0].id()) << "another board set moves the focus to the first";
    // Reset before the scope changes. Otherwise the next wait would end at once on the signal of
    // the previous search.
    done = false;
    model.setScope(ReferenceScope::Workspace);
    processEventsUntil([&] { return done; });
    EXPECT_EQ(model.total(), 5);
}

TEST_F(SearchModel, ClosingRemembersHidesAndStopsTheSearch)
{
    ReferenceSearchModel model({}, searchServices());
    model.configure(*fixture.store, a);
    model.open(false, std::nullopt);
    awaitRefresh(model);
    model.setQueryText(QStringLiteral("  mood "));
    // No turn of the event loop lies between run() and close(), so close() has to drop a search
    // that was only just started. It also stores the trimmed text, since the test never calls
    // remember() itself.
    model.run();
    model.close();
    EXPECT_FALSE(model.visible());
    EXPECT_FALSE(model.hasTask());
    EXPECT_FALSE(model.searching());
    EXPECT_EQ(model.history().value(0), QStringLiteral("mood"));
    // A run while hidden changes nothing.
    model.run();
    EXPECT_FALSE(model.searching());
}

TEST_F(SearchModel, AWindowWithAnOlderListingDropsNoRowsOfBoardsItDoesNotKnow)
{
    // The first window is configured before the board exists, so its own
    // listing has fewer boards than the workspace.
    ReferenceSearchModel older({}, searchServices());
    older.configure(*fixture.store, a);
    awaitRefresh(older);
    // Created after the older model was configured, and followed by a store refresh, so only the
    // newer model starts out with Delta in its listing.
    const BoardInfo later = fixture.createBoard(QStringLiteral("Delta"), project.id);
    fixture.store->refresh();
    auto document = openDocument(later);
    addNote(*document, QStringLiteral("the nautilus shell"));

    ReferenceSearchModel newer({}, searchServices());
    newer.configure(*fixture.store, later);
    newer.open(false, std::nullopt);
    awaitRefresh(newer);
    search(newer, QStringLiteral("nautilus"));
    ASSERT_EQ(newer.total(), 1);

    // The older window refreshes (an edit, a metadata change): the index
    // reconciles with its owner's listing, not with that window's boards.
    older.refresh();
    awaitRefresh(older);
    // Both models must share the very same index, otherwise the older one's refresh could not
    // touch the newer one's rows and the test would prove nothing.
    ASSERT_EQ(older.index(), newer.index()) << "one index per workspace";
    // Asks the index directly, past the newer model's scope and the hits it already holds, so that
    // rows lost in the older window's refresh would show.
    ReferenceQuery query;
    query.text = QStringLiteral("nautilus");
    EXPECT_EQ(newer.index()->search(query).total, 1) << "the newer board's rows stay";
    newer.refresh();
    awaitRefresh(newer);
    // The text differs from the last one, so setting it is a real change of query and not a
    // repeat.
    search(newer, QStringLiteral("nautilus shell"));
    EXPECT_EQ(newer.total(), 1);
}

TEST_F(SearchModel, TheIndexOpensOffTheMainThreadWhileSearchSaysItIsGettingReady)
{
    auto document = openDocument(a);
    addNote(*document, QStringLiteral("a heron in the reeds"));
    // An index that takes as long to open as the test wants.
    auto gate = std::make_shared<std::promise<void>>();
    // Shared, because the callback below is kept in a std::function, which needs a copyable
    // target, and because each call of it waits on the same gate.
    const std::shared_future<void> opened = gate->get_future().share();
    bool released = false;
    const auto release = [&] {
        // Setting a promise twice throws, and release() runs both in the test body and at scope
        // exit, so the flag lets only the first call through.
        if (!released)
            gate->set_value();
        released = true;
    };
    // Opens the gate when the scope ends, also after a failed ASSERT has left the test early, so
    // that no thread stays blocked in wait(). A unique_ptr calls its deleter only for a non-null
    // pointer, hence the dummy address, which is never dereferenced.
    const std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(reinterpret_cast<void*>(1), [&](void*) { release(); });
    ReferenceSearchServices services = searchServices();
    services.workspaceIndex = [opened](const QString& path) {
        opened.wait();
        return ReferenceIndexPool::workspaceIndex(path);
    };

    ReferenceSearchModel model({}, services);
    bool gettingReadyShown = false;
    // Latches the state, because preparing() is true only for a while and a later changed signal
    // must not wipe out what an earlier one showed.
    QObject::connect(&model, &ReferenceSearchModel::changed, [&] { gettingReadyShown = gettingReadyShown || model.preparing(); });
    model.configure(*fixture.store, a);
    EXPECT_TRUE(model.preparing()) << "configuring returns before the index has opened";
    EXPECT_FALSE(model.index());
    EXPECT_TRUE(gettingReadyShown);
    // Opened and typed while the gate is still shut. The model has to keep both until the index is
    // there, because the test does not repeat them after release().
    model.open(false, std::nullopt);
    model.setQueryText(QStringLiteral("heron"));
    EXPECT_TRUE(model.visible());
    EXPECT_FALSE(model.searching()) << "nothing waits for the index on the main thread";
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.preparing());

    ReferenceSearchView view(model, [](const ReferenceHit&) {});
    EXPECT_TRUE(view.findChild<QLabel*>() != nullptr);
    bool toldGettingReady = false;
    // The view itself is never shown, so isVisible() would be false for its labels. isVisibleTo()
    // tells whether a label would show along with the view.
    for (QLabel* label : view.findChildren<QLabel*>())
        toldGettingReady = toldGettingReady || (label->isVisibleTo(&view) && label->text().contains(QStringLiteral("Getting search ready")));
    EXPECT_TRUE(toldGettingReady) << "the panel says search is getting ready";

    // Once the index has opened, the folded refresh runs the typed search.
    bool searchedAfter = false;
    // Connected before the gate opens, so the one search that follows cannot slip by unseen.
    QObject::connect(&model, &ReferenceSearchModel::searched, [&] { searchedAfter = true; });
    release();
    ASSERT_TRUE(processEventsUntil([&] { return searchedAfter && !model.preparing() && !model.indexing(); }));
    ASSERT_TRUE(model.index());
    EXPECT_EQ(model.total(), 1);

    // A second window of the workspace gets the open index at once.
    ReferenceSearchModel second({}, services);
    second.configure(*fixture.store, b);
    // Checked straight after configure(), before the event loop gets a turn, so the index must
    // have been taken over within that call. Matching pointers show that no second index was
    // opened.
    EXPECT_FALSE(second.preparing());
    EXPECT_EQ(second.index(), model.index());
    awaitRefresh(second);
}

TEST_F(SearchModel, ARefreshPublishesHowManyBoardsItHasIndexed)
{
    ReferenceSearchModel model({}, searchServices());
    model.configure(*fixture.store, a);
    awaitRefresh(model);
    int listed = 0;
    int mostIndexed = 0;
    // The counts are sampled from the signals while indexing runs, and the highest values are
    // kept, because by the end of the wait the indexing state is over.
    QObject::connect(&model, &ReferenceSearchModel::changed, [&] {
        if (model.indexing()) {
            listed = std::max(listed, model.listedBoards());
            mostIndexed = std::max(mostIndexed, model.indexedBoards());
        }
    });
    model.refresh();
    awaitRefresh(model);
    // The constructor finds the Waiting Room in this same listing, so it counts here along with
    // the three boards.
    const int containers = static_cast<int>(fixture.store->referenceContainers().size());
    EXPECT_EQ(listed, containers);
    EXPECT_EQ(mostIndexed, containers);
}

// MARK: the window

class SearchWindow : public SearchFixture {
protected:
    void SetUp() override
    {
        WorkspaceWindowServices services = fixture.services();
        // The window opens boards through the test's registry, the one openDocument uses, so that
        // both work on the same open board.
        services.openDocument = [this](const BoardInfo& board) {
            return registry->open(BoardLocation {board.id, board.url, board.isInbox, board.title});
        };
        services.saveIfOpen = [this](const QUuid& id) { return registry->saveIfOpen(id); };
        services.search = searchServices();
        // The Waiting Room opens its board through the same registry as the
        // window, as in the application: two registries would race to make
        // the board's one working copy.
        InboxModel::Options inboxOptions;
        inboxOptions.registry = registry.get();
        new InboxModel(*fixture.store, inboxOptions, fixture.store.get());
        window = std::make_unique<WorkspaceWindow>(*fixture.store, QUuid::createUuid(), services);
        window->resize(1200, 800);
        window->show();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
        // existing window with its first board open.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The first window of a workspace restores into the Waiting Room.
        // A loaded machine can take a while to open the first board; the
        // limit only guards against a hang.
        ASSERT_TRUE(processEventsUntil([&] { return window->sessionRestored() && window->document() && !window->isBusy(); },
                                       std::chrono::seconds(30))) << (window->alert() ? window->alert()->message.toStdString() : std::string());
        awaitRefresh(window->referenceSearch());
    }

    // The window goes first, while the registry and store its services use still exist. Events it
    // left in the queue then get their turn before those are destroyed too.
    void TearDown() override
    {
        window.reset();
        QCoreApplication::processEvents();
    }

    void showBoard(const BoardInfo& board)
    {
        // The restore's own open may still land first; the latest open wins.
        const auto shown = [&] { return window->document() && window->document()->boardID() == board.id && !window->isBusy(); };
        // Tries up to three times. After each finished open it waits up to 200 ms for the board to
        // settle, and if the restore's open has replaced it in the meantime, the next round opens
        // it again.
        for (int attempt = 0; attempt < 3 && !shown(); ++attempt) {
            auto opened = window->open(board, true);
            ASSERT_TRUE(processEventsUntil([&] { return opened.isFinished(); }));
            processEventsUntil(shown, std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(window->document());
        ASSERT_EQ(window->document()->boardID(), board.id);
    }

    // Opens the panel, types `text` and waits for results.
    void findInWorkspace(const QString& text)
    {
        window->openReferenceSearch(false);
        ReferenceSearchModel& model = window->referenceSearch();
        ASSERT_TRUE(processEventsUntil([&] { return window->searchView() != nullptr; }));
        awaitRefresh(model);
        // Set after opening, because opening picks a scope from the active board and would replace
        // one chosen earlier.
        model.setScope(ReferenceScope::Workspace);
        search(model, text);
    }

    void reveal(const ReferenceHit& hit)
    {
        auto revealed = window->revealReference(hit);
        ASSERT_TRUE(processEventsUntil([&] { return revealed.isFinished(); }));
        // One more turn of the event loop for whatever the finished reveal has queued, such as
        // interface updates.
        QCoreApplication::processEvents();
    }

    QToolButton* returnButton() const
    {
        // A rebuilt pill's old buttons linger hidden until their deferred
        // deletion, so only a visible one counts.
        for (QToolButton* button : window->pill()->findChildren<QToolButton*>(QStringLiteral("pill.return"))) {
            if (button->isVisible())
                return button;
        }
        return nullptr;
    }

    std::unique_ptr<WorkspaceWindow> window;
};

TEST_F(SearchWindow, RevealOpensTheBoardSelectsTheElementAndReturnGoesBack)
{
    auto alpha = openDocument(a);
    auto bravo = openDocument(b);
    const QUuid kept = addNote(*alpha, QStringLiteral("first idea"));
    const QUuid dropped = addNote(*alpha, QStringLiteral("second idea"));
    const QUuid target = addNote(*bravo, QStringLiteral("the zeppelin sketch"));
    showBoard(a);
    CanvasDocument& start = *window->document();
    // A selection of two notes and an unusual camera give the way back something definite to
    // restore.
    start.setSelection({kept, dropped});
    const CanvasCamera camera {QPointF(420, -130), 0.5};
    start.setCamera(camera);

    findInWorkspace(QStringLiteral("zeppelin"));
    ReferenceSearchModel& model = window->referenceSearch();
    ASSERT_EQ(model.hits().size(), 1);
    reveal(model.hits().first());

    ASSERT_EQ(window->activeBoard()->id, b.id);
    EXPECT_EQ(window->document()->selection(), QSet<QUuid>{target});
    EXPECT_FALSE(model.visible()) << "the panel closes";
    EXPECT_FALSE(model.hasTask());
    EXPECT_FALSE(window->searchView());
    EXPECT_EQ(model.history().value(0), QStringLiteral("zeppelin"));
    ASSERT_TRUE(window->searchCheckpoint());
    EXPECT_EQ(window->searchCheckpoint()->board.id, a.id);
    // The pill comes back with the canvas once the panel has gone.
    ASSERT_TRUE(processEventsUntil([&] { return returnButton() != nullptr; })) << "the pill offers the way back";
    EXPECT_TRUE(window->expandedProjects().contains(project.id));

    // A second reveal keeps the first return point.
    addNote(*window->document(), QStringLiteral("zeppelin two"));
    findInWorkspace(QStringLiteral("zeppelin two"));
    ASSERT_FALSE(model.hits().isEmpty());
    reveal(model.hits().first());
    EXPECT_EQ(window->searchCheckpoint()->board.id, a.id);

    // An element deleted meanwhile is left out of the restored selection.
    alpha->setSelection({dropped});
    alpha->deleteSelection();
    QTest::mouseClick(returnButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !window->searchCheckpoint(); }));
    ASSERT_EQ(window->activeBoard()->id, a.id);
    EXPECT_EQ(window->document()->selection(), QSet<QUuid>{kept});
    EXPECT_EQ(window->document()->camera().position, camera.position);
    EXPECT_EQ(window->document()->camera().zoom, camera.zoom);
    EXPECT_FALSE(window->document()->metadataHighlight());
    EXPECT_TRUE(processEventsUntil([&] { return returnButton() == nullptr; }));
}

TEST_F(SearchWindow, AResultOnTheBoardShownKeepsItAndSetsTheReturnPoint)
{
    auto alpha = openDocument(a);
    const QUuid first = addNote(*alpha, QStringLiteral("lantern"));
    const QUuid other = addNote(*alpha, QStringLiteral("kite"));
    showBoard(a);
    // Selects the note that is not searched for, so the selection moves from kite to lantern on
    // the reveal and back to kite on the return, all on one board.
    window->document()->setSelection({other});
    findInWorkspace(QStringLiteral("lantern"));
    ASSERT_EQ(window->referenceSearch().hits().size(), 1);
    reveal(window->referenceSearch().hits().first());
    EXPECT_EQ(window->activeBoard()->id, a.id);
    EXPECT_EQ(window->document()->selection(), QSet<QUuid>{first});
    ASSERT_TRUE(window->searchCheckpoint());
    auto back = window->returnFromSearch();
    ASSERT_TRUE(processEventsUntil([&] { return back.isFinished() && !window->searchCheckpoint(); }));
    EXPECT_EQ(window->document()->selection(), QSet<QUuid>{other});
}

TEST_F(SearchWindow, AGoneBoardOrElementReportsItInThePanel)
{
    auto bravo = openDocument(b);
    const QUuid note = addNote(*bravo, QStringLiteral("vanishing act"));
    showBoard(b);
    // Closed so that the reveal starts with no active board and thus has no place to return to.
    window->closeActiveBoard();
    ASSERT_TRUE(processEventsUntil([&] { return !window->activeBoard() && !window->isBusy(); }));
    findInWorkspace(QStringLiteral("vanishing"));
    ReferenceSearchModel& model = window->referenceSearch();
    ASSERT_EQ(model.hits().size(), 1);
    // A copy, because the model may replace its hits in a later refresh, while this stale hit is
    // still needed below.
    const ReferenceHit hit = model.hits().first();

    // The element is gone: the board opens, the panel stays with the message.
    bravo->setSelection({note});
    bravo->deleteSelection();
    reveal(hit);
    ASSERT_TRUE(window->activeBoard());
    EXPECT_EQ(window->activeBoard()->title, b.title) << (window->alert() ? window->alert()->message.toStdString() : std::string());
    EXPECT_TRUE(model.visible());
    EXPECT_EQ(model.error(), ReferenceSearchModel::kItemUnavailable);
    EXPECT_FALSE(window->searchCheckpoint()) << "no board was open when the reveal began";
    awaitRefresh(model);
    EXPECT_EQ(model.error(), ReferenceSearchModel::kItemUnavailable) << "the refresh keeps the message";

    // The board is gone: nothing in the window changes.
    ReferenceHit elsewhere = hit;
    elsewhere.record.boardID = QUuid::createUuid();
    // Cleared so that the message checked below must come from the second reveal and not from the
    // first.
    model.setError(std::nullopt);
    reveal(elsewhere);
    EXPECT_EQ(window->activeBoard()->id, b.id);
    EXPECT_TRUE(model.visible());
    EXPECT_EQ(model.error(), ReferenceSearchModel::kItemUnavailable);
    awaitRefresh(model);
    model.setQueryText(QStringLiteral("vanish"));
    EXPECT_FALSE(model.error()) << "a new search ends the message";
}

TEST_F(SearchWindow, ThePanelIsDrivenByTheKeyboard)
{
    auto alpha = openDocument(a);
    auto charlie = openDocument(c);
    addNote(*alpha, QStringLiteral("orchid one"));
    const QUuid second = addNote(*charlie, QStringLiteral("orchid two, a longer note about the orchid greenhouse"));
    showBoard(a);
    window->referenceSearch().setScope(ReferenceScope::Workspace);
    window->openReferenceSearch(false);
    ASSERT_TRUE(processEventsUntil([&] { return window->searchView() != nullptr; }));
    ReferenceSearchView* view = window->searchView();
    ReferenceSearchModel& model = window->referenceSearch();
    awaitRefresh(model);
    // Set again, since opening the panel on Alpha picks a scope of its own and Charlie's note
    // would be missing from the results.
    model.setScope(ReferenceScope::Workspace);
    QTest::keyClicks(view->field(), QStringLiteral("orchid"));
    // The list follows the model's published hits on the next turn of the
    // event loop.
    ASSERT_TRUE(processEventsUntil([&] {
        return model.hits().size() == 2 && !model.searching() && view->results()->model()->rowCount() == 2;
    }));
    EXPECT_EQ(view->results()->model()->rowCount(), 2);

    // Saves a picture only if the variable names a folder, and checks nothing about it. The panel
    // is centred across the window: one of 600 in a shot of 1200 would start at 300.
    if (const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR"); !folder.isEmpty()) {
        // The window with the panel laid over it, as a sheet would be.
        QImage shot = window->grab().toImage();
        const QImage panel = view->grab().toImage();
        QPainter painter(&shot);
        painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
        painter.drawImage((shot.width() - panel.width()) / 2, 40, panel);
        painter.end();
        shot.save(folder + QStringLiteral("/search-panel.png"));
    }

    // Down moves to the second result; Return reveals it.
    const QString secondID = model.hits()[1].id();
    QTest::keyClick(view->field(), Qt::Key_Down);
    EXPECT_EQ(model.focusedID(), secondID);
    const QUuid expectedBoard = model.hits()[1].record.boardID;
    const QUuid expectedElement = model.hits()[1].record.elementID;
    QTest::keyClick(view->field(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !model.visible(); }));
    EXPECT_EQ(window->activeBoard()->id, expectedBoard);
    EXPECT_EQ(window->document()->selection(), QSet<QUuid>{expectedElement});
    // Whichever note ranks second, it must be the one on Charlie or lie on Alpha.
    EXPECT_TRUE(expectedElement == second || expectedBoard == a.id);

    // Escape closes the panel and keeps the query among the recent searches.
    window->openReferenceSearch(false);
    ASSERT_TRUE(processEventsUntil([&] { return window->searchView() != nullptr; }));
    // Sent to the view and not to its text field, so the panel itself has to handle Escape.
    QTest::keyClick(window->searchView(), Qt::Key_Escape);
    EXPECT_FALSE(model.visible());
    EXPECT_EQ(model.history().value(0), QStringLiteral("orchid"));
}

} // namespace
} // namespace quorvel::testing
