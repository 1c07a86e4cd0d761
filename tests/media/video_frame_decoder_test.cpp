// Paused frames and frame capture: seeking, tolerance, rotation, sizes,
// invalid times and gate order, on clips made by ffmpeg.
#include "media/canvas_video_playback.h"
#include "media/ordered_gate.h"
#include "media/video_frame_capture.h"
#include "media/video_paused_frame_decoder.h"
#include "video_test_clips.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Clips shared by the cases of this file, made once.
class VideoFrameClips : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture. The cache variable is set before any clip is
    // decoded, and an ASSERT that fails here leaves the function, so the later clips are not made.
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        qputenv("QUORVEL_CACHE_HOME", folder->file(QStringLiteral("cache")).toLocal8Bit());
        plain = folder->file(QStringLiteral("plain.mp4"));
        ASSERT_TRUE(makeVideoTestClip(plain, {}));
        rotated = folder->file(QStringLiteral("rotated.mp4"));
        ASSERT_TRUE(makeVideoTestClip(rotated, {QStringLiteral("320x240"), 25, 1, 90}));
        // The second half of the file is cut away: its index still names
        // frames that are not there.
        broken = folder->file(QStringLiteral("broken.mp4"));
        const QByteArray whole = readFileBytes(plain);
        writeFileBytes(broken, whole.left(whole.size() / 2));
    }
    static void TearDownTestSuite()
    {
        qunsetenv("QUORVEL_CACHE_HOME");
        delete folder;
        folder = nullptr;
    }

    // Builds just enough of an asset for a playback source. Each call makes a new id, so two
    // assets of the same path count as different ones.
    static CanvasVideoAsset assetOf(const QString& path)
    {
        CanvasVideoAsset asset;
        asset.id = QUuid::createUuid();
        asset.fileURL = QUrl::fromLocalFile(path);
        asset.filename = QStringLiteral("clip.mp4");
        return asset;
    }

    // Static because googletest creates a new fixture object for each test, while the clips have
    // to last through all of them.
    static TempFolder* folder;
    static QString plain;
    static QString rotated;
    static QString broken;
};

TempFolder* VideoFrameClips::folder = nullptr;
QString VideoFrameClips::plain;
QString VideoFrameClips::rotated;
QString VideoFrameClips::broken;

// Turns the asynchronous capture into a plain return value by running the event loop until the
// callback has come. An empty result normally means the capture was refused; if no answer comes
// within 60 seconds, the expectation fails as well.
std::optional<VideoCapturedFrame> captureOf(const CanvasVideoPlaybackSource& source, double seconds)
{
    bool done = false;
    std::optional<VideoCapturedFrame> result;
    VideoFrameCapture::capture(source, seconds, QCoreApplication::instance(), [&](std::optional<VideoCapturedFrame> frame) {
        done = true;
        result = std::move(frame);
    });
    EXPECT_TRUE(processEventsUntil([&] { return done; }, std::chrono::seconds(60)));
    return result;
}

} // namespace

TEST_F(VideoFrameClips, ExactFramesMatchFfmpegsOwnFrameAtTheTime)
{
    // Between key frames (every second), on a frame start and between two.
    for (const double seconds : {0.0, 0.52, 1.0, 1.36, 1.96}) {
        // The edge limit of 4096 is far above the clip's size, so the picture is compared
        // unscaled. The last argument asks for the exact frame instead of a near one.
        const QImage ours = VideoPausedFrameDecoder::decode(plain, seconds, 4096, true);
        const QImage theirs = ffmpegFrameAt(plain, seconds, folder->file(QStringLiteral("frame.png")));
        ASSERT_FALSE(ours.isNull()) << seconds;
        EXPECT_EQ(ours.size(), QSize(320, 240));
        EXPECT_GT(psnrOf(ours, theirs), 35) << seconds;
        // The neighbouring frame is visibly another one.
        const QImage next = ffmpegFrameAt(plain, seconds + 0.04, folder->file(QStringLiteral("next.png")));
        // Frames are 0.04 s apart. At 1.96 the next one would start at 2.0, where the clip ends,
        // so there is no neighbour to compare with. Elsewhere the right frame must win by 3 dB,
        // which a decoder that is one frame late would fail.
        if (seconds + 0.04 < 2) {
            EXPECT_GT(psnrOf(ours, theirs), psnrOf(ours, next) + 3) << seconds;
        }
    }
}

TEST_F(VideoFrameClips, LooseFramesLieWithinATenthOfTheTime)
{
    const double seconds = 1.5;
    const QImage loose = VideoPausedFrameDecoder::decode(plain, seconds, 640, false);
    ASSERT_FALSE(loose.isNull());
    double best = 0;
    // Tries the six frames from 1.40 to 1.60 and keeps the best match, as any of them is a valid
    // loose answer. The extra 0.0001 keeps rounding in the repeated additions from dropping the
    // last one.
    for (double t = seconds - 0.1; t <= seconds + 0.1001; t += 0.04)
        best = std::max(best, psnrOf(loose, ffmpegFrameAt(plain, t, folder->file(QStringLiteral("near.png")))));
    EXPECT_GT(best, 35);
}

TEST_F(VideoFrameClips, TimesOutsideTheClip)
{
    // Finite times are clamped to the clip, while infinity and NaN have no nearest frame and give
    // a null image.
    struct Case {
        const char* name;
        double seconds;
        bool image;
    };
    const Case cases[] = {
        {"negative reads as the start", -3, true},
        {"past the end gives the last frame", 60, true},
        {"infinite", std::numeric_limits<double>::infinity(), false},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!VideoPausedFrameDecoder::decode(plain, c.seconds, 640, true).isNull(), c.image) << c.name;
    // A non-null image alone would not show which frame came back, so the picture for -3 is
    // compared with the one for 0.
    EXPECT_GT(psnrOf(VideoPausedFrameDecoder::decode(plain, -3, 640, true), VideoPausedFrameDecoder::decode(plain, 0, 640, true)), 60);
}

TEST_F(VideoFrameClips, RotatedClipComesBackUprightAndFitted)
{
    // The clip is stored as 320x240 and turned by 90 degrees, so width and height swap. The limit
    // applies to the longer edge after the turn and never enlarges: 640 leaves 240x320 alone, 160
    // halves it to 120x160.
    const QImage still = VideoPausedFrameDecoder::decode(rotated, 0.5, 640, false);
    EXPECT_EQ(still.size(), QSize(240, 320));
    const QImage small = VideoPausedFrameDecoder::decode(rotated, 0.5, 160, false);
    EXPECT_EQ(small.size(), QSize(120, 160));
    // The same picture as ffmpeg's, which applies the rotation itself.
    EXPECT_GT(psnrOf(VideoPausedFrameDecoder::decode(rotated, 0.4, 4096, true),
                     ffmpegFrameAt(rotated, 0.4, folder->file(QStringLiteral("rotated.png")))), 35);
}

TEST_F(VideoFrameClips, BrokenTailGivesWhatIsThereAndNeverHangs)
{
    EXPECT_FALSE(VideoPausedFrameDecoder::decode(broken, 0.2, 640, true).isNull());
    // Far into the missing part: whatever decodes last, or nothing.
    const QImage late = VideoPausedFrameDecoder::decode(broken, 1.9, 640, true);
    // Both outcomes are accepted, but a picture that does come back must have the full size. The
    // main point is that the call returns at all.
    if (!late.isNull()) {
        EXPECT_EQ(late.size(), QSize(320, 240));
    }
    EXPECT_TRUE(VideoPausedFrameDecoder::decode(folder->file(QStringLiteral("missing.mp4")), 0, 640, true).isNull());
}

TEST_F(VideoFrameClips, CaptureSizesAndPng)
{
    struct Case {
        QString size;
        QSize captured;
    };
    // The longer edge is limited to 4096 with the proportions kept: 4800x1200 shrinks by 4096/4800
    // to 4096x1024. The other two are below the limit and keep their size.
    const Case cases[] = {
        {QStringLiteral("3840x2160"), QSize(3840, 2160)},
        {QStringLiteral("4800x1200"), QSize(4096, 1024)},
        {QStringLiteral("320x240"), QSize(320, 240)},
    };
    for (const Case& c : cases) {
        const QString path = folder->file(QStringLiteral("capture-%1.mp4").arg(c.size));
        ASSERT_TRUE(makeVideoTestClip(path, {c.size, 5, 0.4, 0, QStringLiteral("libx264"), 5}));
        const CanvasVideoPlaybackSource source(assetOf(path));
        const std::optional<VideoCapturedFrame> frame = captureOf(source, 0.2);
        ASSERT_TRUE(frame) << c.size.toStdString();
        EXPECT_EQ(frame->size, c.captured) << c.size.toStdString();
        // Decodes the data again, so the reported size is checked against the pixels really
        // stored.
        const QImage png = QImage::fromData(frame->data, "PNG");
        EXPECT_EQ(png.size(), c.captured) << c.size.toStdString();
    }
}

// Stricter than the paused-frame decoder: a negative time is refused here, not read as the start.
TEST_F(VideoFrameClips, CaptureRefusesInvalidTimesWithoutTheGate)
{
    const CanvasVideoPlaybackSource source(assetOf(plain));
    // Compared with its earlier value instead of zero, because captures in other tests of this
    // process may already have raised it.
    const int peakBefore = VideoFrameCapture::gate().peakActive();
    struct Case {
        const char* name;
        double seconds;
        bool captures;
    };
    const Case cases[] = {
        {"negative", -0.5, false},
        {"infinite", std::numeric_limits<double>::infinity(), false},
        {"minus infinity", -std::numeric_limits<double>::infinity(), false},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoFrameCapture::validTime(c.seconds), c.captures) << c.name;
        // A refusal must still call back, with no frame; otherwise captureOf would wait out its
        // limit and fail.
        EXPECT_EQ(captureOf(source, c.seconds).has_value(), c.captures) << c.name;
    }
    EXPECT_EQ(VideoFrameCapture::gate().peakActive(), peakBefore) << "an invalid time never takes the gate";
    // Minus zero is the start: the first frame.
    const std::optional<VideoCapturedFrame> first = captureOf(source, -0.0);
    ASSERT_TRUE(first);
    EXPECT_GT(psnrOf(QImage::fromData(first->data, "PNG"), VideoPausedFrameDecoder::decode(plain, 0, 4096, true)), 60);
}

TEST_F(VideoFrameClips, CapturesRunInArrivalOrderAndACancelledOnePassesItsTurn)
{
    const CanvasVideoPlaybackSource source(assetOf(plain));
    OrderedGate& gate = VideoFrameCapture::gate();
    // Holding the only slot makes the three requests queue up, so their order is settled before
    // any of them runs.
    ASSERT_TRUE(gate.tryAcquire()); // a capture already running
    QStringList finished;
    auto leave = CancelFlag::make();
    // The callback copies the name but refers to the list, so the test has to wait for all three
    // answers before it returns. A plus marks a frame, a minus an empty answer.
    auto ask = [&](const QString& name, double seconds, std::shared_ptr<CancelFlag> cancel) {
        VideoFrameCapture::capture(source, seconds, QCoreApplication::instance(),
                                   [&finished, name](std::optional<VideoCapturedFrame> frame) {
                                       finished << name + (frame ? QStringLiteral("+") : QStringLiteral("-"));
                                   },
                                   std::move(cancel));
    };
    ask(QStringLiteral("a"), 0.2, {});
    ask(QStringLiteral("b"), 0.4, leave);
    ask(QStringLiteral("c"), 0.6, {});
    EXPECT_EQ(gate.waiting(), 3);
    leave->cancel();
    EXPECT_EQ(gate.waiting(), 3) << "a cancelled capture keeps its place";
    // One release is enough for all three: a runs and hands the slot on, b answers empty without
    // capturing, then c gets its turn.
    gate.release();
    ASSERT_TRUE(processEventsUntil([&] { return finished.size() == 3; }, std::chrono::seconds(60)));
    EXPECT_EQ(finished, (QStringList{QStringLiteral("a+"), QStringLiteral("b-"), QStringLiteral("c+")}));
    EXPECT_EQ(gate.active(), 0);
    // Captures never overlapped, even while three were waiting.
    EXPECT_EQ(gate.peakActive(), 1);
    EXPECT_EQ(VideoPausedFrameDecoder::gate().active(), 0);
}

TEST_F(VideoFrameClips, PausedFrameGateServesInArrivalOrder)
{
    const CanvasVideoPlaybackSource source(assetOf(plain));
    OrderedGate& gate = VideoPausedFrameDecoder::gate();
    // This gate has two slots, so both must be taken before a request has to queue.
    ASSERT_TRUE(gate.tryAcquire());
    ASSERT_TRUE(gate.tryAcquire());
    QStringList finished;
    auto leave = CancelFlag::make();
    auto ask = [&](const QString& name, std::shared_ptr<CancelFlag> cancel) {
        VideoPausedFrameDecoder::image(source, 1.0, 160, false, QCoreApplication::instance(),
                                       [&finished, name](QImage image) {
                                           finished << name + (image.isNull() ? QStringLiteral("-") : QStringLiteral("+"));
                                       },
                                       std::move(cancel));
    };
    ask(QStringLiteral("a"), leave);
    ask(QStringLiteral("b"), {});
    // Cancelling does not remove the request from the queue; it is answered with a null image when
    // its turn comes.
    leave->cancel();
    EXPECT_EQ(gate.waiting(), 2);
    // One slot back: the cancelled first waiter takes it and passes it on at
    // once, so the second decodes while the other slot is still held.
    gate.release();
    ASSERT_TRUE(processEventsUntil([&] { return finished.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(finished, (QStringList{QStringLiteral("a-"), QStringLiteral("b+")}));
    // Gives back the second slot, which the test itself still held while b was decoding.
    gate.release();
    // The worker hands its slot back just after its answer is posted.
    EXPECT_TRUE(processEventsUntil([&] { return gate.active() == 0; }, std::chrono::seconds(60)));
}
