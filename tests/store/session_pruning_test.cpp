#include "damaged_package.h"
#include "registry_test_fixture.h"

#include "platform/uuid_text.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

class SessionPruning : public RegistryFixture {
protected:
    qint64 deletedRows(const BoardLocation& board)
    {
        return scalarOf(databaseOf(board.url), QStringLiteral("SELECT COUNT(*) FROM elements WHERE deleted_at IS NOT NULL"));
    }
    qint64 rowsOf(const BoardLocation& board, const QUuid& id)
    {
        return scalarOf(databaseOf(board.url), QStringLiteral("SELECT COUNT(*) FROM elements WHERE id='%1'").arg(uuidText(id)));
    }
    void save(const BoardLocation& board)
    {
        settle();
        registry->store(board.id)->saveNow();
    }
};

// One long session of adding and deleting: the rows of elements no undo or
// redo step can bring back go with the next save, so the package keeps the
// size it had once the undo history was full; those the history holds stay,
// and an undo brings one back whole.
TEST_F(SessionPruning, ThousandsOfEditDeleteCyclesInOneSessionKeepThePackageBounded)
{
    const BoardLocation board = createBoard();
    const BoardSessionRegistry::DocumentPtr document = open(board);
    document->add(CanvasElementKind::note(QStringLiteral("kept")));
    settle();

    constexpr int kCycles = 2000;
    constexpr int kSaveEvery = 100;
    qint64 sizeWhenHistoryFull = 0;
    QList<QUuid> passing;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        passing.append(document->add(CanvasElementKind::note(QStringLiteral("passing %1").arg(cycle))));
        settle();
        document->setSelection({passing.last()});
        document->deleteSelection();
        settle();
        if (cycle % kSaveEvery == 0) {
            save(board);
            // Two steps a cycle: the history holds the last fifty elements.
            EXPECT_LE(deletedRows(board), CanvasDocument::maximumUndoSteps / 2 + 1) << "after cycle " << cycle;
            // The change log keeps its last thousand rows: full by now.
            if (cycle == 6 * kSaveEvery)
                sizeWhenHistoryFull = QFileInfo(databaseOf(board.url)).size();
        }
    }
    EXPECT_GE(deletedRows(board), CanvasDocument::maximumUndoSteps / 2 - 1) << "what the history holds stays";
    EXPECT_EQ(rowsOf(board, passing.first()), 0);
    EXPECT_EQ(rowsOf(board, passing.last()), 1);
    EXPECT_LE(QFileInfo(databaseOf(board.url)).size(), sizeWhenHistoryFull + 16384);

    // The last deletion undone: that element is back, and stays saved.
    document->undo();
    save(board);
    EXPECT_EQ(document->elements().size(), 2);
    EXPECT_EQ(scalarOf(databaseOf(board.url),
                       QStringLiteral("SELECT COUNT(*) FROM elements WHERE id='%1' AND deleted_at IS NULL").arg(uuidText(passing.last()))),
              1);
    EXPECT_NO_THROW(BoardStore::validatePackage(board.url, true));
}

// A holder above the registry (the AI change sets that can still be undone)
// keeps the rows it names, on boards open now and on boards opened later,
// until it lets go.
TEST_F(SessionPruning, RowsAHolderNamesStayUntilItLetsGo)
{
    const BoardLocation board = createBoard();
    const QUuid actor = QUuid::createUuid();
    const BoardSessionRegistry::DocumentPtr document = open(board);
    const QUuid held = document->add(CanvasElementKind::note(QStringLiteral("held")));
    settle();
    registry->retainElements(QStringLiteral("changes"), {{board.id, {held}}});
    // Removed outside the document's history, as a writer's lease removes.
    awaitResult(registry->beginReferenceMutation({board}));
    awaitResult(registry->commitReferences({}, board.id));
    registry->endReferenceMutation({board.id});
    save(board);
    EXPECT_EQ(rowsOf(board, held), 1);

    registry->retainElements(QStringLiteral("changes"), {});
    registry->store(board.id)->commit({noteElement(QStringLiteral("more"))}, registry->serial(board.id) + 100, actor);
    save(board);
    EXPECT_EQ(rowsOf(board, held), 0);
}

} // namespace
