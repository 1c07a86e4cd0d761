/*
 * Plays real clips through QtVideoPlayer and VideoTile, with ffmpeg encoding them on the spot from
 * generated pictures and sound. The tests choose the playback backend before they create a player,
 * start playback, and then run the event loop through processEventsUntil until a condition holds
 * or a time limit passes. One group covers codecs and containers; the others cover files that are
 * broken from the start or after an intact header. Failures are collected through a signal
 * connected before the file is loaded.
 */
#include "qt_playback/qt_video_player.h"
#include "playback/video_player_loader.h"
#include "playback/video_tile.h"
#include "support/broken_video.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;
using quorvel::testing::processEventsUntil;
using quorvel::testing::TempFolder;
using quorvel::testing::cutVideoData;
using quorvel::testing::zeroVideoData;

namespace {

// Runs ffmpeg to its end and succeeds only on a normal exit with code 0 within 120 seconds.
// Otherwise the test is marked as failed with ffmpeg's own messages, but it is not stopped.
bool codecClipTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A three-second clip of the test pattern with a sine tone, in the given
// codecs and container.
QString codecClip(const TempFolder& folder, const QString& name, const QStringList& codecs, bool audio = true)
{
    // "-y" overwrites without asking, since nobody could answer a prompt, and "-v error" keeps the
    // output down to real errors. The lavfi inputs are generated, so no sample file is needed.
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x180:rate=25:duration=3")};
    if (audio)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=3");
    // ffmpeg applies options to the next file named, so the codec options have to stand after the
    // inputs and directly before the output. The container follows from the extension of the name.
    arguments << codecs << folder.file(name);
    codecClipTool(arguments);
    return folder.file(name);
}

// One encoding to try. The name becomes the end of the test's name, so it must be unique and hold
// only characters GoogleTest allows there; the codecs are arguments handed to ffmpeg unchanged.
struct CodecCase {
    const char* name;
    const char* file;
    QStringList codecs;
    // Qt 6.4's FFmpeg backend seeks Matroska files back to their start; the
    // importer admits only the MP4/MOV family, so no such file reaches a tile.
    bool seeks = true;
};

class VideoCodecPlayback : public ::testing::TestWithParam<CodecCase> {
protected:
    // Runs once before the first case of the suite, hence before a case constructs its player.
    static void SetUpTestSuite() { VideoPlayerLoader::chooseBackend(); }
};

} // namespace

// Plays a clip past its first second, then seeks while paused, then lets it run out. Cases that
// cannot seek stop after the first part.
TEST_P(VideoCodecPlayback, PlaysPastOneSecond)
{
    const CodecCase& c = GetParam();
    TempFolder folder;
    const QString path = codecClip(folder, QString::fromLatin1(c.file), c.codecs);
    QtVideoPlayer player;
    QString failure;
    // Connected before load(), so that a failure reported while loading is caught as well.
    QObject::connect(&player, &VideoPlayer::failed, [&](const QString& m) { failure = m; });
    player.load(QUrl::fromLocalFile(path));
    player.play();
    // A failure ends the wait too, so an unplayable codec is reported at once instead of after 20
    // seconds. The next expectation tells the two outcomes apart.
    EXPECT_TRUE(processEventsUntil([&] { return !failure.isEmpty() || player.position() > 1.0; }, std::chrono::seconds(20)))
        << c.name << " stopped at " << player.position();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_GT(player.framesReceived(), 0u);
    EXPECT_FALSE(player.currentFrame().isNull());

    if (!c.seeks)
        return;
    // Seeks report their arrival; the end keeps the player paused there.
    bool arrived = false;
    // The positions serve the failure message only: they show how far the player got.
    std::vector<double> positions;
    QObject::connect(&player, &VideoPlayer::positionChanged, [&](double s) { positions.push_back(s); });
    player.pause();
    // Taken after the pause and compared below, so that a different picture can be put down to the
    // seek.
    const QImage before = player.currentFrame();
    // Takes over the finished flag, so an interrupted seek does not count as an arrival.
    player.seek(2.5, true, [&](bool finished) { arrived = finished; });
    EXPECT_TRUE(processEventsUntil([&] { return arrived; }, std::chrono::seconds(10)))
        << c.name << " reported " << ::testing::PrintToString(positions);
    // The paused picture follows the seek and the player stays paused.
    EXPECT_TRUE(processEventsUntil([&] { return player.currentFrame() != before; }, std::chrono::seconds(10))) << c.name;
    EXPECT_FALSE(player.isPlaying());
    // From 2.5 about half a second is left of the three-second clip. The player has to stop by
    // itself there and report a position within 0.1 of the end.
    player.play();
    EXPECT_TRUE(processEventsUntil([&] { return !player.isPlaying(); }, std::chrono::seconds(10))) << c.name;
    EXPECT_NEAR(player.position(), 3.0, 0.1) << c.name;
    EXPECT_FALSE(player.currentFrame().isNull()) << "the last frame stays";
}

// Six encodings, of which only the WebM one turns the seek part off. The function at the end names
// each test after its case, as in Codecs/VideoCodecPlayback.PlaysPastOneSecond/Av1.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoCodecPlayback,
    ::testing::Values(
        CodecCase{"H264Aac", "clip.mp4",
                  {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                   QStringLiteral("-c:a"), QStringLiteral("aac")}},
        CodecCase{"HevcMov", "clip.mov",
                  {QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-x265-params"), QStringLiteral("log-level=error"),
                   QStringLiteral("-tag:v"), QStringLiteral("hvc1"), QStringLiteral("-c:a"), QStringLiteral("aac")}},
        CodecCase{"Vp9OpusMp4", "clip-vp9.mp4",
                  {QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"), QStringLiteral("realtime"),
                   QStringLiteral("-c:a"), QStringLiteral("libopus")}},
        CodecCase{"Vp9OpusWebm", "clip.webm",
                  {QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"), QStringLiteral("realtime"),
                   QStringLiteral("-c:a"), QStringLiteral("libopus")},
                  false},
        CodecCase{"Av1", "clip-av1.mp4",
                  {QStringLiteral("-c:v"), QStringLiteral("libsvtav1"), QStringLiteral("-preset"), QStringLiteral("12"),
                   QStringLiteral("-c:a"), QStringLiteral("aac")}},
        CodecCase{"ProResMov", "clip-prores.mov",
                  {QStringLiteral("-c:v"), QStringLiteral("prores_ks"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// The file is 4096 letters x and no video at all, while the asset describes an ordinary clip. The
// tile therefore finds out only by trying to play it, and must then drop its live player and offer
// a retry.
TEST(VideoTileUnavailable, BrokenFileEndsInRetry)
{
    VideoPlayerLoader::chooseBackend();
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("broken.mp4"));
    quorvel::testing::writeFileBytes(path, QByteArray(4096, 'x'));
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(path);
    asset.pixelSize = QSizeF(320, 180);
    asset.duration = 3;
    asset.filename = QStringLiteral("broken.mp4");
    VideoTile tile(asset, VideoTileServices::standard());
    tile.setMediaVisible(true);
    tile.play();
    EXPECT_TRUE(processEventsUntil([&] { return tile.failed(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(tile.isLive());
    EXPECT_EQ(VideoTile::unavailableText(), QStringLiteral("Video unavailable"));
    EXPECT_EQ(tile.centreButtonText(), QStringLiteral("Retry video"));
}

namespace {

// A ten-second H.264/AAC clip with its header first, as imports keep it.
QString tenSecondClip(const TempFolder& folder)
{
    // At 25 frames a second, "-g 25" puts a key frame at least once a second. "+faststart" moves
    // the index to the front, so it survives when data further back is cut off or zeroed.
    const QString path = folder.file(QStringLiteral("ten.mp4"));
    codecClipTool({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x180:rate=25:duration=10"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10"), QStringLiteral("-c:v"),
        QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), path});
    return path;
}

// Describes the clip as it was before the damage: the duration stays at ten seconds although the
// file no longer holds that much.
CanvasVideoAsset brokenTailAsset(const QString& path)
{
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(path);
    asset.pixelSize = QSizeF(320, 180);
    asset.duration = 10;
    asset.filename = QStringLiteral("broken-tail.mp4");
    return asset;
}

} // namespace

// Data that breaks off, or stops decoding, within the first second of a
// clip whose header promises ten: playing it ends in a failure, never in a
// quiet end of the clip.
TEST(VideoBrokenAfterHeader, PlayingEndsInAFailureWithinTheFirstSecond)
{
    VideoPlayerLoader::chooseBackend();
    TempFolder folder;
    const QString clip = tenSecondClip(folder);
    const QString cut = folder.file(QStringLiteral("cut.mp4"));
    const QString zeroed = folder.file(QStringLiteral("zeroed.mp4"));
    // Both damaged copies must exist, or the loop below would fail for the wrong reason.
    ASSERT_TRUE(cutVideoData(clip, cut, 0.05));
    ASSERT_TRUE(zeroVideoData(clip, zeroed, 0.05));
    // Each copy gets a player and a failure text of its own, so a failure of the first cannot pass
    // for one of the second.
    for (const QString& path : {cut, zeroed}) {
        QtVideoPlayer player;
        QString failure;
        QObject::connect(&player, &VideoPlayer::failed, [&](const QString& m) { failure = m; });
        player.load(QUrl::fromLocalFile(path));
        player.play();
        // Waits for the failure alone. A player that merely stops lets the time run out, and the
        // message then shows where it stood.
        EXPECT_TRUE(processEventsUntil([&] { return !failure.isEmpty(); }, std::chrono::seconds(20)))
            << path.toStdString() << " stopped at " << player.position() << ", playing " << player.isPlaying();
        EXPECT_FALSE(player.isPlaying());
    }
}

TEST(VideoBrokenAfterHeader, TheTileSaysVideoUnavailableAndOffersRetry)
{
    VideoPlayerLoader::chooseBackend();
    TempFolder folder;
    const QString cut = folder.file(QStringLiteral("cut.mp4"));
    ASSERT_TRUE(cutVideoData(tenSecondClip(folder), cut, 0.05));
    VideoTile tile(brokenTailAsset(cut), VideoTileServices::standard());
    tile.setMediaVisible(true);
    tile.play();
    // Checked before the wait below runs the event loop: the tile did go live, so its later state
    // comes from the failure and not from a start that never happened.
    ASSERT_TRUE(tile.isLive());
    EXPECT_TRUE(processEventsUntil([&] { return tile.failed(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(tile.isLive());
    // The place reached in the damaged clip is not kept.
    EXPECT_EQ(tile.resumePosition(), 0);
    EXPECT_EQ(tile.centreButtonText(), QStringLiteral("Retry video"));
}

// The counterpart to the broken clips: stopping at the true end must not be taken for data that
// broke off.
TEST(VideoBrokenAfterHeader, AnIntactClipPlayedNearItsEndEndsQuietly)
{
    VideoPlayerLoader::chooseBackend();
    TempFolder folder;
    QtVideoPlayer player;
    QString failure;
    QObject::connect(&player, &VideoPlayer::failed, [&](const QString& m) { failure = m; });
    player.load(QUrl::fromLocalFile(tenSecondClip(folder)));
    bool arrived = false;
    // The seek is asked for straight after load(), before the event loop has run, so the player
    // has to keep it until it can carry it out. About 0.4 seconds are left to play from there.
    player.seek(9.6, true, [&](bool finished) { arrived = finished; });
    player.play();
    // The limit lies a little below the target of 9.6, so a seek that lands slightly early still
    // passes. Playing from the start would take 9.5 seconds to get here.
    ASSERT_TRUE(processEventsUntil([&] { return player.position() >= 9.5; }, std::chrono::seconds(20)));
    EXPECT_TRUE(processEventsUntil([&] { return !player.isPlaying(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_NEAR(player.position(), 10.0, 0.1);
    Q_UNUSED(arrived);
}
