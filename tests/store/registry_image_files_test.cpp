#include "store/registry_test_fixture.h"

#include "media/canvas_image_importer.h"

#include <QFile>

namespace quorvel::testing {
namespace {

// A picture added to a board is held in memory only until its store has
// written it: then the documents, their undo steps, the session's merge base
// and the store refer to the stored file, and everything that needs the
// bytes reads them back from there.
class RegistryImageFilesTest : public RegistryFixture {
protected:
    // Adds a picture of `bytes` as one undo step and waits for its commit.
    QUuid addPicture(CanvasDocument& document, const QByteArray& bytes)
    {
        QUuid id;
        {
            CanvasElement picture = spacedImage(0);
            CanvasImageAsset asset = *picture.kind.imageAsset();
            asset.data = bytes;
            asset.pixelSize = QSizeF(40, 30);
            picture.kind = CanvasElementKind::image(asset);
            id = picture.id;
            document.checkpoint();
            document.setElements(document.elements() + QList<CanvasElement>{picture});
            document.finishCheckpoint();
        }
        settle();
        return id;
    }

    static const CanvasImageAsset* pictureOf(const QList<CanvasElement>& elements, const QUuid& id)
    {
        for (const CanvasElement& element : elements) {
            if (element.id == id)
                return element.kind.imageAsset();
        }
        return nullptr;
    }

    static QByteArray fileBytes(const CanvasImageAsset& asset)
    {
        if (!asset.fileURL)
            return {};
        QFile file(asset.fileURL->toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(RegistryImageFilesTest, StoredPictureIsHeldByItsFileAlone)
{
    const BoardLocation board = createBoard();
    const auto first = open(board);
    const auto second = open(board);
    const QByteArray bytes = pngBytes(0xff2266aa, 40, 30);

    const QUuid id = addPicture(*first, bytes);

    // Nobody but this test holds the bytes any more: not the documents, not
    // the undo step, not the session, not the store.
    EXPECT_TRUE(bytes.isDetached());
    for (const auto& document : {first, second}) {
        const CanvasImageAsset* asset = pictureOf(document->elements(), id);
        ASSERT_NE(asset, nullptr);
        EXPECT_FALSE(asset->data);
        EXPECT_EQ(fileBytes(*asset), bytes);
    }
    EXPECT_EQ(registry->serial(board.id), 1);
    EXPECT_TRUE(first->canUndo());
}

TEST_F(RegistryImageFilesTest, UndoRedoCropCopyAndShareReadTheStoredFile)
{
    const BoardLocation board = createBoard();
    const auto document = open(board);
    const QByteArray bytes = pngBytes(0xff55aa22, 40, 30);
    const QUuid id = addPicture(*document, bytes);
    ASSERT_TRUE(bytes.isDetached());

    // Removed, brought back by undo, removed again by redo, back again.
    document->checkpoint();
    document->setElements({});
    document->finishCheckpoint();
    settle();
    EXPECT_EQ(registry->store(board.id)->loadElements().size(), 0);
    document->undo();
    settle();
    const QList<CanvasElement> stored = registry->store(board.id)->loadElements();
    const CanvasImageAsset* restored = pictureOf(stored, id);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(fileBytes(*restored), bytes);
    document->redo();
    settle();
    EXPECT_EQ(registry->store(board.id)->loadElements().size(), 0);
    document->undo();
    settle();
    ASSERT_NE(pictureOf(registry->store(board.id)->loadElements(), id), nullptr);

    // A crop reads the picture's size, not its bytes; the stored crop holds.
    ASSERT_TRUE(document->setImageCrop(id, ImageCrop{0.25, 0.2, 0.5, 0.6}));
    settle();
    const QList<CanvasElement> afterCrop = registry->store(board.id)->loadElements();
    const CanvasImageAsset* cropped = pictureOf(afterCrop, id);
    ASSERT_NE(cropped, nullptr);
    EXPECT_TRUE(ImageCrop::effective(cropped->crop));

    // A copy carries the original bytes, read back from the file.
    const CanvasImageAsset* shown = pictureOf(document->elements(), id);
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->data);
    CanvasImageAsset whole = *shown;
    whole.crop.reset();
    const auto items = CanvasImageImporter::copyItems({whole}, {}, {});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first()->data(CanvasImageImporter::originalImageType), bytes);

    // A shared copy of the board holds the picture.
    const QString destination = workspace.file(QStringLiteral("Shared.quorvel"));
    awaitResult(registry->share(board.id, destination));
    const std::shared_ptr<BoardStore> shared = BoardStore::open(destination);
    const QList<CanvasElement> sharedElements = shared->loadElements();
    const CanvasImageAsset* copied = pictureOf(sharedElements, id);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(fileBytes(*copied), bytes);
    shared->discardWorkingCopy();
}

} // namespace
} // namespace quorvel::testing
