/*
 * Exercises undo and redo on a board of three notes, including changes that arrive from other
 * windows. An edit is bracketed by checkpoint() and finishCheckpoint() and becomes one step
 * holding the elements it touched; undo and redo move steps between two stacks.
 * applySharedElements() adds no step: it drops an open edit and prunes removed elements from the
 * steps already stored. The stacking index for new elements is recomputed at certain moments only,
 * which the nextZ() checks pin down.
 */
#include "canvas_document_support.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

class CanvasDocumentHistory : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the harness and the three notes must come
    // before the document built from them. Destruction runs the other way, and the harness
    // outlives the document.
    DocumentHarness harness;
    CanvasElement a = note(QStringLiteral("A"), 0, 1);
    CanvasElement b = note(QStringLiteral("B"), 200, 2);
    CanvasElement c = note(QStringLiteral("C"), 400, 3);
    std::unique_ptr<CanvasDocument> document = harness.attachedDocument({ a, b, c });
};

TEST_F(CanvasDocumentHistory, UndoAndRedoRestoreSnapshotsAndOrder)
{
    // One step that changes A, removes B, adds D and reorders the rest.
    CanvasElement changedA = a;
    changedA.position = QPointF(50, 60);
    CanvasElement d = note(QStringLiteral("D"), 600, 4);
    // The new order matters too: lists are compared element by element, so restoring the right
    // contents in the wrong order would fail.
    const QList<CanvasElement> after { c, d, changedA };
    edit(*document, after);

    document->undo();
    EXPECT_EQ(document->elements(), (QList<CanvasElement> { a, b, c }));
    document->redo();
    EXPECT_EQ(document->elements(), after);
    document->undo();
    EXPECT_EQ(document->elements(), (QList<CanvasElement> { a, b, c }));
    EXPECT_FALSE(document->canUndo());
    EXPECT_TRUE(document->canRedo());
}

TEST_F(CanvasDocumentHistory, NewStepClearsRedoAndAnEmptyEditLeavesTheStacks)
{
    edit(*document, moved(document->elements(), 0, 10));
    edit(*document, moved(document->elements(), 0, 20));
    edit(*document, moved(document->elements(), 0, 30));
    document->undo();
    document->undo();
    ASSERT_TRUE(document->canRedo());

    edit(*document, document->elements()); // changes nothing
    EXPECT_TRUE(document->canRedo()) << "an edit that changed nothing must not clear redo";

    edit(*document, moved(document->elements(), 1, 99));
    EXPECT_FALSE(document->canRedo());
    const QList<CanvasElement> now = document->elements();
    // With the redo stack empty this must be a harmless no-op.
    document->redo();
    EXPECT_EQ(document->elements(), now);
}

TEST_F(CanvasDocumentHistory, KeepsTheLatestHundredSteps)
{
    // One edit more than the limit. The oldest step is discarded, so a hundred undos end at x = 1
    // and not at the original 0.
    for (int step = 1; step <= 101; ++step)
        edit(*document, moved(document->elements(), 0, step));

    for (int undo = 0; undo < CanvasDocument::maximumUndoSteps; ++undo)
        document->undo();
    EXPECT_EQ(document->elements()[0].position.x(), 1) << "the state after the first edit";
    EXPECT_FALSE(document->canUndo());
    // An undo past the oldest step leaves the elements alone.
    document->undo();
    EXPECT_EQ(document->elements()[0].position.x(), 1);

    // Redo walks all hundred steps back.
    for (int redo = 0; redo < CanvasDocument::maximumUndoSteps; ++redo)
        document->redo();
    EXPECT_EQ(document->elements()[0].position.x(), 101);
}

TEST_F(CanvasDocumentHistory, UndoFinishesAnOpenEditFirst)
{
    document->checkpoint();
    document->setElements(moved(document->elements(), 2, 7));
    document->setElements(moved(document->elements(), 2, 8)); // still the same edit
    // No finishCheckpoint() has been called, so undo must first close the open edit as a step.
    // Otherwise both moves would be outside the history and could not be taken back.
    document->undo();
    EXPECT_EQ(document->elements(), (QList<CanvasElement> { a, b, c }));
    document->redo();
    // Redo returns to the last value of the edit; the intermediate 7 was never a step of its own.
    EXPECT_EQ(document->elements()[2].position.x(), 8);
    document->undo();
    EXPECT_FALSE(document->canUndo()) << "the open edit was one step";
}

TEST_F(CanvasDocumentHistory, ElementsAddedElsewhereFollowTheRestoredOrderByStacking)
{
    edit(*document, moved(document->elements(), 0, 10));
    const CanvasElement late = note(QStringLiteral("late"), 900, 9);
    const CanvasElement early = note(QStringLiteral("early"), 800, 5);
    const CanvasElement tie = note(QStringLiteral("tie"), 700, 5);
    QList<CanvasElement> shared = document->elements();
    // Put at the front on purpose, to show that the position in the shared list does not decide
    // where it ends up after an undo.
    shared.prepend(late);
    shared.append(early);
    shared.append(tie);
    document->applySharedElements(shared);

    document->undo();
    // The restored elements come first in their old order, followed by the unknown ones sorted by
    // stacking index: 5, 5, 9. The tie between the two fives keeps their list order.
    EXPECT_EQ(idsOf(document->elements()), (QList<QUuid> { a.id, b.id, c.id, early.id, tie.id, late.id }));
    EXPECT_EQ(document->elements()[0], a);
    // One above the highest index on the board, 9, even though that element was not part of the
    // undone step.
    EXPECT_EQ(document->nextZ(), 10);
}

TEST_F(CanvasDocumentHistory, SharedChangesPruneTheHistory)
{
    edit(*document, moved(document->elements(), 0, 10));                          // A only
    edit(*document, moved(moved(document->elements(), 0, 20), 1, 220));           // A and B
    edit(*document, moved(document->elements(), 2, 420));                         // C only

    // Another window removes A.
    QList<CanvasElement> shared = document->elements();
    shared.removeFirst();
    // The first step touched A alone and disappears; the second keeps its B half; the third is
    // unaffected. That leaves two undos.
    document->applySharedElements(shared);

    document->undo(); // C back to 400
    // Looked up by id, because removing A has shifted the list positions.
    EXPECT_EQ(findElement(*document, c.id)->position.x(), 400);
    document->undo(); // only B is left in that step
    EXPECT_EQ(findElement(*document, b.id)->position.x(), 200);
    EXPECT_EQ(findElement(*document, a.id), nullptr) << "undo must not bring back what another window removed";
    EXPECT_FALSE(document->canUndo()) << "the step that touched only A is gone";
}

TEST_F(CanvasDocumentHistory, SharedChangeAbandonsAnOpenEdit)
{
    document->checkpoint();
    document->setElements(moved(document->elements(), 0, 5)); // typing in progress
    QList<CanvasElement> shared = document->elements();
    shared[2].position = QPointF(1, 1);
    // A change from outside closes the bracket without recording it, so the finishCheckpoint()
    // that follows finds nothing to store.
    document->applySharedElements(shared);
    document->finishCheckpoint();
    EXPECT_FALSE(document->canUndo()) << "the typing so far forms no undo step";
}

TEST_F(CanvasDocumentHistory, UndoDropsRemovedElementsFromTheSelectionAndRecomputesStacking)
{
    CanvasElement top = note(QStringLiteral("top"), 0, 50);
    QList<CanvasElement> with = document->elements();
    with.append(top);
    edit(*document, with);
    // The board already holds index 50 here, yet the value is still the 4 from creation, one above
    // C.
    EXPECT_EQ(document->nextZ(), 4) << "only apply, sharing and creation recompute it";
    document->setSelection({ top.id, a.id });

    document->undo();
    // The selection may not refer to an element that is gone; A still exists and stays selected.
    EXPECT_EQ(document->selection(), QSet<QUuid> { a.id });
    EXPECT_EQ(document->nextZ(), 4);
    document->redo();
    // Redo brings back index 50 and recomputes, giving 51. New elements would otherwise be placed
    // underneath it.
    EXPECT_EQ(document->nextZ(), 51);
}

TEST_F(CanvasDocumentHistory, RedoBringsBackAFetchedLinkPreview)
{
    CanvasElement card = link(QStringLiteral("https://example.com/page"), 0, 10);
    QList<CanvasElement> with = document->elements();
    with.append(card);
    edit(*document, with);

    // The preview arrives outside any edit bracket.
    QList<CanvasElement> fetched = document->elements();
    // Works on a copy of the link data and then replaces the whole kind, so the document sees the
    // change only through setElements().
    LinkCardData ready = *fetched.last().kind.linkData();
    ready.title = QStringLiteral("Example page");
    ready.state = LinkPreviewState::Ready;
    fetched.last().kind = CanvasElementKind::link(ready);
    document->setElements(fetched);
    // The recorded step still holds the card as it was before the fetch. This call updates it
    // there, so that redo restores the ready preview and not the earlier state.
    document->refreshDerivedLinkInHistory(card.id);

    document->undo();
    EXPECT_EQ(findElement(*document, card.id), nullptr);
    document->redo();
    // Stops the test here if the card is missing, since the next line dereferences the pointer.
    ASSERT_NE(findElement(*document, card.id), nullptr);
    EXPECT_EQ(findElement(*document, card.id)->kind.linkData()->state, LinkPreviewState::Ready);
}

TEST(CanvasDocumentCreation, StartsWithStackingAfterTheHighestIndex)
{
    // An empty board starts at 1, and indexes -4 and 12 lead to 13. At the largest qint64 the
    // value stays put, because adding one would be signed overflow, which is undefined behaviour.
    EXPECT_EQ(CanvasDocument().nextZ(), 1);
    EXPECT_EQ(CanvasDocument({ note(QStringLiteral("x"), 0, -4), note(QStringLiteral("y"), 0, 12) }).nextZ(), 13);
    EXPECT_EQ(CanvasDocument({ note(QStringLiteral("x"), 0, std::numeric_limits<qint64>::max()) }).nextZ(),
        std::numeric_limits<qint64>::max()) << "saturates instead of overflowing";
}

} // namespace
} // namespace quorvel
