// Pasting from a clipboard and copying images to it.
#include "media/canvas_import.h"
#include "values/import_limits.h"
#include "media/pasteboard.h"
#include "media/pasteboard_items.h"
#include "import_result.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

std::unique_ptr<QMimeData> textData(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

// Pastes with the canvas's options (no plain text) or the Waiting Room's.
std::optional<ImportResult> paste(Pasteboard& pasteboard, bool waitingRoom, const CanvasImportServices& services = CanvasImportServices::defaults())
{
    // The collector fills this through callbacks while the wait below runs.
    ImportResult result;
    // nullopt means that nothing on the clipboard was importable. A batch that was accepted but
    // ended in errors gives a result with `errors` filled, and the tests rely on that difference.
    if (!CanvasImageImporter::pasteBatch(pasteboard, true, true, true, waitingRoom, collect(result), services))
        return std::nullopt;
    processEventsUntil([&] { return result.done; }, std::chrono::seconds(30));
    return result;
}

// x and y are fractions of the image, not pixels, and the region has no width or height, so it
// marks a point.
ElementAnnotation imageAnnotation(double x, double y)
{
    ElementAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.body = QStringLiteral("look here");
    annotation.anchor.target = QStringLiteral("image");
    annotation.anchor.region = AnnotationRegion{x, y, 0, 0};
    annotation.createdAt = 100;
    annotation.updatedAt = 100;
    return annotation;
}

// The size is taken as given and not read from the bytes, so callers have to pass the size the
// image was encoded with. The crop is x, y, width and height as fractions of the image.
CanvasImageAsset assetOf(const QByteArray& bytes, QSizeF size, std::optional<ImageCrop> crop = std::nullopt)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.pixelSize = size;
    asset.crop = crop;
    return asset;
}

// `finished` is kept apart from `written` so that a copy that ended without writing can be told
// from one that has not reported yet.
struct CopyOutcome {
    bool finished = false;
    bool written = false;
    QStringList errors;
};

// The outcome is captured by reference and has to outlive the copy, so tests wait for `finished`
// before it goes out of scope. The return value tells whether the copy was taken on, not whether
// it was written: a refused copy also returns true and reports through the callbacks.
bool copy(const QList<CanvasImageAsset>& assets, Pasteboard& pasteboard, CopyOutcome& outcome,
          const QList<QList<ElementAnnotation>>& annotations = {}, QList<std::shared_ptr<QMimeData>> extra = {},
          const QList<CanvasPasteOrigin>& origins = {})
{
    return CanvasImageImporter::copyClipboard(
        assets, pasteboard, origins, annotations, std::move(extra), [&outcome](QString message) { outcome.errors.append(message); },
        [&outcome](bool written) {
            outcome.finished = true;
            outcome.written = written;
        });
}

} // namespace

TEST(Paste, NothingImportableReturnsFalse)
{
    MemoryPasteboard empty;
    EXPECT_FALSE(paste(empty, false));
    MemoryPasteboard prose;
    prose.write(textData(QStringLiteral("just words")));
    EXPECT_FALSE(paste(prose, false)) << "the canvas takes no plain text";
    // The same clipboard as above; the Waiting Room flag alone turns the prose into a note.
    const auto note = paste(prose, true);
    ASSERT_TRUE(note);
    ASSERT_EQ(note->contents.size(), 1);
    EXPECT_EQ(note->contents[0].content().kindCase(), CanvasImportedContent::Case::Note);

    MemoryPasteboard huge;
    // One past the limit: "x" takes one byte in UTF-8, so characters and bytes agree here.
    huge.write(textData(QString(ImportLimits::kMaxNoteBytes + 1, u'x')));
    const auto refused = paste(huge, true);
    // An oversized note is accepted as a batch and then refused with a message, unlike prose on
    // the canvas, which is no batch at all.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errors, QStringList{ImportLimits::oversizedNoteMessage()});
}

TEST(Paste, TextBecomesPaletteLinkOrFont)
{
    const struct {
        QString text;
        CanvasImportedContent::Case kind;
    } cases[] = {
        {QStringLiteral("#ff0000 #00ff00"), CanvasImportedContent::Case::Palette},
        {QStringLiteral("https://example.com/a"), CanvasImportedContent::Case::Link},
    };
    for (const auto& c : cases) {
        MemoryPasteboard board;
        board.write(textData(c.text));
        const auto result = paste(board, false);
        ASSERT_TRUE(result) << c.text.toStdString();
        ASSERT_EQ(result->contents.size(), 1);
        EXPECT_EQ(result->contents[0].content().kindCase(), c.kind);
    }
    // A copy of the default services, of which only the font loader is replaced below.
    CanvasImportServices services = CanvasImportServices::defaults();
    const struct {
        const char* text;
        bool font;
    } fontCases[] = {
        {"https://example.com/f/Face.woff2", true},
        {"https://fonts.google.com/specimen/Inter+Tight", true},
        {"https://fonts.googleapis.com/css2?family=Roboto+Mono:wght@400", true},
        {"https://www.fontshare.com/fonts/cabinet-grotesk", true},
        {"https://fontshare.com/about", false},
    };
    for (const auto& c : fontCases) {
        // Fresh in each round, so one address cannot pass on the answer of the one before.
        bool fontAsked = false;
        // Answers at once with an error, so the batch ends without fetching a font. The test asks
        // whether the loader was called, not what it returns. The last address belongs to a font
        // service too, but is not a font's page and must not reach the loader.
        services.loadFont = [&](const QUrl&, ImportItemDone done) {
            fontAsked = true;
            done(std::nullopt, QStringLiteral("font"));
        };
        MemoryPasteboard font;
        font.write(textData(QString::fromLatin1(c.text)));
        ASSERT_TRUE(paste(font, false, services)) << c.text;
        EXPECT_EQ(fontAsked, c.font) << c.text;
    }
}

TEST(Paste, ImageRepresentationsInPreferenceOrder)
{
    // The two representations differ in format, so comparing bytes shows which one was taken.
    const QByteArray original = encodedImage(30, 20, "jpeg");
    const QByteArray preview = pngImage(30, 20);
    auto item = std::make_unique<QMimeData>();
    // The preview is added before the original, so an importer that simply took the first format
    // listed would fail here.
    item->setData(QStringLiteral("image/png"), preview);
    item->setData(CanvasImageImporter::originalImageType, original);
    MemoryPasteboard board;
    board.write(std::move(item));
    auto result = paste(board, false);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->contents.size(), 1);
    EXPECT_EQ(std::get<CanvasImportedContent::Image>(result->contents[0].content().payload()).data, original);

    // A damaged first choice (its header reads, its pixels do not) gives way to the next.
    const QByteArray sound = pngImage(12, 12);
    const QByteArray whole = encodedImage(300, 200, "png");
    auto damaged = std::make_unique<QMimeData>();
    // Added first and under another type than the sound image, so both are on offer and the
    // importer has to move on by itself. The sizes differ as well, 300 by 200 against 12 by 12.
    damaged->setData(QStringLiteral("image/gif"), whole.left(whole.size() / 3));
    damaged->setData(QStringLiteral("image/png"), sound);
    MemoryPasteboard second;
    second.write(std::move(damaged));
    result = paste(second, false);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->contents.size(), 1);
    EXPECT_EQ(std::get<CanvasImportedContent::Image>(result->contents[0].content().payload()).data, sound);
}

TEST(Paste, AnnotationsAreReadWithinTheirLimit)
{
    const QByteArray png = pngImage(10, 10);
    const QList<ElementAnnotation> annotations = {imageAnnotation(0.5, 0.5)};
    const QByteArray json = QJsonDocument(ElementAnnotation::toJson(annotations)).toJson(QJsonDocument::Compact);
    // The oversized round appends spaces, which leave the JSON valid. Length is then the only
    // reason to drop the annotations: the padding alone equals the limit, and the JSON before it
    // takes the total past it.
    for (const bool oversized : {false, true}) {
        auto item = std::make_unique<QMimeData>();
        item->setData(QStringLiteral("image/png"), png);
        item->setData(CanvasImageImporter::annotationType,
                      oversized ? json + QByteArray(ImportLimits::kMaxPastedAnnotationJsonBytes, ' ') : json);
        MemoryPasteboard board;
        board.write(std::move(item));
        const auto result = paste(board, false);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->contents.size(), 1);
        // Annotations over the limit are dropped without a message, and the image is still pasted.
        EXPECT_TRUE(result->errors.isEmpty());
        EXPECT_EQ(result->contents[0].annotations().size(), oversized ? 0 : 1);
    }
}

TEST(Paste, CountLimitAndFiles)
{
    QList<std::shared_ptr<QMimeData>> items;
    // 70 items exceed the paste limit. The one link sits at index 3, early enough to be kept, and
    // the canvas takes none of the plain words, so one content and the count message remain.
    for (int i = 0; i < 70; ++i) {
        auto item = std::make_shared<QMimeData>();
        item->setText(i == 3 ? QStringLiteral("https://example.com") : QStringLiteral("words"));
        items.append(item);
    }
    QList<const QMimeData*> raw;
    // These pointers do not own anything; `items` has to stay alive until combine has read them.
    for (const auto& item : items)
        raw.append(item.get());
    MemoryPasteboard board;
    board.write(PasteboardItems::combine(raw));
    const auto result = paste(board, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->contents.size(), 1);
    EXPECT_EQ(result->errors, QStringList{ImportLimits::pasteCountMessage()});

    TempFolder folder;
    const QString text = folder.file(QStringLiteral("notes.txt"));
    writeFileBytes(text, "not media");
    MemoryPasteboard files;
    files.write(PasteboardItems::fileReference(text));
    // The same clipboard is pasted twice: the canvas finds nothing to import, while the Waiting
    // Room accepts the batch and explains why the file is refused.
    EXPECT_FALSE(paste(files, false)) << "the canvas skips files it cannot use";
    const auto waiting = paste(files, true);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->errors, QStringList{ImportLimits::unsupportedWaitingRoomFileMessage()});

    const QString photo = folder.file(QStringLiteral("photo.png"));
    writeFileBytes(photo, pngImage(9, 7));
    MemoryPasteboard imageFile;
    imageFile.write(PasteboardItems::fileReference(photo));
    const auto named = paste(imageFile, false);
    ASSERT_TRUE(named);
    ASSERT_EQ(named->contents.size(), 1);
    // An image that comes from a file keeps its file name, hence NamedImage where pasted image
    // data gives Image.
    EXPECT_EQ(std::get<CanvasImportedContent::NamedImage>(named->contents[0].content().payload()).filename, QStringLiteral("photo.png"));
    EXPECT_EQ(named->contents[0].pasteOrigin()->sourceFile, photo);
}

TEST(Copy, ItemTypesOfJpegPngAndCroppedImages)
{
    MemoryPasteboard board;
    CopyOutcome outcome;
    const QByteArray jpeg = encodedImage(40, 20, "jpeg");
    const QByteArray png = pngImage(40, 20);
    // The crop keeps the right half: x from 0.5, width 0.5, full height. Of 40 by 20 pixels, 20 by
    // 20 remain.
    const auto cropped = assetOf(png, QSizeF(40, 20), ImageCrop{0.5, 0, 0.5, 1});
    // One list per asset, matched by position, so the first two need empty lists. For the cropped
    // image, x 0.75 becomes (0.75 - 0.5) / 0.5 = 0.5, while x 0.1 lies left of the crop and is
    // dropped.
    const QList<QList<ElementAnnotation>> annotations = {{}, {}, {imageAnnotation(0.75, 0.5), imageAnnotation(0.1, 0.1)}};
    ASSERT_TRUE(copy({assetOf(jpeg, QSizeF(40, 20)), assetOf(png, QSizeF(40, 20)), cropped}, board, outcome, annotations));
    // The call returns before the clipboard is written, so the contents may be read only after the
    // outcome reports.
    ASSERT_TRUE(processEventsUntil([&] { return outcome.finished; }));
    EXPECT_TRUE(outcome.written);
    const QList<std::shared_ptr<QMimeData>> items = PasteboardItems::split(*board.contents());
    ASSERT_EQ(items.size(), 3);
    // Compares the order as well as the set: the program's own types come first. A JPEG is offered
    // both as it is and as PNG; the PNG item below needs no second form.
    EXPECT_EQ(items[0]->formats(), (QStringList{CanvasPasteOrigin::pasteboardType, CanvasImageImporter::originalImageType,
                                                QStringLiteral("image/jpeg"), QStringLiteral("image/png")}));
    EXPECT_EQ(items[0]->data(QStringLiteral("image/jpeg")), jpeg);
    EXPECT_EQ(items[1]->formats(),
              (QStringList{CanvasPasteOrigin::pasteboardType, CanvasImageImporter::originalImageType, QStringLiteral("image/png")}));
    // The cropped image carries the baked crop and only the annotation inside it, remapped.
    const auto baked = CanvasImageImporter::validatedImage(items[2]->data(CanvasImageImporter::originalImageType));
    ASSERT_TRUE(baked);
    EXPECT_EQ(baked->second, QSizeF(20, 20));
    const QJsonArray remapped = QJsonDocument::fromJson(items[2]->data(CanvasImageImporter::annotationType)).array();
    ASSERT_EQ(remapped.size(), 1);
    EXPECT_DOUBLE_EQ(ElementAnnotation::listFromJson(remapped)[0].anchor.region.x, 0.5);
    // Other programs see the first image as PNG.
    EXPECT_TRUE(board.contents()->hasFormat(QStringLiteral("image/png")));
    EXPECT_EQ(CanvasPasteOrigin::capture(*items[0]).application, QStringLiteral("Quorvel"));
}

TEST(Copy, PasteBeforeTheCopyLandsTakesThePendingCopy)
{
    // Starts out empty, so the first paste has no earlier content to fall back on.
    MemoryPasteboard board;
    CopyOutcome outcome;
    const QByteArray png = pngImage(40, 20);
    const auto cropped = assetOf(png, QSizeF(40, 20), ImageCrop{0.5, 0, 0.5, 1});
    const QList<QList<ElementAnnotation>> annotations = {{imageAnnotation(0.75, 0.5), imageAnnotation(0.1, 0.1)}};
    // Started but not waited for: no events are processed between this call and the paste below.
    ASSERT_TRUE(copy({cropped}, board, outcome, annotations));
    // Pasted at once, before the build finished: from the copy itself.
    ImportResult pasted;
    ASSERT_TRUE(CanvasImageImporter::pasteBatch(board, true, true, true, false, collect(pasted)));
    // Waits for both, as the copy still has to land on the clipboard for the second paste further
    // down.
    ASSERT_TRUE(processEventsUntil([&] { return pasted.done && outcome.finished; }));
    ASSERT_EQ(pasted.contents.size(), 1);
    // The crop has to be applied on this route too: 20 by 20, not the 40 by 20 of the asset.
    EXPECT_EQ(std::get<CanvasImportedContent::Image>(pasted.contents[0].content().payload()).pixelSize, QSizeF(20, 20));
    ASSERT_EQ(pasted.contents[0].annotations().size(), 1);
    EXPECT_DOUBLE_EQ(pasted.contents[0].annotations()[0].anchor.region.x, 0.5);
    EXPECT_EQ(pasted.contents[0].pasteOrigin()->application, QStringLiteral("Quorvel"));

    // Pasting from the written clipboard gives the same image and annotation.
    const auto fromBoard = paste(board, false);
    ASSERT_TRUE(fromBoard);
    ASSERT_EQ(fromBoard->contents.size(), 1);
    EXPECT_EQ(fromBoard->contents[0].annotations().size(), 1);
}

TEST(Copy, StalePendingCopyAfterAnotherProgramCopied)
{
    MemoryPasteboard board;
    // Planted by hand instead of started through copy, so no build is running that could finish in
    // between. The entry carries the change count of the board at this moment, which the foreign
    // write below makes out of date.
    CanvasImageImporter::pendingCopies().insert(board.name(), PendingCopy{QUuid::createUuid(), board.changeCount(),
                                                                          {assetOf(pngImage(5, 5), QSizeF(5, 5))}, {}, {}, {}, false});
    board.simulateForeignWrite(textData(QStringLiteral("https://example.com/x")));
    const auto result = paste(board, false);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->contents.size(), 1);
    // The pending copy holds an image and the foreign content is a link, so the kind shows which
    // of the two was pasted.
    EXPECT_EQ(result->contents[0].content().kindCase(), CanvasImportedContent::Case::Link);
    // Entries are kept by board name, so the paste also has to remove the stale one, or it would
    // still be there for the next paste from that board.
    EXPECT_FALSE(CanvasImageImporter::pendingCopies().contains(board.name()));
}

TEST(Copy, RefusedCopiesLeaveTheClipboardAlone)
{
    MemoryPasteboard board;
    // A marker: if it is still there after the refusal, nothing was written.
    board.write(textData(QStringLiteral("before")));
    const CanvasImageAsset image = assetOf(pngImage(4, 4), QSizeF(4, 4));
    CopyOutcome tooMany;
    // Even with too many images the call returns true; the refusal arrives as a message and as
    // written = false.
    ASSERT_TRUE(copy(QList<CanvasImageAsset>(65, image), board, tooMany));
    ASSERT_TRUE(processEventsUntil([&] { return tooMany.finished; }));
    EXPECT_FALSE(tooMany.written);
    EXPECT_EQ(tooMany.errors, QStringList{CanvasImageImporter::copyRefusedMessage()});
    EXPECT_EQ(board.contents()->text(), QStringLiteral("before"));

    // Another program writes while the copy builds: nothing written, no message.
    CopyOutcome overtaken;
    ASSERT_TRUE(copy({image}, board, overtaken));
    // Comes before any events are processed, so the copy has not reported yet when the clipboard
    // changes hands.
    board.simulateForeignWrite(textData(QStringLiteral("theirs")));
    ASSERT_TRUE(processEventsUntil([&] { return overtaken.finished; }));
    EXPECT_FALSE(overtaken.written);
    // Being overtaken is not an error for the user, unlike the refusal above, so the copy ends
    // silently.
    EXPECT_TRUE(overtaken.errors.isEmpty());
    EXPECT_EQ(board.contents()->text(), QStringLiteral("theirs"));

    // Two copies in quick succession: only the second lands.
    CopyOutcome first;
    CopyOutcome second;
    ASSERT_TRUE(copy({image}, board, first));
    // Two images against one, so the number of items on the clipboard tells which copy landed. The
    // first still has to report, or the wait below would run out.
    ASSERT_TRUE(copy({image, image}, board, second));
    ASSERT_TRUE(processEventsUntil([&] { return first.finished && second.finished; }));
    EXPECT_FALSE(first.written);
    EXPECT_TRUE(second.written);
    EXPECT_EQ(PasteboardItems::split(*board.contents()).size(), 2);

    // Extra items only: written at once; nothing at all: false.
    CopyOutcome extraOnly;
    auto extra = std::make_shared<QMimeData>();
    extra->setText(QStringLiteral("note text"));
    EXPECT_TRUE(copy({}, board, extraOnly, {}, {extra}));
    // Checked without waiting: there is no image to build, so the callback has to run before copy
    // returns.
    EXPECT_TRUE(extraOnly.written);
    CopyOutcome nothing;
    // False means that no copy was begun, and the completion callback is then not called either. A
    // caller must not wait for it.
    EXPECT_FALSE(copy({}, board, nothing));
    EXPECT_FALSE(nothing.finished);
}

TEST(Copy, FileReferencesOfferCopySemanticsOnly)
{
    // No such file is created; the test looks at the reference alone.
    const auto item = PasteboardItems::fileReference(QStringLiteral("/tmp/working/video.mp4"));
    // The first line names the action. With "copy" a file manager that pastes the item duplicates
    // the file and leaves the working file in its place.
    EXPECT_TRUE(item->data(PasteboardItems::copiedFilesType).startsWith("copy\n"));
    const QList<const QMimeData*> items = {item.get()};
    const auto combined = PasteboardItems::combine(items);
    // Combining writes the list anew, so the action line has to be checked again on the result.
    EXPECT_TRUE(combined->data(PasteboardItems::copiedFilesType).startsWith("copy\n"));
    EXPECT_EQ(combined->urls(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/working/video.mp4"))});
}

TEST(PasteboardList, DamagedListFallsBackToStandardFormats)
{
    QMimeData data;
    // Bytes that do not read as an item list, placed beside ordinary text. split must not fail or
    // return nothing, but give one item made from the standard formats.
    data.setData(PasteboardItems::listType, QByteArray("QVBI garbage"));
    data.setText(QStringLiteral("#123456"));
    const auto items = PasteboardItems::split(data);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("#123456"));
}
