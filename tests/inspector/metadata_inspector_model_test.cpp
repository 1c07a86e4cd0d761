/*
 * Drives MetadataInspectorModel over two real boards and checks what it shows when loads and
 * actions overlap, fail or finish after a switch of board. SetUp commits the images and waits for
 * their metadata, then a test starts loads or actions and waits on the futures they return. The
 * overlaps are made repeatable by HeldStore, which blocks one store's executor: work queued behind
 * it waits while the other board can still be read. A hold has to be released before the test
 * waits for the work behind it.
 */
#include "inspector_test_support.h"

#include "inspector/metadata_inspector_model.h"
#include "platform/uuid_text.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Keeps the order of the items, so comparing the result checks order as well as content.
QList<QUuid> modelItemIDs(const std::vector<MetadataItem>& items)
{
    QList<QUuid> ids;
    for (const MetadataItem& item : items)
        ids.push_back(item.id);
    return ids;
}

class MetadataInspectorModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The boards are held by unique_ptr, so adding the second does not move the first and both
        // pointers stay valid.
        first = &boards.add(QStringLiteral("First"));
        second = &boards.add(QStringLiteral("Second"));
        firstImages = { pngElement(pngBytes(qRgb(255, 0, 0)), { 8, 6 }), pngElement(pngBytes(qRgb(0, 0, 255)), { 8, 6 }, { 300, 0 }) };
        secondImages = { pngElement(pngBytes(qRgb(0, 255, 0)), { 8, 6 }) };
        boards.commit(*first, firstImages);
        boards.commit(*second, secondImages);
    }

    // The ids are random, so the order of creation says nothing about the order shown; sorting by
    // text gives the expected one.
    QList<QUuid> sortedIDs(const QList<CanvasElement>& elements)
    {
        QList<QUuid> ids;
        for (const CanvasElement& element : elements)
            ids.push_back(element.id);
        std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return uuidText(a) < uuidText(b); });
        return ids;
    }

    // Declared before `model`, whose lookup points into it, so it is built first and destroyed
    // last.
    InspectorBoards boards;
    InspectorBoards::Board* first = nullptr;
    InspectorBoards::Board* second = nullptr;
    QList<CanvasElement> firstImages;
    QList<CanvasElement> secondImages;
    // Made before SetUp adds any board; this works because the lookup searches the list anew at
    // each call.
    MetadataInspectorModel model { boards.lookup() };
};

} // namespace

TEST_F(MetadataInspectorModelTest, LoadShowsTheBoardsItemsInIdOrder)
{
    ASSERT_TRUE(finished(model.load(first->id)));
    EXPECT_EQ(modelItemIDs(model.items()), sortedIDs(firstImages));
    EXPECT_EQ(model.boardID(), std::optional(first->id));
    EXPECT_FALSE(model.error());
    const MetadataItem& item = model.items().front();
    ASSERT_FALSE(item.records.empty());
    EXPECT_EQ(item.records.front().state, MetadataJobState::Succeeded) << "the engine produced the metadata";

    // No board afterwards: everything empties.
    ASSERT_TRUE(finished(model.load(std::nullopt)));
    EXPECT_TRUE(model.items().empty());
    EXPECT_FALSE(model.boardID());
    EXPECT_FALSE(model.error());
}

TEST_F(MetadataInspectorModelTest, OnlyTheLatestOfTwoQuickLoadsPublishes)
{
    // Nothing waits between the two calls, so the second load is already the current one when the
    // first could publish. The outdated future must still finish.
    const QFuture<void> a = model.load(first->id);
    const QFuture<void> b = model.load(second->id);
    ASSERT_TRUE(finished(a));
    ASSERT_TRUE(finished(b));
    EXPECT_EQ(modelItemIDs(model.items()), sortedIDs(secondImages));
    EXPECT_EQ(model.boardID(), std::optional(second->id));
}

TEST_F(MetadataInspectorModelTest, ABoardThatIsNotOpenShowsNothingAndKeepsItsError)
{
    ASSERT_TRUE(finished(model.load(first->id)));
    // A random id that no board has, so the lookup returns null.
    const QUuid closed = QUuid::createUuid();
    ASSERT_TRUE(finished(model.load(closed)));
    EXPECT_TRUE(model.items().empty());
    // Set after the switch to the closed id, so the next load is a repeat of the same board and
    // must not clear it.
    model.setError(QStringLiteral("earlier failure"));
    ASSERT_TRUE(finished(model.load(closed)));
    EXPECT_EQ(model.error(), std::optional(QStringLiteral("earlier failure"))) << "same board: the error stays";
}

TEST_F(MetadataInspectorModelTest, ActionsWithoutABoardOrWhileBusyAreDropped)
{
    struct Case {
        const char* name;
        bool loadBoard;
        bool busyFirst;
    };
    const Case cases[] = { { "no board", false, false }, { "busy", true, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A model for each case, so that no board or busy state carries over.
        MetadataInspectorModel local(boards.lookup());
        if (c.loadBoard) {
            ASSERT_TRUE(finished(local.load(first->id)));
        }
        std::optional<QFuture<void>> running;
        std::unique_ptr<HeldStore> hold;
        if (c.busyFirst) {
            // Held before the action is started; otherwise it could end before the second action
            // is tried, and nothing would be dropped.
            hold = std::make_unique<HeldStore>(first->store);
            running = local.action({ firstImages[0].id }, std::nullopt, QStringLiteral("resume"));
            EXPECT_TRUE(local.busy());
        }
        int busyChanges = 0;
        // Connected after the first action has begun, so its own change to busy is not counted.
        QObject::connect(&local, &MetadataInspectorModel::busyChanged, [&] { ++busyChanges; });
        const QFuture<void> dropped = local.action({ firstImages[0].id }, std::nullopt, QStringLiteral("cancel"));
        // A dropped action hands back a future that is already finished, so a caller waiting on it
        // does not hang.
        EXPECT_TRUE(dropped.isFinished()) << "nothing was started";
        EXPECT_EQ(busyChanges, 0);
        EXPECT_FALSE(local.error());
        if (hold) {
            // Without the release the wait below would run into its time limit of 30 seconds.
            hold->release();
            ASSERT_TRUE(finished(*running));
            EXPECT_FALSE(local.busy());
        } else {
            EXPECT_FALSE(local.busy());
        }
    }
}

TEST_F(MetadataInspectorModelTest, SelectedItemsFollowIdTextOrderAndSkipUnknownIds)
{
    ASSERT_TRUE(finished(model.load(first->id)));
    // A set has no useful order, so the sorted result must come from the model. The random id in
    // the middle matches no item and is left out.
    QSet<QUuid> selection { firstImages[1].id, QUuid::createUuid(), firstImages[0].id };
    EXPECT_EQ(modelItemIDs(model.selectedItems(selection)), sortedIDs(firstImages));
    EXPECT_TRUE(model.selectedItems({}).empty());
}

TEST_F(MetadataInspectorModelTest, ARepeatedIdKeepsTheLaterItem)
{
    MetadataItem earlier;
    earlier.id = QUuid::createUuid();
    earlier.title = QStringLiteral("earlier");
    MetadataItem later = earlier;
    later.title = QStringLiteral("later");
    // Set directly, without a board: the selection works on whatever items the model holds.
    model.setItems({ earlier, later });
    ASSERT_EQ(model.selectedItems({ earlier.id }).size(), 1u);
    EXPECT_EQ(model.selectedItems({ earlier.id }).front().title, QStringLiteral("later"));
}

TEST_F(MetadataInspectorModelTest, AnActionFinishingAfterABoardSwitchLeavesTheNewBoardAlone)
{
    ASSERT_TRUE(finished(model.load(first->id)));
    // Blocks the first store only, so the second board loads freely while the action waits. Its
    // destructor releases it if an assertion ends the test early.
    HeldStore hold(first->store);
    const QFuture<void> action = model.action({ firstImages[0].id }, std::nullopt, QStringLiteral("resume"));
    ASSERT_TRUE(model.busy());
    ASSERT_TRUE(finished(model.load(second->id)));
    hold.release();
    ASSERT_TRUE(finished(action));
    // The busy state must clear although the action's board is no longer shown, or later actions
    // would be dropped.
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.boardID(), std::optional(second->id));
    EXPECT_EQ(modelItemIDs(model.items()), sortedIDs(secondImages)) << "the first board's items never came back";
}

TEST_F(MetadataInspectorModelTest, ALateWorkerErrorReadOfTheOldBoardIsDropped)
{
    const QFuture<void> late = model.load(first->id);
    // The items read is queued first; the worker-error read will queue
    // behind this hold.
    HeldStore hold(first->store);
    // Items appearing means the first read has passed, so what is left of this load is queued
    // behind the hold.
    ASSERT_TRUE(processEventsUntil([&] { return !model.items().empty(); }));
    ASSERT_TRUE(finished(model.load(second->id)));
    model.setError(QStringLiteral("shown for the second board"));
    hold.release();
    // The overtaken load still has to finish; it just may not touch the error or the items.
    ASSERT_TRUE(finished(late));
    EXPECT_EQ(model.error(), std::optional(QStringLiteral("shown for the second board")));
    EXPECT_EQ(modelItemIDs(model.items()), sortedIDs(secondImages));
}

TEST_F(MetadataInspectorModelTest, AnActionFailingAfterABoardSwitchWritesNoErrorIntoTheNewBoard)
{
    ASSERT_TRUE(finished(model.load(first->id)));
    // The order of queueing matters: the hold, then the discard, then the action. The model can
    // thus change boards before the action gets to fail.
    HeldStore hold(first->store);
    // Queued before the action: the first board's working copy goes away,
    // so the action fails once the hold is released.
    const QFuture<int> gone = first->store->run([](BoardStore& s) {
        s.discardWorkingCopy();
        return 0;
    });
    const QFuture<void> action = model.action({ firstImages[0].id }, std::nullopt, QStringLiteral("resume"));
    ASSERT_TRUE(model.busy());
    ASSERT_TRUE(finished(model.load(second->id)));
    hold.release();
    ASSERT_TRUE(finished(action));
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.boardID(), std::optional(second->id));
    EXPECT_FALSE(model.error()) << "the first board's failure is not the second board's";

    // On the board it belongs to, the same failure is shown.
    MetadataInspectorModel local(boards.lookup());
    // Uses the second board, because the first one's working copy is already gone.
    ASSERT_TRUE(finished(local.load(second->id)));
    const QFuture<int> alsoGone = second->store->run([](BoardStore& s) {
        s.discardWorkingCopy();
        return 0;
    });
    // No hold is needed here: the discard was queued on the same executor before the action, so
    // the action meets the missing copy.
    ASSERT_TRUE(finished(local.action({ secondImages[0].id }, std::nullopt, QStringLiteral("resume"))));
    EXPECT_TRUE(local.error());
}

// While nothing shows the items, the announcements of the shown board read
// nothing; the next look reads what changed meanwhile and shows what a fresh
// load shows. Another board is still read at once.
TEST_F(MetadataInspectorModelTest, WhileNothingShowsTheItemsTheShownBoardIsReadAtTheNextLook)
{
    ASSERT_TRUE(finished(model.load(first->id)));
    // A copy, to show that the announcement below changes nothing in the items.
    const std::vector<MetadataItem> before = model.items();
    model.setWanted(false);

    QList<CanvasElement> grown = firstImages;
    grown.append(pngElement(pngBytes(qRgb(0, 128, 128)), { 8, 6 }, { 600, 0 }));
    boards.commit(*first, grown);
    int published = 0;
    // Connected after the first load, so the count covers only what is published from here on.
    QObject::connect(&model, &MetadataInspectorModel::itemsChanged, [&] { ++published; });
    // The load finishes although it publishes nothing; the added image is picked up later.
    ASSERT_TRUE(finished(model.load(first->id)));
    EXPECT_EQ(published, 0);
    EXPECT_EQ(model.items(), before);

    // This alone must start the postponed read, as the test calls no further load on `model`
    // before checking it.
    model.setWanted(true);
    MetadataInspectorModel fresh { boards.lookup() };
    ASSERT_TRUE(finished(fresh.load(first->id)));
    // setWanted returns no future to wait on, so the signal count tells when the new items have
    // arrived.
    ASSERT_TRUE(processEventsUntil([&] { return published > 0; }));
    EXPECT_EQ(modelItemIDs(model.items()), sortedIDs(grown));
    EXPECT_EQ(model.items(), fresh.items());

    model.setWanted(false);
    ASSERT_TRUE(finished(model.load(second->id)));
    EXPECT_EQ(modelItemIDs(model.items()), sortedIDs(secondImages));
}
