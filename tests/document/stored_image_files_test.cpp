/*
 * Checks that picture bytes held in memory can be swapped for a file address in a document, its
 * undo history and an open edit, without that counting as an edit. Whether the bytes were let go
 * is read from QByteArray's sharing: isDetached is true once the test's own copy is the only one
 * left. The swap is driven through adoptStoredImageFiles on a document, and directly through apply
 * on plain lists.
 */
#include "canvas_document_support.h"
#include "document/stored_image_files.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// Encoded bytes of a picture, distinct per seed.
QByteArray storedPictureBytes(char seed)
{
    // The 4096 bytes live in shared heap storage, so each copy of the array counts as a holder.
    return QByteArray(4096, seed);
}

CanvasElement pictureElement(const QByteArray& bytes, double x, qint64 z)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.pixelSize = QSizeF(64, 64);
    return CanvasElement(QPointF(x, 0), QSizeF(160, 160), z, CanvasElementKind::image(asset));
}

const CanvasImageAsset& pictureAsset(const CanvasElement& element)
{
    return *element.kind.imageAsset();
}

// Gives each test its own document with one note on it. The harness is declared first because the
// document is made from it, and is therefore destroyed after it.
class StoredImageFilesTest : public ::testing::Test {
protected:
    DocumentHarness harness;
    std::unique_ptr<CanvasDocument> document = harness.attachedDocument({quorvel::testing::note(QStringLiteral("A"), 0, 1)});
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/stored/ab/abcdef"));
};

TEST_F(StoredImageFilesTest, HistoryAndElementsLetTheBytesGoWithoutAnEdit)
{
    const QByteArray bytes = storedPictureBytes('p');
    const QByteArray kept = storedPictureBytes('k');
    QUuid photoID;
    QUuid keptID;
    QUuid assetID;
    {
        // These elements hold the bytes too, so they live in an inner block and only their ids are
        // carried out of it.
        const CanvasElement photo = pictureElement(bytes, 200, 2);
        const CanvasElement other = pictureElement(kept, 600, 3);
        photoID = photo.id;
        keptID = other.id;
        assetID = pictureAsset(photo).id;
        // Steps that add, change and remove the picture, one of them undone,
        // and an open edit started while the picture lies on the board.
        edit(*document, document->elements() + QList<CanvasElement>{photo, other});
        // Index 1 is the photo, after the note. It goes from x 200 to 300 to 400, and the undo
        // brings it back to 300 with a redo step waiting.
        edit(*document, moved(document->elements(), 1, 300));
        edit(*document, moved(document->elements(), 1, 400));
        document->undo();
        document->checkpoint();
    }
    ASSERT_FALSE(bytes.isDetached()); // the document holds them
    const QList<QUuid> order = idsOf(document->elements());
    // Kept to prove further down that the recorder did see the edits, so that its empty list after
    // the swap means something.
    const qsizetype commits = harness.registry.commits.size();
    harness.registry.commits.clear(); // the recorder's copies hold the bytes too
    QSignalSpy changed(document.get(), &CanvasDocument::elementsChanged);

    StoredImageFiles stored;
    stored.files.insert(assetID, file);
    document->adoptStoredImageFiles(stored);
    // Drops the map of files, so the document has to manage with what it took over.
    stored = StoredImageFiles();

    // No holder is left but this test's own copy; the other picture, not
    // written, keeps its bytes.
    EXPECT_TRUE(bytes.isDetached());
    EXPECT_FALSE(kept.isDetached());
    EXPECT_EQ(idsOf(document->elements()), order);
    EXPECT_EQ(findElement(*document, photoID)->position.x(), 300);
    // The view is told once that the elements changed, yet nothing is committed and both undo and
    // redo remain available.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(harness.registry.commits.isEmpty());
    EXPECT_GT(commits, 0);
    EXPECT_TRUE(document->canUndo());
    EXPECT_TRUE(document->canRedo());
    EXPECT_FALSE(pictureAsset(*findElement(*document, photoID)).data);
    EXPECT_EQ(pictureAsset(*findElement(*document, photoID)).fileURL, std::optional<QUrl>(file));
    EXPECT_EQ(pictureAsset(*findElement(*document, keptID)).data, std::optional<QByteArray>(kept));

    // Undo and redo bring the picture back by its file.
    document->finishCheckpoint();
    document->redo();
    EXPECT_EQ(findElement(*document, photoID)->position.x(), 400);
    // The three undos go from 400 to 300, to 200 and then to before the photo was added. The redo
    // after them must restore it from history with its file and without its bytes.
    document->undo();
    document->undo();
    document->undo();
    EXPECT_EQ(findElement(*document, photoID), nullptr);
    document->redo();
    ASSERT_NE(findElement(*document, photoID), nullptr);
    EXPECT_EQ(pictureAsset(*findElement(*document, photoID)).fileURL, std::optional<QUrl>(file));
    EXPECT_FALSE(pictureAsset(*findElement(*document, photoID)).data);
    EXPECT_TRUE(bytes.isDetached());
}

TEST_F(StoredImageFilesTest, NothingWrittenChangesNothing)
{
    const QByteArray bytes = storedPictureBytes('q');
    edit(*document, document->elements() + QList<CanvasElement>{pictureElement(bytes, 200, 2)});
    QSignalSpy changed(document.get(), &CanvasDocument::elementsChanged);
    // The address of the list's data shows whether the list was copied or rebuilt, which comparing
    // values would not.
    const auto* storage = document->elements().constData();

    StoredImageFiles other;
    other.files.insert(QUuid::createUuid(), file);
    // Tries an empty map and one whose only id belongs to no picture on the board; both must leave
    // the list untouched.
    for (const StoredImageFiles& stored : {StoredImageFiles(), other})
        document->adoptStoredImageFiles(stored);

    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(document->elements().constData(), storage);
    EXPECT_FALSE(bytes.isDetached());
}

TEST_F(StoredImageFilesTest, CopiesOfOneElementShareTheSwappedPicture)
{
    const QByteArray bytes = storedPictureBytes('r');
    QList<CanvasElement> first{pictureElement(bytes, 0, 1)};
    QList<CanvasElement> second = first;
    // Forces separate storage, so the second list does not simply see the change made to the
    // first.
    second.detach();
    StoredImageFiles stored;
    stored.files.insert(pictureAsset(first[0]).id, file);

    EXPECT_TRUE(stored.apply(first));
    EXPECT_TRUE(stored.apply(second));
    EXPECT_FALSE(stored.apply(second)); // already on file

    // Comparing addresses shows that both lists share one swapped payload, not two equal ones.
    // as_const keeps the index operator from detaching the lists.
    EXPECT_EQ(&std::as_const(first)[0].kind.payload(), &std::as_const(second)[0].kind.payload());
    EXPECT_EQ(first, second);
}

} // namespace
} // namespace quorvel
