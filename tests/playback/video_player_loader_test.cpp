/*
 * Exercises the loader that supplies video players from a separately loaded module, first with the
 * module absent and then with it present. The second test generates a real clip, plays it and
 * seeks in it, so it runs on the system clock and the Qt event loop. Results arrive through
 * signals and callbacks, which is why each step waits on a condition with a time limit.
 */
#include "playback/video_player_loader.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;
using quorvel::testing::processEventsUntil;
using quorvel::testing::TempFolder;

namespace {

// A three-second H.264/AAC clip of the test pattern with a tone.
QString loaderClip(const TempFolder& folder)
{
    const QString path = folder.file(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    // The clip is synthesised by the ffmpeg program, which must be on the path and include
    // libx264. At 25 frames a second for three seconds it holds 75 pictures.
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x180:rate=25:duration=3"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=3"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), path});
    // EXPECT is used because a fatal ASSERT can't be used in a function that returns a value. The
    // test therefore goes on with the path even after ffmpeg fails.
    EXPECT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

} // namespace

// Runs first in this program: once loaded, the module stays.
TEST(VideoPlayerLoader, WithoutTheModuleAPlayerReportsThatItCannotPlay)
{
    VideoPlayerLoader::setDirectory(QDir::tempPath() + QStringLiteral("/no-such-quorvel-module"));
    std::unique_ptr<VideoPlayer> player = VideoPlayerLoader::make(Clock::system());
    ASSERT_TRUE(player);
    EXPECT_FALSE(VideoPlayerLoader::loaded());
    QString failure;
    // Connected before load so that a failure reported early isn't missed.
    QObject::connect(player.get(), &VideoPlayer::failed, [&](const QString& message) { failure = message; });
    player->load(QUrl::fromLocalFile(QStringLiteral("/nowhere/clip.mp4")));
    player->play();
    EXPECT_TRUE(processEventsUntil([&] { return !failure.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(player->isPlaying());
}

TEST(VideoPlayerLoader, TheModulesPlayerPlaysAVideoWithItsPicturesAndSeeks)
{
    // Replaces the missing folder set by the previous test, and has to come before a player is
    // made.
    VideoPlayerLoader::setDirectory(QStringLiteral(QUORVEL_PLAYBACK_MODULE_DIR));
    VideoPlayerLoader::chooseBackend();
    TempFolder folder;
    const QString clip = loaderClip(folder);
    std::unique_ptr<VideoPlayer> player = VideoPlayerLoader::make(Clock::system());
    ASSERT_TRUE(VideoPlayerLoader::loaded()) << "the module loads from " << VideoPlayerLoader::modulePath().toStdString();
    QString failure;
    int frames = 0;
    QObject::connect(player.get(), &VideoPlayer::failed, [&](const QString& message) { failure = message; });
    QObject::connect(player.get(), &VideoPlayer::frameChanged, [&] { ++frames; });
    player->load(QUrl::fromLocalFile(clip));
    player->play();
    // A failure also ends the wait, so an error shows at once and not after 20 seconds. Stopping
    // just past 1.0 leaves almost two seconds of clip, so the player should still be playing
    // below.
    EXPECT_TRUE(processEventsUntil([&] { return !failure.isEmpty() || player->position() > 1.0; }, std::chrono::seconds(20)))
        << "stopped at " << player->position();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_GT(frames, 0);
    EXPECT_EQ(player->frameSize(), QSize(320, 180));
    EXPECT_EQ(player->currentFrame(QSize(160, 90)).size(), QSize(160, 90));

    player->pause();
    // Empty means the callback hasn't run; false would mean that it ran but the seek didn't
    // finish.
    std::optional<bool> arrived;
    player->seek(2.0, true, [&](bool finished) { arrived = finished; });
    EXPECT_TRUE(processEventsUntil([&] { return arrived.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(arrived, std::optional<bool>(true));
    // The tolerance of 0.15 s is a little under four frames at 0.04 s each.
    EXPECT_NEAR(player->position(), 2.0, 0.15);
}
