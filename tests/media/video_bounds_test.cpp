// Video import of hostile files: the container is chosen by content from an
// allow-list, frames are bounded by the image pixel limit before anything is
// decoded, and an item's time limit stops its import.
#include "crafted_video.h"
#include "import_result.h"
#include "media/cancel_flag.h"
#include "media/canvas_import.h"
#include "media/canvas_video_importer.h"
#include "values/import_limits.h"
#include "media/media_files.h"
#include "media/video_input.h"
#include "media_fixtures.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Points the cache at a fresh folder, so privateFoldersLeft sees only what the current test left.
// Declare it before anything that imports. The destructor body runs before the member is
// destroyed, so the variable is unset while the folder still exists.
class HostileCacheHome {
public:
    HostileCacheHome() { qputenv("QUORVEL_CACHE_HOME", folder.path().toLocal8Bit()); }
    ~HostileCacheHome() { qunsetenv("QUORVEL_CACHE_HOME"); }
    TempFolder folder;
};

// Prints errors only and overwrites an existing output without asking, as a prompt would stall the
// test.
bool runFFmpeg(QStringList arguments)
{
    return runTool(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
}

// Half a second of test picture, in the container `format` chooses.
QString makeHalfSecondClip(const QString& path, const QString& format)
{
    // The explicit format before the output path decides the container; otherwise ffmpeg would go
    // by the file extension, which the container test deliberately mismatches. Four pictures a
    // second for half a second make two frames.
    EXPECT_TRUE(runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=4"),
                        QStringLiteral("-t"), QStringLiteral("0.5"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                        QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-f"), format, path}));
    return path;
}

// Looks at folders only, directly under the root; loose files do not count. A root that was never
// created reads as nothing left.
bool privateFoldersLeft()
{
    return QDirIterator(MediaFiles::privateTemporaryRoot(), QDir::Dirs | QDir::NoDotAndDotDot).hasNext();
}

} // namespace

TEST(VideoFrameBound, FramesAboveTheImagePixelLimitAreRefusedBeforeDecoding)
{
    HostileCacheHome cache;
    TempFolder folder;
    const struct {
        // The second case is one column over the limit: 10001 x 10000 is 100,010,000 pixels,
        // 10,000 too many.
        int width;
        int height;
        bool imported;
    } cases[] = {
        {10000, 10000, true}, // exactly the image limit of 100 megapixels
        {10001, 10000, false},
        {16000, 16000, false}, // 1 MB on disk, 256 megapixels decoded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const QString movie = folder.file(QStringLiteral("frame-%1.mov").arg(c.width));
        ASSERT_TRUE(writeMJPEGMovie(movie, c.width, c.height));
        const std::optional<CanvasVideoAsset> asset = CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(movie));
        ASSERT_EQ(asset.has_value(), c.imported);
        // Reads the original file directly, without the import before it, so the limit has to hold
        // on this path as well.
        EXPECT_EQ(CanvasVideoImporter::firstFrame(movie, CanvasVideoImporter::kPosterEdge).isNull(), !c.imported);
        if (!asset)
            continue;
        EXPECT_EQ(asset->pixelSize, QSizeF(c.width, c.height));
        EXPECT_NEAR(asset->duration, 1.0, 0.01);
        ASSERT_TRUE(asset->posterData);
        QImage poster;
        ASSERT_TRUE(poster.loadFromData(*asset->posterData, "JPEG"));
        // The 10000-pixel edges are scaled down to 640. The grey in the middle gets a margin of 3
        // because JPEG is lossy.
        EXPECT_EQ(poster.size(), QSize(640, 640));
        EXPECT_NEAR(qGray(poster.pixel(320, 320)), 128, 3);
    }
    // The assets of the loop are out of scope by now, so an accepted import must not leave its
    // folder behind any more than a refused one.
    EXPECT_FALSE(privateFoldersLeft());
}

TEST(VideoContainer, OnlyMP4AndQuickTimeContentIsOpenedWhateverTheName)
{
    HostileCacheHome cache;
    TempFolder folder;
    // A real, playable clip for the playlist and the concat script to name, so that their refusal
    // cannot be put down to a missing target.
    const QString local = makeHalfSecondClip(folder.file(QStringLiteral("private.mp4")), QStringLiteral("mp4"));
    const QString playlist = folder.file(QStringLiteral("clip.mp4"));
    writeFileBytes(playlist, ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + QFile::encodeName(local) + "\n#EXT-X-ENDLIST\n"));
    const QString concat = folder.file(QStringLiteral("list.mov"));
    writeFileBytes(concat, "ffconcat version 1.0\nfile '" + QFile::encodeName(local) + "'\n");
    const QString text = folder.file(QStringLiteral("notes.m4v"));
    writeFileBytes(text, "not a movie at all");
    const struct {
        QString path;
        bool imported;
    } cases[] = {
        {playlist, false},
        {concat, false},
        {text, false},
        {makeHalfSecondClip(folder.file(QStringLiteral("matroska.mp4")), QStringLiteral("matroska")), false},
        {makeHalfSecondClip(folder.file(QStringLiteral("stream.mov")), QStringLiteral("mpegts")), false},
        {makeHalfSecondClip(folder.file(QStringLiteral("quicktime.mp4")), QStringLiteral("mov")), true},
        {makeHalfSecondClip(folder.file(QStringLiteral("mp4-named.mov")), QStringLiteral("mp4")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The check on the bytes and the whole import must give the same answer for each file.
        EXPECT_EQ(VideoInput::isAcceptedContainer(readFileBytes(c.path)), c.imported);
        EXPECT_EQ(CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(c.path)).has_value(), c.imported);
    }

    // Through the file import, the playlist gets the importer's message and
    // nothing of the file it names.
    ImportResult result;
    // The import answers later, through the event loop, so the result is read only once done is
    // set.
    CanvasImageImporter::importFiles({QUrl::fromLocalFile(playlist)}, collect(result));
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }, std::chrono::seconds(30)));
    EXPECT_TRUE(result.contents.isEmpty());
    EXPECT_EQ(result.errors, QStringList{CanvasVideoImporter::failureMessage()});
    EXPECT_FALSE(privateFoldersLeft());
}

TEST(VideoCancellation, ACancelledImportStopsWhereverItIs)
{
    HostileCacheHome cache;
    TempFolder folder;
    const QString clip = makeHalfSecondClip(folder.file(QStringLiteral("clip.mp4")), QStringLiteral("mp4"));
    auto cancelled = CancelFlag::make();
    // Set before the first call, so each entry point has to look at the flag itself. The calls
    // without a flag further down show that the clip is good and that the flag alone caused the
    // failures.
    cancelled->cancel();
    EXPECT_FALSE(CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(clip), cancelled));
    EXPECT_FALSE(CanvasVideoImporter::probe(clip, cancelled));
    EXPECT_TRUE(CanvasVideoImporter::firstFrame(clip, 640, cancelled).isNull());
    EXPECT_FALSE(VideoInput::open(clip, cancelled));
    // The same calls without a cancellation succeed.
    EXPECT_TRUE(CanvasVideoImporter::probe(clip));
    EXPECT_FALSE(CanvasVideoImporter::firstFrame(clip, 640).isNull());
    EXPECT_FALSE(privateFoldersLeft());
}

TEST(VideoCancellation, AnItemsTimeLimitTakesItsImportOutOfTheQueue)
{
    HostileCacheHome cache;
    TempFolder folder;
    const QString clip = makeHalfSecondClip(folder.file(QStringLiteral("clip.mp4")), QStringLiteral("mp4"));
    // Both import slots are busy, so the item waits for the gate.
    VideoImportGate& gate = CanvasVideoImporter::gate();
    int held = 0;
    gate.acquire([&held](bool granted) { held += granted ? 1 : 0; });
    gate.acquire([&held](bool granted) { held += granted ? 1 : 0; });
    ASSERT_TRUE(processEventsUntil([&] { return held == 2; }));
    // Time moves only when the test advances it, so the limit is reached without real waiting.
    auto clock = std::make_shared<ManualClock>();
    CanvasImportServices services = CanvasImportServices::defaults();
    services.clock = clock;
    ImportResult result;
    CanvasImageImporter::importFiles({QUrl::fromLocalFile(clip)}, collect(result), services);
    // The item must already be queued when the clock jumps; otherwise the limit could strike at an
    // earlier stage and the queue would go untested.
    ASSERT_TRUE(processEventsUntil([&] { return gate.waiting() == 1; }));
    clock->advance(ImportLimits::kItemTimeoutSeconds);
    ASSERT_TRUE(processEventsUntil([&] { return result.done; }));
    EXPECT_EQ(result.errors, QStringList{ImportLimits::itemTimedOutMessage()});
    EXPECT_EQ(gate.waiting(), 0) << "the timed-out import no longer waits for a slot";
    // Released only after the checks, as a free slot before the timeout would have let the item
    // start.
    gate.release();
    gate.release();
    EXPECT_EQ(gate.active(), 0);
    // The condition is never true, so this just runs the event loop for 50 ms, giving an import
    // that wrongly lived on the time to create its folder.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(privateFoldersLeft()) << "it copied nothing";
}
