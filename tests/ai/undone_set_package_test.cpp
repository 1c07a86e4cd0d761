// What an undone AI change set leaves in a board's package: its live rows
// are as before, and once nothing can bring its items back, the rows of the
// items it added and the pictures only they showed go with the next save.
#include "ai/edit_tools_fixture.h"

#include "store/board_package.h"
#include "store/damaged_package.h"

#include <QDir>

namespace quorvel::testing {
namespace {

class UndoneSetPackage : public EditToolsFixture {
protected:
    // The condition is pasted into the SQL as it stands, so pass only text built in the test. The
    // count comes from the package's database, which is why the tests call saveNow before they
    // rely on it.
    qint64 rowsIn(const BoardInfo& board, const QString& where)
    {
        return scalarOf(databaseOf(board.url), QStringLiteral("SELECT COUNT(*) FROM elements WHERE ") + where);
    }
};

TEST_F(UndoneSetPackage, TheAddedItemsRowsAndPicturesLeaveThePackageAtTheNextSave)
{
    // The user's own board, and pictures elsewhere for the AI to copy in.
    const CanvasElement mine = readNote(QStringLiteral("mine"), 0, 0);
    putElements(boardA, {mine});
    QList<CanvasElement> sources;
    JsonArray items;
    for (int i = 0; i < 3; ++i) {
        // The colours differ for each i, (0, 200, 90), (40, 170, 90) and (80, 140, 90), so the
        // three pictures have different content and cannot share one asset.
        sources.append(imageElement(qRgb(40 * i, 200 - 30 * i, 90), 400.0 * i, 0, i + 1));
        // An existing item is named as board uuid, colon, element uuid. The sources live on
        // boardB, so adding them to boardA has to copy their pictures across.
        items.emplace_back(JsonObject{{QStringLiteral("existing_reference_id"), uuidText(boardB.id) + u':' + uuidText(sources.last().id)},
                                      {QStringLiteral("section"), QStringLiteral("Collected")}});
    }
    putElements(boardB, sources);
    // Saved before the baseline is taken; otherwise the row count and the asset list would
    // describe a package without the user's note.
    registryStore(boardA)->saveNow();
    const qint64 liveBefore = rowsIn(boardA, QStringLiteral("deleted_at IS NULL"));
    const QStringList assetsBefore = BoardStore::manifest(boardA.url).assetHashes;

    const QuorvelMCPResponse added = call(QStringLiteral("quorvel_add_references"),
                                          JsonObject{{QStringLiteral("board_id"), uuidText(boardA.id)}, {QStringLiteral("items"), items}},
                                          QStringLiteral("add-1"));
    ASSERT_EQ(replyStatus(added), u"ok") << replyText(added, QStringLiteral("message")).toStdString();
    registryStore(boardA)->saveNow();
    // Guards the end of the test: had the copies brought no pictures, the later comparison with
    // assetsBefore would pass without proving anything.
    ASSERT_GT(BoardStore::manifest(boardA.url).assetHashes.size(), assetsBefore.size()) << "the copies brought their pictures";

    const QuorvelMCPResponse undone = call(QStringLiteral("quorvel_undo_changes"),
                                           JsonObject{{QStringLiteral("changeset_id"), replyText(added, QStringLiteral("changeset_id"))}},
                                           QStringLiteral("undo-1"));
    ASSERT_EQ(replyStatus(undone), u"ok") << replyText(undone, QStringLiteral("message")).toStdString();
    // The undo alone is not enough for the checks below; this save is the one that must drop the
    // rows and the files.
    registryStore(boardA)->saveNow();

    EXPECT_EQ(rowsIn(boardA, QStringLiteral("deleted_at IS NULL")), liveBefore);
    // Zero for the whole board, not just for the three copies. That works because nothing else is
    // deleted in this test.
    EXPECT_EQ(rowsIn(boardA, QStringLiteral("deleted_at IS NOT NULL")), 0) << "the set's tombstones";
    EXPECT_EQ(BoardStore::manifest(boardA.url).assetHashes, assetsBefore) << "the pictures only the set's items showed";
    // The manifest is only a list, so the disk is checked as well: each file in a subfolder of
    // assets must bear a hash that the manifest held before the set. A picture dropped from the
    // list but left on disk fails here.
    for (const QString& folder : QDir(boardA.url + QStringLiteral("/assets")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& file : QDir(boardA.url + QStringLiteral("/assets/") + folder).entryList(QDir::Files))
            EXPECT_TRUE(assetsBefore.contains(file)) << file.toStdString();
    }
    // Source rows are tied to elements by id; a row whose element is gone would be an orphan that
    // the element counts above cannot see.
    EXPECT_EQ(scalarOf(databaseOf(boardA.url), QStringLiteral("SELECT COUNT(*) FROM element_metadata_sources WHERE element_id NOT IN "
                                                               "(SELECT id FROM elements)")),
              0);
    EXPECT_NO_THROW(BoardStore::validatePackage(boardA.url, true));
}

// An item a set removed comes back with its undo: while the set can be
// undone its row (and analysis) stays in every save.
TEST_F(UndoneSetPackage, AnItemASetRemovedStaysInTheSavesWhileTheSetCanBeUndone)
{
    const CanvasElement mine = readNote(QStringLiteral("mine"), 0, 0);
    // The picture belongs to the AI, so the removal runs at once and returns a change set. A
    // user's picture would stop at the approval request.
    const CanvasElement image = aiImage(400, 0);
    putElements(boardA, {mine, image});
    const QuorvelMCPResponse removed = call(QStringLiteral("quorvel_remove_references"),
                                            JsonObject{{QStringLiteral("reference_ids"), strings({ref(image)})}}, QStringLiteral("r1"));
    ASSERT_EQ(replyStatus(removed), u"ok") << replyText(removed, QStringLiteral("message")).toStdString();
    registryStore(boardA)->saveNow();
    // The row must still be there after the save, marked as deleted: the undo below needs it.
    // Counting by id keeps the note out of the result.
    EXPECT_EQ(rowsIn(boardA, QStringLiteral("deleted_at IS NOT NULL AND id='%1'").arg(uuidText(image.id))), 1);

    const QuorvelMCPResponse undone = call(QStringLiteral("quorvel_undo_changes"),
                                           JsonObject{{QStringLiteral("changeset_id"), replyText(removed, QStringLiteral("changeset_id"))}},
                                           QStringLiteral("u1"));
    ASSERT_EQ(replyStatus(undone), u"ok") << replyText(undone, QStringLiteral("message")).toStdString();
    registryStore(boardA)->saveNow();
    // The same id is live again, so the undo revived the old row and did not insert a copy under a
    // new id.
    EXPECT_EQ(rowsIn(boardA, QStringLiteral("deleted_at IS NULL AND id='%1'").arg(uuidText(image.id))), 1);
}

} // namespace
} // namespace quorvel::testing
