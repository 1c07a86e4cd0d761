// The search panel shows the Waiting Room's items where the Waiting Room
// shows them: while the start finishes a filing (or an undo) that was cut
// off, the item being moved is found on its board only, never also in the
// Waiting Room; afterwards the panel lists what the Waiting Room lists.
#include "inbox/held_filing_fixture.h"
#include "platform/clock.h"
#include "search_panel/reference_search_model.h"

namespace quorvel::testing {
namespace {

class SearchPanelHeldItems : public HeldFilingFixture {
protected:
    SearchPanelHeldItems()
        : searchClock(std::make_shared<ManualClock>())
    {
        ReferenceSearchServices services;
        services.openStores = [this] { return registry->referenceStores(); };
        services.workspaceIndex = [](const QString& path) { return ReferenceIndexPool::workspaceIndex(path); };
        services.defaults = &defaults;
        services.clock = searchClock;
        search = std::make_unique<ReferenceSearchModel>(nullptr, services);
        search->configure(*store, destination);
        search->setScope(ReferenceScope::Workspace);
        search->setVisible(true);
    }

    ~SearchPanelHeldItems() override
    {
        if (search)
            settle();
        search.reset();
    }

    // Lets the panel bring its index up to date and search (every board,
    // no text: everything).
    void searchEverything()
    {
        search->refresh();
        settle();
    }

    void settle()
    {
        EXPECT_TRUE(processEventsUntil([&] {
            searchClock->advance(0.05);
            return search->idle();
        }));
    }

    // The results on one board, as reference ids.
    QSet<QString> found(const BoardInfo& board) const
    {
        QSet<QString> ids;
        for (const ReferenceHit& hit : search->hits()) {
            if (hit.record.boardID == board.id)
                ids.insert(hit.id());
        }
        return ids;
    }

    // No item in two places: the held original is not found, its copy is,
    // and the Waiting Room's results are what the Waiting Room shows.
    void expectFoundWhereShown(const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_FALSE(found(inbox).contains(reference(inbox, moved))) << "the item being moved is found in the Waiting Room";
        EXPECT_EQ(found(inbox), shownInWaitingRoom());
        EXPECT_TRUE(found(destination).contains(reference(destination, copy)));
        EXPECT_EQ(search->total(), int(search->hits().size()));
        EXPECT_EQ(search->kindCounts().value(QStringLiteral("image")), int(search->hits().size()));
    }

    std::shared_ptr<ManualClock> searchClock;
    std::unique_ptr<ReferenceSearchModel> search;
};

TEST_F(SearchPanelHeldItems, TheItemOfAFilingBeingFinishedIsFoundOnItsBoardOnly)
{
    interruptFiling();
    // The Waiting Room has loaded; its start has not finished the filing.
    awaitResult(model->load());
    ASSERT_TRUE(model->held().contains(moved));
    searchEverything();
    expectFoundWhereShown("before the start");

    duringRecovery = [this] {
        searchEverything();
        expectFoundWhereShown("while the start finishes the filing");
    };
    startAndFinish();
    EXPECT_EQ(recoverySamples, 1);
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_TRUE(model->held().isEmpty());

    // The panel follows the end of the recovery by itself.
    settle();
    expectFoundWhereShown("after the start");
    EXPECT_EQ(found(inbox).size(), 2);
}

// A recovery that fails because the copy was changed on its board keeps the
// original held back: the panel keeps finding the item on its board only.
TEST_F(SearchPanelHeldItems, AFailedRecoveryKeepsTheItemOnItsBoardOnly)
{
    interruptFiling();
    QList<CanvasElement> board = elementsOf(destination);
    for (CanvasElement& element : board) {
        if (element.id == copy)
            element.position += QPointF(40, 40);
    }
    commitAsAnotherWriter(destination, board);
    startAndFinish();
    ASSERT_TRUE(model->error().has_value());
    ASSERT_TRUE(model->held().contains(moved));

    searchEverything();
    expectFoundWhereShown("after the failed start");
    EXPECT_EQ(found(inbox).size(), 2);
}

// The start finishes an undo that was cut off: the item goes back to the
// Waiting Room and off its board, and the panel follows without being asked.
TEST_F(SearchPanelHeldItems, AnUndoFinishedByTheStartIsFollowedWithoutAsking)
{
    interruptUndo();
    awaitResult(model->load());
    ASSERT_TRUE(model->held().contains(moved));
    searchEverything();
    EXPECT_FALSE(found(inbox).contains(reference(inbox, moved)));
    EXPECT_TRUE(found(destination).contains(reference(destination, copy)));

    startAndFinish();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_TRUE(model->held().isEmpty());
    settle();
    EXPECT_EQ(found(inbox), shownInWaitingRoom());
    EXPECT_TRUE(found(inbox).contains(reference(inbox, moved))) << "the item is back in the Waiting Room";
    EXPECT_FALSE(found(destination).contains(reference(destination, copy))) << "the item is still found on its board";
}

} // namespace
} // namespace quorvel::testing
