/*
 * Drives ReferenceSearchModel from saved notes to published hits and checks its signals, focus,
 * history and errors. Notes are written into a board's package first, then a model is configured
 * on the workspace and opened; until it is visible and has an index, run() does nothing. The
 * model, the stores that save the notes and the debounce share one manual clock, so work completes
 * only while a test advances that clock and processes events. Checks therefore follow a settle,
 * except where a test looks at the state in between on purpose.
 */
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "search_panel/reference_search_model.h"
#include "store/board_store.h"
#include "support/test_support.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>

#include <atomic>
#include <future>
#include <utility>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// One workspace folder with its store.
struct ModelWorkspace {
    // Trashing becomes a rename into a second temporary folder, under a random name so that two
    // items with the same file name cannot collide. The callback keeps this, so the object has to
    // stay at its address while the store lives.
    ModelWorkspace()
    {
        WorkspaceServices services;
        services.moveToTrash = [this](const QString& path) {
            return QDir().rename(path, trash.file(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        };
        store = WorkspaceStore::openFolder(folder.path(), services);
    }

    BoardInfo createBoard(const QString& name, std::optional<QUuid> project = std::nullopt)
    {
        auto future = store->createBoard(name, project);
        // The board is created asynchronously, so events are processed until the future finishes;
        // calling result() earlier would block the thread those events run on.
        EXPECT_TRUE(processEventsUntil([&] { return future.isFinished(); }));
        return future.result();
    }

    // Both folders are declared before the store, so the store is destroyed first, while its files
    // and the trash still exist.
    TempFolder folder;
    TempFolder trash;
    std::unique_ptr<WorkspaceStore> store;
};

// Real workspaces, a real registry of open boards and the workspaces' real
// search indexes in a private data folder; the debounce runs on a clock the
// test moves.
class SearchModelFixture : public ::testing::Test {
protected:
    // The settings file lies inside the private data folder, which is why dataHome is declared,
    // and so constructed, before defaults.
    SearchModelFixture()
        : defaults(dataHome.path() + QStringLiteral("/Model.conf"))
        , clock(std::make_shared<ManualClock>())
    {
        board = first.createBoard(QStringLiteral("Moodboard"));
    }

    ReferenceSearchServices services()
    {
        ReferenceSearchServices made;
        // Boards are read from their packages: no board is open, so no
        // metadata arrives to change the records under a test.
        made.openStores = [] { return QtFuture::makeReadyFuture(QHash<QUuid, std::shared_ptr<BoardStore>>{}); };
        made.workspaceIndex = [this](const QString& path) {
            // The set is looked up at the moment an index is opened, not when the services are
            // made. A test can thus break or mend a workspace under an existing model by changing
            // failingPaths; the text thrown here is what the model's error() is expected to show.
            if (failingPaths.contains(path))
                throw std::runtime_error("The search index file is damaged.");
            return ReferenceIndexPool::workspaceIndex(path);
        };
        made.defaults = &defaults;
        made.clock = clock;
        return made;
    }

    // Saves a note into the board's package, each beside the one before.
    QString add(const QString& text)
    {
        // The x position comes from the count before the append: notes start at 0, 260, 520 and so
        // on, and with a width of 200 they stay 60 apart. The whole list is committed again each
        // time, so earlier notes remain on the board.
        elements.append(CanvasElement(QPointF(elements.size() * 260.0, 0), QSizeF(200, 120), 0, CanvasElementKind::note(text)));
        BoardStore::Options options;
        options.clock = clock;
        auto store = BoardStore::open(board.url, options);
        store->commit(elements, ++serial, QUuid::createUuid());
        // The save has to come before the working copy is discarded: the index reads the package,
        // and a note that was only committed would not be found there.
        store->saveNow();
        store->discardWorkingCopy();
        // The same id that hit.id() gives for this note, so tests can compare it with results
        // directly.
        return ReferenceRecord::composeID(board.id, elements.last().id);
    }

    // Lets the model's work finish, moving the clock past every debounce.
    void settle(ReferenceSearchModel& model)
    {
        // Each poll moves the clock by 0.05, because a pending debounce would otherwise keep the
        // model from becoming idle however many events are processed.
        EXPECT_TRUE(processEventsUntil([&] {
            clock->advance(0.05);
            return model.idle();
        }));
    }

    // Returns a model that is configured but still hidden; a test has to open it before searches
    // run. Notes are added before this call so that the index finds them in the package.
    std::unique_ptr<ReferenceSearchModel> makeModel()
    {
        auto model = std::make_unique<ReferenceSearchModel>(nullptr, services());
        model->configure(*first.store, board);
        settle(*model);
        return model;
    }

    static QStringList ids(const QList<ReferenceHit>& hits)
    {
        QStringList list;
        for (const ReferenceHit& hit : hits)
            list.append(hit.id());
        return list;
    }

    ScopedDataHome dataHome;
    UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    ModelWorkspace first;
    BoardInfo board;
    QList<CanvasElement> elements;
    qint64 serial = 0;
    QSet<QString> failingPaths;
};

using SearchModelRuns = SearchModelFixture;

TEST_F(SearchModelRuns, NothingHappensWhileHiddenOrWithoutAnIndex)
{
    // Visible but never configured, so it has no index; the second model below has an index but is
    // hidden. Either lack alone must stop run().
    ReferenceSearchModel unbound(nullptr, services());
    unbound.setVisible(true);
    unbound.run();
    EXPECT_FALSE(unbound.searching());
    EXPECT_FALSE(unbound.hasTask());

    auto model = makeModel();
    model->run();
    EXPECT_FALSE(model->searching()) << "hidden";
}

TEST_F(SearchModelRuns, ABurstOfRunsAsksTheIndexOnceWithTheLastQuery)
{
    add(QStringLiteral("walnut chair"));
    add(QStringLiteral("walnut table"));
    auto model = makeModel();
    model->open(false, std::nullopt);
    settle(*model);
    QSignalSpy started(model.get(), &ReferenceSearchModel::searchStarted);
    QSignalSpy searched(model.get(), &ReferenceSearchModel::searched);
    ReferenceQuery query = model->query();
    // With the semantic pass on, free words can publish twice; switching it off makes exactly one
    // publication the right count.
    query.semantic = false;
    for (const QString& text : {QStringLiteral("wal"), QStringLiteral("walnut"), QStringLiteral("walnut chair")}) {
        query.text = text;
        model->setQuery(query);
        // Three steps of 0.01 add up to 0.03, less than the 0.05 that ends the wait in the next
        // test, so no search may have started yet.
        clock->advance(0.01);
    }
    EXPECT_EQ(started.count(), 0) << "still within the wait";
    settle(*model);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(searched.count(), 1);
    // Both notes contain "walnut" but only one contains "chair", so a total of 1 shows that the
    // last text was searched and not an earlier one.
    EXPECT_EQ(model->total(), 1);
}

// The first page of a keystroke: an idle index answers it as the wait
// ends, on the typing thread; a busy one hands it over once its work is
// done, and typing never waits for that work.
TEST_F(SearchModelRuns, TheFirstPageComesAsTheWaitEndsOrAfterTheIndexsWork)
{
    add(QStringLiteral("walnut chair"));
    const QString copper = add(QStringLiteral("copper lamp"));
    auto model = makeModel();
    model->open(false, std::nullopt);
    settle(*model);
    QSignalSpy searched(model.get(), &ReferenceSearchModel::searched);
    ReferenceQuery query = model->query();
    query.semantic = false;
    query.text = QStringLiteral("walnut");
    model->setQuery(query);
    // No events are processed between this step and the checks, so the result has to be published
    // from within advance() itself.
    clock->advance(0.05);
    EXPECT_EQ(searched.count(), 1) << "an idle index answers at once";
    EXPECT_EQ(model->total(), 1);
    EXPECT_FALSE(model->searching());
    settle(*model);

    // Work the index is doing holds it until the test lets go.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Let go on every way out, so a failed check leaves no thread held.
    bool let = false;
    // A promise accepts its value only once and throws on a second attempt; the flag lets both the
    // test body and the scope guard call this.
    const auto letGo = [&] {
        if (!std::exchange(let, true))
            release.set_value();
    };
    const auto onExit = qScopeGuard(letGo);
    std::atomic<bool> holding = false;
    QFuture<ReconcileReport> held = model->index()->refreshThen([&holding, released] {
        holding = true;
        released.wait();
    });
    // The query may only be typed once the index is inside the callback; otherwise it could be
    // answered before the index is busy.
    ASSERT_TRUE(processEventsUntil([&] { return holding.load(); }));
    searched.clear();
    query.text = QStringLiteral("copper");
    model->setQuery(query);
    clock->advance(0.05);
    EXPECT_EQ(searched.count(), 0) << "the query waits behind the index's work, not the typing";
    EXPECT_TRUE(model->searching());
    letGo();
    // The clock is not moved here: the debounce has already ended, and only the index's own work
    // still holds the result back.
    ASSERT_TRUE(processEventsUntil([&] { return searched.count() == 1; }));
    EXPECT_EQ(model->total(), 1);
    EXPECT_EQ(ids(model->hits()), QStringList {copper});
    EXPECT_TRUE(processEventsUntil([&] { return held.isFinished(); }));
    settle(*model);
}

TEST_F(SearchModelRuns, ARunOverTakenByAnotherWorkspacePublishesNothing)
{
    add(QStringLiteral("walnut chair"));
    ModelWorkspace second;
    auto model = makeModel();
    model->open(false, std::nullopt);
    settle(*model);
    QSignalSpy searched(model.get(), &ReferenceSearchModel::searched);
    // No settle between the new text and the new workspace: the search for "walnut" is still
    // waiting when the model is pointed elsewhere.
    model->setQueryText(QStringLiteral("walnut"));
    model->configure(*second.store, std::nullopt);
    settle(*model);
    for (const QString& id : ids(model->hits()))
        EXPECT_FALSE(id.startsWith(board.id.toString(QUuid::WithoutBraces).toUpper())) << "a hit of the other workspace";
    // The second workspace has no boards, so a total above zero could only come from the search
    // that was overtaken.
    EXPECT_EQ(model->total(), 0);
}

TEST_F(SearchModelRuns, FocusStaysOnTheSameSearchAndMovesWithinTheResults)
{
    for (int i = 0; i < 4; ++i)
        add(QStringLiteral("poster %1").arg(i));
    auto model = makeModel();
    model->open(false, std::nullopt);
    ReferenceQuery query = model->query();
    query.text = QStringLiteral("poster");
    query.semantic = false;
    query.sort = ReferenceSort::Oldest;
    model->setQuery(query);
    settle(*model);
    const QStringList order = ids(model->hits());
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(model->focusedID(), order[0]);

    struct Case {
        const char* name;
        int delta;
        int expected;
    };
    // The moves build on one another and stop at the ends: from 0, -1 stays at 0, +1 gives 1, +5
    // would give 6 but stops at 3, and -2 gives 1. The checks after the loop rely on the focus
    // resting at 1.
    const Case cases[] = {{"up on the first", -1, 0}, {"down", 1, 1}, {"far down", 5, 3}, {"up", -2, 1}};
    for (const Case& test : cases) {
        model->move(test.delta);
        EXPECT_EQ(model->focusedID(), order[test.expected]) << test.name;
    }
    model->refresh();
    settle(*model);
    EXPECT_EQ(model->focusedID(), order[1]) << "the same search again keeps the focus";
    EXPECT_EQ(model->selected()->id(), order[1]);
    model->setScope(ReferenceScope::Workspace);
    settle(*model);
    EXPECT_EQ(model->focusedID(), ids(model->hits()).value(0)) << "another board set starts at the first";

    model->setQueryText(QStringLiteral("nothing like it"));
    settle(*model);
    EXPECT_FALSE(model->focusedID().has_value());
    EXPECT_FALSE(model->selected().has_value());
    // Moving in an empty list must leave the focus unset rather than produce an index into no
    // results.
    model->move(1);
    EXPECT_FALSE(model->focusedID().has_value());
}

// MARK: related searches

TEST_F(SearchModelRuns, ARelatedSearchCountsItsHitsAndHidingOneKeepsTheFocus)
{
    const QString seed = add(QStringLiteral("lighthouse harbour at night"));
    add(QStringLiteral("lighthouse harbour in fog"));
    add(QStringLiteral("harbour lighthouse keeper"));
    add(QStringLiteral("harbour lighthouse postcard"));
    auto model = makeModel();
    // Opening with an element id starts a related search; the seed is then the record id composed
    // of board and element, not the bare element id.
    model->open(false, elements.first().id);
    settle(*model);
    EXPECT_EQ(model->seed(), seed);
    ASSERT_GE(model->hits().size(), 3);
    EXPECT_EQ(model->total(), model->hits().size());
    EXPECT_EQ(model->pending(), 0);
    EXPECT_TRUE(model->kindCounts().isEmpty());
    EXPECT_FALSE(model->correction().has_value());
    EXPECT_TRUE(model->semanticAvailable());

    // Focus goes to the second hit and the last one is hidden. With at least three hits these
    // differ, so the focused result is still there to keep the focus.
    model->move(1);
    const QString focused = *model->focusedID();
    const ReferenceHit hidden = model->hits().last();
    ASSERT_NE(hidden.id(), focused);
    model->dismiss(hidden);
    settle(*model);
    EXPECT_FALSE(ids(model->hits()).contains(hidden.id()));
    EXPECT_EQ(model->focusedID(), focused);

    // Following a result seeds a search of its own in the same scope.
    const ReferenceHit next = model->hits().first();
    const ReferenceScope scope = model->scope();
    model->findRelated(next);
    settle(*model);
    EXPECT_EQ(model->seed(), next.id());
    EXPECT_EQ(model->seedTitle(), next.record.title);
    EXPECT_EQ(model->mode(), RelationshipMode::All);
    EXPECT_EQ(model->scope(), scope);
    EXPECT_FALSE(ids(model->hits()).contains(next.id()));

    // Without configure() or a seed, dismissing has no related search to apply to and must return
    // without reporting an error.
    ReferenceSearchModel plain(nullptr, services());
    plain.dismiss(hidden);
    EXPECT_FALSE(plain.error().has_value()) << "without a seed nothing happens";
}

// MARK: enrichment and the semantic pass

TEST_F(SearchModelRuns, OneEnrichmentAtATimeAndItsFeaturesRunTheSearchAgain)
{
    add(QStringLiteral("Street photographs of Paris"));
    add(QStringLiteral("A walnut lounge chair with leather cushions"));
    auto model = makeModel();
    // The spies are attached before the model opens, so the first enrichment and the searches
    // around it are counted.
    QSignalSpy enriched(model.get(), &ReferenceSearchModel::enriched);
    QSignalSpy started(model.get(), &ReferenceSearchModel::searchStarted);
    model->open(false, std::nullopt);
    model->setQueryText(QStringLiteral("walnut"));
    settle(*model);
    ASSERT_EQ(enriched.count(), 1);
    // The signal's first argument is the number of records analysed, here both notes in one
    // enrichment.
    EXPECT_EQ(enriched.first().first().toInt(), 2);
    EXPECT_GE(started.count(), 2) << "the stored features ran the search again";
    EXPECT_TRUE(model->semanticAvailable());

    // Nothing left to analyse: later runs start no enrichment.
    model->setQueryText(QStringLiteral("walnut chair"));
    settle(*model);
    EXPECT_EQ(enriched.count(), 1);
}

TEST_F(SearchModelRuns, TheSemanticPassFollowsFreeWordsButNotAQuotedPhrase)
{
    const QString photos = add(QStringLiteral("Street photographs of Paris"));
    add(QStringLiteral("A walnut lounge chair with leather cushions"));
    auto model = makeModel();
    model->open(false, std::nullopt);
    // Lets the enrichment and the search it triggers finish first; their extra publications would
    // otherwise be counted in the cases below.
    model->setQueryText(QStringLiteral("warmup"));
    settle(*model);
    ASSERT_TRUE(model->semanticAvailable());

    struct Case {
        const char* name;
        QString text;
        int publications;
        bool photosFound;
    };
    // Two publications mean a text pass followed by a semantic pass. The note says "photographs",
    // so "photographic" finds it only through the second. One quoted phrase is enough to drop that
    // pass, even beside a free word and although "Street" is in the note.
    const Case cases[] = {
        {"a free word", QStringLiteral("photographic"), 2, true},
        {"a quoted phrase", QStringLiteral("\"photographic\""), 1, false},
        {"a phrase and free words", QStringLiteral("photographic \"street\""), 1, false},
    };
    for (const Case& test : cases) {
        QSignalSpy searched(model.get(), &ReferenceSearchModel::searched);
        model->setQueryText(test.text);
        settle(*model);
        EXPECT_EQ(searched.count(), test.publications) << test.name;
        EXPECT_EQ(ids(model->hits()).contains(photos), test.photosFound) << test.name;
    }
}

// MARK: a workspace whose index cannot open

TEST_F(SearchModelRuns, AnIndexThatCannotOpenLeavesNothingOfTheWorkspaceBefore)
{
    add(QStringLiteral("walnut chair"));
    auto model = makeModel();
    model->open(false, std::nullopt);
    model->setQueryText(QStringLiteral("walnut"));
    settle(*model);
    // Puts "walnut" into this workspace's history, so the empty history after the switch shows
    // that it was cleared and not merely never filled.
    model->remember();
    ASSERT_EQ(model->total(), 1);
    ASSERT_EQ(model->history(), QStringList{QStringLiteral("walnut")});

    ModelWorkspace broken;
    // Marked as failing before configure(), which is when the index is first asked for.
    failingPaths.insert(broken.store->workspaceURL());
    model->configure(*broken.store, std::nullopt);
    settle(*model);
    EXPECT_EQ(model->error(), QStringLiteral("The search index file is damaged."));
    EXPECT_FALSE(model->index());
    EXPECT_TRUE(model->hits().isEmpty());
    EXPECT_EQ(model->total(), 0);
    EXPECT_TRUE(model->history().isEmpty());

    model->run();
    EXPECT_FALSE(model->searching()) << "no index, no run";
    model->setQueryText(QStringLiteral("table"));
    model->remember();
    EXPECT_FALSE(defaults.array(ReferenceSearchModel::historyKey(broken.store->workspaceURL())).has_value())
        << "nothing is written under the workspace whose index failed";

    // The folder mended, the same workspace configures again.
    failingPaths.clear();
    // The workspace is the one already configured, so configure() must not treat it as unchanged
    // while its index is absent.
    model->configure(*broken.store, std::nullopt);
    settle(*model);
    EXPECT_TRUE(model->index());
    EXPECT_FALSE(model->error().has_value());
}

TEST_F(SearchModelRuns, RetryOpensAnIndexThatFailedToOpen)
{
    ModelWorkspace broken;
    failingPaths.insert(broken.store->workspaceURL());
    auto model = std::make_unique<ReferenceSearchModel>(nullptr, services());
    model->configure(*broken.store, std::nullopt);
    settle(*model);
    ASSERT_EQ(model->error(), QStringLiteral("The search index file is damaged."));

    // The path is still in failingPaths, so this retry asks for the index again and fails with the
    // same text; the error must remain and not be cleared by the attempt.
    model->retry();
    settle(*model);
    EXPECT_FALSE(model->index()) << "still damaged";
    EXPECT_EQ(model->error(), QStringLiteral("The search index file is damaged."));

    failingPaths.clear();
    model->retry();
    settle(*model);
    EXPECT_TRUE(model->index()) << "Retry alone opens the mended index";
    EXPECT_FALSE(model->error().has_value());
}

} // namespace
