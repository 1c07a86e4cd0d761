#include "store_test_support.h"

#include "document/persistence_error.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_package.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Enough elements that opening reads them in several slices side by side.
constexpr int kElements = 2500;

QList<CanvasElement> manyNotes()
{
    QList<CanvasElement> notes;
    for (int i = 0; i < kElements; ++i)
        notes.append(noteElement(QStringLiteral("note %1").arg(i), (i % 50) * 240.0, (i / 50) * 160.0, i));
    return notes;
}

QList<QPair<QUuid, QPointF>> placements(const QList<CanvasElement>& elements)
{
    QList<QPair<QUuid, QPointF>> placed;
    for (const CanvasElement& element : elements)
        placed.append({element.id, element.position});
    return placed;
}

// A board of many notes, saved and closed, so the next open makes its
// working copy anew.
class LargeBoardOpen : public ::testing::Test {
protected:
    StoreFixture fixture;
    QList<CanvasElement> notes = manyNotes();

    void SetUp() override
    {
        const std::shared_ptr<BoardStore> writer = fixture.open();
        writer->commit(notes, 1, fixture.actor);
        writer->saveNow();
        writer->discardWorkingCopy();
    }
};

} // namespace

TEST_F(LargeBoardOpen, AFreshOpenHandsOutEveryElementInStackingOrderAndLaterCommitsShowInTheNextRead)
{
    const std::shared_ptr<BoardStore> store = fixture.open();
    EXPECT_EQ(placements(store->loadElements()), placements(notes));

    QList<CanvasElement> moved = notes;
    moved[7].position = QPointF(-5000, -5000);
    moved.removeAt(3);
    store->commit(moved, 2, fixture.actor);
    EXPECT_EQ(placements(store->loadElements()), placements(moved));
}

TEST_F(LargeBoardOpen, APackageThatFailsItsCheckLeavesNoWorkingCopyBehind)
{
    // One row holding another element's record: the working copy can be
    // made and read, the package's check refuses it.
    {
        const auto package = DatabaseQueue::open(fixture.packagePath + u'/' + BoardPackage::databaseName, BoardDatabase::defaultOptions(false));
        package->write([&](Database& db) {
            db.execute(QStringLiteral("UPDATE elements SET payload=(SELECT payload FROM elements WHERE id=?) WHERE id=?"),
                       {uuidText(notes[0].id), uuidText(notes[kElements / 2].id)});
        });
        package->close();
    }
    EXPECT_THROW(fixture.open(), PersistenceError);
    EXPECT_FALSE(QDir(BoardStore::workingDirectoryFor(fixture.boardID)).exists());
}
