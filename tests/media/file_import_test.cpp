// Import of files and dropped items, and the run every import shares.
#include "media/cancel_flag.h"
#include "media/canvas_import.h"
#include "values/import_limits.h"
#include "media/pasteboard_items.h"
#include "import_result.h"
#include "media_fixtures.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeData>
#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Loader that finishes inside the very call that starts it, with a note and no error. The text is
// captured by value, so the loader may outlive the caller's string.
ImportItemLoader immediate(const QString& text)
{
    return [text](ImportItemDone done) { done(CanvasImportedContent::note(text), std::nullopt); };
}

// Loader that drops its completion without calling it. Dropping it does not count as finishing, so
// only the run's time limit can end such an item.
ImportItemLoader never()
{
    return [](ImportItemDone) {};
}

// Gives null when the payload holds another alternative, so callers assert the pointer before
// reading through it. It points into the given content, which must stay alive meanwhile.
const CanvasImportedContent::NamedImage* namedImage(const CanvasImportedContent& content)
{
    return std::get_if<CanvasImportedContent::NamedImage>(&content.content().payload());
}

} // namespace

TEST(ImportRun, CompletesOnceInInputOrderAfterTheMainLoop)
{
    ImportResult result;
    // With no loaders, the error passed in is all there is to deliver: it must come back
    // unchanged, and through the event loop rather than from inside run().
    CanvasImportRun::run({}, {QStringLiteral("first")}, 30, collect(result));
    EXPECT_FALSE(result.done) << "the completion is always asynchronous";
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }));
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("first")});

    ImportResult ordered;
    // The second item finishes first; contents still come in input order.
    ImportItemDone heldFirst;
    // The first loader only stores its completion for the test to call later, while the second
    // completes at once, so the finishing order is the reverse of the input order.
    CanvasImportRun::run({[&](ImportItemDone done) { heldFirst = done; }, immediate(QStringLiteral("b"))}, {}, 30, collect(ordered));
    // The predicate stays false, so this pumps events for the whole 20 ms and gives the second
    // item time to finish before the first is released.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    heldFirst(CanvasImportedContent::note(QStringLiteral("a")), std::nullopt);
    // A second call on the same completion must have no effect: below, the list still has two
    // entries and the first still reads "a".
    heldFirst(CanvasImportedContent::note(QStringLiteral("again")), std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return ordered.done; }));
    ASSERT_EQ(ordered.contents.size(), 2);
    EXPECT_EQ(std::get<CanvasImportedContent::Note>(ordered.contents[0].payload()).text, QStringLiteral("a"));
    EXPECT_EQ(std::get<CanvasImportedContent::Note>(ordered.contents[1].payload()).text, QStringLiteral("b"));
}

TEST(ImportRun, AnItemThatNeverCompletesTimesOutAndTheRestImport)
{
    // The run takes its time from this clock, so the 30 second limit passes only through advance()
    // and the test need not wait for it.
    auto clock = std::make_shared<ManualClock>();
    ImportResult result;
    ImportItemDone late;
    CanvasImportRun::run({[&](ImportItemDone done) { late = done; }, immediate(QStringLiteral("fine"))}, {}, 30, collect(result), clock);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    // 29.9 is just inside the limit of 30; the later step of 0.2 brings the total to 30.1 and
    // expires the item.
    clock->advance(29.9);
    EXPECT_FALSE(result.done);
    // The completion carries a cancel flag that the item's work can poll. It has to exist from the
    // start and stay unset until the limit passes.
    ASSERT_TRUE(late.cancel());
    EXPECT_FALSE(late.cancel()->isCancelled());
    clock->advance(0.2);
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }));
    EXPECT_EQ(result.contents.size(), 1);
    EXPECT_EQ(result.errors, QStringList{ImportLimits::itemTimedOutMessage()});
    EXPECT_TRUE(late.cancel()->isCancelled()) << "the item's work is told to stop";
    // A late result is discarded without effect.
    late(CanvasImportedContent::note(QStringLiteral("late")), std::nullopt);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    // Neither the item that finished early nor the one that expired may leave its timeout behind
    // on the clock.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST(ImportRun, TimeoutArgumentsAreBounded)
{
    // Zero and negative limits are raised to a thousandth of a second, infinity and NaN fall back
    // to 30, and an ordinary value such as 12 passes through unchanged.
    const struct {
        double requested;
        double effective;
    } cases[] = {{0, 0.001}, {-5, 0.001}, {std::numeric_limits<double>::infinity(), 30}, {std::nan(""), 30}, {12, 12}};
    for (const auto& c : cases) {
        auto clock = std::make_shared<ManualClock>();
        ImportResult result;
        CanvasImportRun::run({never()}, {}, c.requested, collect(result), clock);
        // The two steps bracket the limit: for 12 the clock stands at 11.988, where the run must
        // still wait, and then at 12.012, where it must have ended. A limit that is off by more
        // than about 0.1 percent fails one of the checks.
        clock->advance(c.effective * 0.999);
        processEventsUntil([] { return false; }, std::chrono::milliseconds(5));
        EXPECT_FALSE(result.done) << c.requested;
        clock->advance(c.effective * 0.002);
        EXPECT_TRUE(processEventsUntil([&] { return result.done; })) << c.requested;
    }
}

TEST(FileImport, ImageFilesKeepTheirNamesAndBytesWithOrientationApplied)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("portrait.jpg"));
    // The pixels are stored as 40 × 30 with a quarter turn in the metadata. The import reports the
    // turned size, 30 × 40, yet hands on the file's bytes unchanged.
    const QByteArray bytes = encodedImage(40, 30, "jpeg", Qt::green, QImageIOHandler::TransformationRotate90);
    writeFileBytes(path, bytes);
    ImportResult result;
    CanvasImageImporter::importFiles({QUrl::fromLocalFile(path)}, collect(result));
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }));
    ASSERT_EQ(result.contents.size(), 1);
    const auto* image = namedImage(result.contents[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize, QSizeF(30, 40));
    EXPECT_EQ(image->data, bytes);
    EXPECT_EQ(image->filename, QStringLiteral("portrait.jpg"));
}

TEST(FileImport, CountLimitAndEmptyList)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("a.png"));
    writeFileBytes(path, pngImage(4, 4));
    // One more than the 64 that are accepted. The same URL is repeated, so the result also shows
    // that duplicates are counted and imported separately.
    QList<QUrl> urls(65, QUrl::fromLocalFile(path));
    ImportResult result;
    CanvasImageImporter::importFiles(urls, collect(result));
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }));
    EXPECT_EQ(result.contents.size(), 64);
    EXPECT_EQ(result.errors, QStringList{ImportLimits::fileCountMessage()});

    // An empty list still completes, and still not before the event loop runs, so callers can rely
    // on the callback even with nothing to import.
    ImportResult empty;
    CanvasImageImporter::importFiles({}, collect(empty));
    EXPECT_FALSE(empty.done);
    ASSERT_TRUE(processEventsUntil([&] { return empty.done; }));
    EXPECT_TRUE(empty.contents.isEmpty() && empty.errors.isEmpty());
}

TEST(FileImport, ThreeLargeImagesExceedTheImportBudget)
{
    TempFolder folder;
    QList<QUrl> urls;
    for (int i = 0; i < 3; ++i) {
        const QString path = folder.file(QStringLiteral("big%1.png").arg(i));
        writeFileBytes(path, pngImage(16, 16));
        QFile file(path);
        // Each file grows to 100 MiB while its image stays readable. Two of them, 200 MiB, fit the
        // budget of one import; the third would make 300 MiB and is refused, without undoing the
        // first two.
        ASSERT_TRUE(file.resize(100 * 1024 * 1024)); // sparse zeros after the image
        urls.append(QUrl::fromLocalFile(path));
    }
    ImportResult result;
    CanvasImageImporter::importFiles(urls, collect(result));
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }, std::chrono::seconds(60)));
    EXPECT_EQ(result.contents.size(), 2);
    EXPECT_EQ(result.errors, QStringList{ImportLimits::importedImagesTooLargeMessage()});
}

TEST(FileImport, DevicesAndFifosAreRefusedAtOnce)
{
    TempFolder folder;
    const QString fifo = folder.file(QStringLiteral("pipe.jpg"));
    // No process writes to this pipe, so a plain blocking open for reading would hang, and
    // /dev/zero has no end to read to. The image extension on the pipe makes sure that the name
    // alone does not decide.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ImportResult result;
    CanvasImageImporter::importFiles({QUrl::fromLocalFile(QStringLiteral("/dev/zero")), QUrl::fromLocalFile(fifo)}, collect(result));
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }, std::chrono::seconds(5)));
    EXPECT_TRUE(result.contents.isEmpty());
    EXPECT_EQ(result.errors, QStringList(2, ImportLimits::unreadableImageMessage()));
}

TEST(DropImport, ItemsBecomeTheRightContents)
{
    TempFolder folder;
    const QString imagePath = folder.file(QStringLiteral("photo.png"));
    const QByteArray png = pngImage(10, 6);
    writeFileBytes(imagePath, png);

    auto files = std::make_unique<QMimeData>();
    files->setUrls({QUrl::fromLocalFile(imagePath)});
    auto imageData = std::make_shared<QMimeData>();
    imageData->setData(QStringLiteral("image/png"), png);
    auto colours = std::make_shared<QMimeData>();
    colours->setText(QStringLiteral("#112233, #445566"));
    auto word = std::make_shared<QMimeData>();
    // All six letters of this word are hex digits, so it reads as a single colour without a
    // leading #.
    word->setText(QStringLiteral("facade"));
    auto link = std::make_shared<QMimeData>();
    // The spaces around the address must be gone from the recorded source URL.
    link->setText(QStringLiteral(" https://example.com/page "));
    auto prose = std::make_shared<QMimeData>();
    prose->setText(QStringLiteral("just some words"));
    auto remoteFile = std::make_shared<QMimeData>();
    // A web address under the file URL type is an error of its own and does not fall back to being
    // a link.
    remoteFile->setData(CanvasPasteOrigin::fileURLType, "https://example.com/file.png");

    QList<std::shared_ptr<QMimeData>> providers = PasteboardItems::split(*files);
    providers << imageData << colours << word << link << prose << remoteFile;

    ImportResult canvas;
    // Seven items go in: five become contents, and the last two, the prose and the false file URL,
    // become the two errors, in that order.
    CanvasImageImporter::importProviders(providers, 30, false, true, collect(canvas));
    ASSERT_TRUE(processEventsUntil([&] { return canvas.done; }));
    ASSERT_EQ(canvas.contents.size(), 5);
    const auto* named = namedImage(canvas.contents[0]);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->filename, QStringLiteral("photo.png"));
    EXPECT_EQ(canvas.contents[0].pasteOrigin()->sourceFile, imagePath);
    EXPECT_FALSE(canvas.contents[0].pasteOrigin()->sourceURL);
    EXPECT_EQ(canvas.contents[1].content().kindCase(), CanvasImportedContent::Case::Image);
    EXPECT_EQ(std::get<CanvasImportedContent::Palette>(canvas.contents[2].content().payload()).colors.size(), 2);
    EXPECT_EQ(std::get<CanvasImportedContent::Palette>(canvas.contents[3].content().payload()).colors.size(), 1);
    EXPECT_EQ(canvas.contents[4].content().kindCase(), CanvasImportedContent::Case::Link);
    EXPECT_EQ(canvas.contents[4].pasteOrigin()->sourceURL, QStringLiteral("https://example.com/page"));
    EXPECT_EQ(canvas.errors, (QStringList{ImportLimits::unsupportedDroppedItemMessage(), ImportLimits::invalidFileURLMessage()}));

    ImportResult waitingRoom;
    // The same prose that was refused above becomes a note once the two flags are the other way
    // round.
    CanvasImageImporter::importProviders({prose}, 30, true, false, collect(waitingRoom));
    ASSERT_TRUE(processEventsUntil([&] { return waitingRoom.done; }));
    ASSERT_EQ(waitingRoom.contents.size(), 1);
    EXPECT_EQ(waitingRoom.contents[0].kindCase(), CanvasImportedContent::Case::Note);
}

TEST(DropImport, CountLimitAndFontLinks)
{
    QList<std::shared_ptr<QMimeData>> providers;
    for (int i = 0; i < 65; ++i) {
        auto item = std::make_shared<QMimeData>();
        item->setText(QStringLiteral("#000000"));
        providers.append(item);
    }
    ImportResult result;
    CanvasImageImporter::importProviders(providers, 30, false, false, collect(result));
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }));
    EXPECT_EQ(result.contents.size(), 64);
    // value(0) gives an empty string for an empty list, so a missing error fails the comparison
    // instead of reading out of bounds.
    EXPECT_EQ(result.errors.value(0), ImportLimits::dropCountMessage());

    CanvasImportServices services = CanvasImportServices::defaults();
    QList<QUrl> fontRequests;
    // This stub takes the place of the default font loader, so nothing is downloaded. It completes
    // with a recognisable error, which proves that the .woff2 address was routed here and not
    // turned into a link.
    services.loadFont = [&](const QUrl& url, ImportItemDone done) {
        fontRequests.append(url);
        done(std::nullopt, QStringLiteral("font importer reached"));
    };
    auto font = std::make_shared<QMimeData>();
    font->setText(QStringLiteral("https://example.com/fonts/Display.woff2"));
    ImportResult fontResult;
    CanvasImageImporter::importProviders({font}, 30, false, false, collect(fontResult), services);
    ASSERT_TRUE(processEventsUntil([&] { return fontResult.done; }));
    EXPECT_EQ(fontRequests.size(), 1);
    EXPECT_EQ(fontResult.errors, QStringList{QStringLiteral("font importer reached")});
}
