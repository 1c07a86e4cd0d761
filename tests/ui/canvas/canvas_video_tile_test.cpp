#include "canvas_view_fixture.h"
#include "playback/qt_video_player.h"
#include "ui/canvas/canvas_video_tiles.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// A three-second H.264/AAC clip of the moving test pattern.
QString videoTileClip(const TempFolder& folder)
{
    const QString path = folder.file(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=25:duration=3"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                  QStringLiteral("aac"), path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

CanvasElement videoTileElement(const QString& path, const QString& name)
{
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(path);
    asset.pixelSize = QSizeF(640, 360);
    asset.duration = 3;
    asset.filename = name;
    return CanvasElement(QPointF(-200, -112.5), QSizeF(400, 225), 0, CanvasElementKind::video(asset));
}

void videoTileShot(QWidget& view, const QRectF& card, const QString& name)
{
    const QString folder = QStringLiteral("/work/shots/s3-34a");
    if (!QDir().mkpath(folder))
        return;
    view.grab(card.adjusted(-20, -20, 20, 20).toAlignedRect()).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QImage videoTileGrab(QWidget& view, const QRectF& card)
{
    // The picture alone, above the control bar.
    return view.grab(card.adjusted(0, 0, 0, -card.height() / 2).toAlignedRect()).toImage();
}

} // namespace

TEST(CanvasVideoTile, PlayPauseScrubAndRelease)
{
    QtVideoPlayer::chooseBackend();
    TempFolder folder;
    const CanvasElement element = videoTileElement(videoTileClip(folder), QStringLiteral("clip.mp4"));
    CanvasHarness h({element});
    const QRectF card = *h.view->cardViewRect(element.id);
    VideoTile* tile = h.view->videoTiles().find(element.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->centreButtonText(), QStringLiteral("Play video"));
    EXPECT_EQ(h.view->videoTiles().tooltipAt(card.center()), std::optional<QString>(QStringLiteral("Play video")));
    videoTileShot(*h.view, card, QStringLiteral("01-idle"));

    // The centre button acts on the press; the picture then moves.
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(tile->isLive());
    ASSERT_TRUE(processEventsUntil([&] { return tile->player()->position() > 0.4 && !tile->player()->currentFrame().isNull(); }));
    h.view->repaint();
    const QImage first = videoTileGrab(*h.view, card);
    ASSERT_TRUE(processEventsUntil([&] { return tile->player()->position() > 1.0; }));
    h.view->repaint();
    const QImage second = videoTileGrab(*h.view, card);
    EXPECT_NE(first, second) << "frames move while playing";
    videoTileShot(*h.view, card, QStringLiteral("02-playing"));

    // Space on the selected video pauses it.
    h.document.setSelection({element.id});
    QTest::keyClick(h.view.get(), Qt::Key_Space);
    EXPECT_FALSE(tile->controller()->isPlaying());
    videoTileShot(*h.view, card, QStringLiteral("03-paused-live"));

    // A press on the slider jumps there and the release seeks exactly.
    const VideoControlsLayout layout =
        VideoControlsLayout::make(card, h.document.camera().zoom, VideoControlsLayout::timeText(*tile->controller(), QStringLiteral("0:03")));
    const auto [start, end] = layout.knobSpan();
    const QPoint onSlider(int(std::round(start + (end - start) * 0.75)), int(layout.slider.center().y()));
    h.press(onSlider);
    h.release(onSlider);
    EXPECT_NEAR(tile->controller()->elapsed(), 2.25, 0.02);
    ASSERT_TRUE(processEventsUntil([&] { return !tile->controller()->hasPendingSeek() && std::abs(tile->player()->position() - 2.25) < 0.15; }));

    // Two seconds paused release the player; the tile offers to resume there.
    h.clock->advance(2.1);
    QApplication::processEvents();
    EXPECT_FALSE(tile->isLive());
    EXPECT_NEAR(tile->resumePosition(), 2.25, 0.15);
    EXPECT_EQ(tile->centreButtonText(), QStringLiteral("Resume video"));
    // The paused frame becomes the poster.
    // (A loaded machine may queue the decode behind other work: a wide net.)
    ASSERT_TRUE(processEventsUntil([&] { return tile->poster().has_value(); }, std::chrono::seconds(60)));
    EXPECT_LE(std::max(tile->poster()->width(), tile->poster()->height()), 640);
    h.view->repaint();
    videoTileShot(*h.view, card, QStringLiteral("04-resume"));

    // Alt+Ctrl+C captures the frame as a new image beside the video.
    QTest::keyClick(h.view.get(), Qt::Key_C, Qt::AltModifier | Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return h.document.elements().size() == 2; }, std::chrono::seconds(60)));
    const CanvasElement& still = h.document.elements().back();
    ASSERT_TRUE(still.kind.imageAsset());
    EXPECT_EQ(still.kind.imageAsset()->pixelSize, QSizeF(640, 360));
    EXPECT_GT(still.position.x(), element.position.x() + element.size.width());
    h.document.setSelection({element.id});

    // Playing again starts where it stopped.
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(tile->isLive());
    ASSERT_TRUE(processEventsUntil([&] { return tile->player()->isPlaying() && tile->player()->position() >= 2.2; }));

    // Hiding the window stops it, keeping the place.
    h.view->window()->hide();
    EXPECT_FALSE(tile->isLive());
    EXPECT_GE(tile->resumePosition(), 2.2);
}

TEST(CanvasVideoTile, UnreadableVideoOffersRetry)
{
    QtVideoPlayer::chooseBackend();
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("broken.mp4"));
    writeFileBytes(path, QByteArray(2048, 'x'));
    const CanvasElement element = videoTileElement(path, QStringLiteral("broken.mp4"));
    CanvasHarness h({element});
    const QRectF card = *h.view->cardViewRect(element.id);
    VideoTile* tile = h.view->videoTiles().find(element.id);
    ASSERT_NE(tile, nullptr);
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(processEventsUntil([&] { return tile->failed(); }));
    EXPECT_EQ(tile->centreButtonText(), QStringLiteral("Retry video"));
    h.view->repaint();
    videoTileShot(*h.view, card, QStringLiteral("05-unavailable"));
}

TEST(CanvasVideoTile, ButtonSizesFollowTheZoomAboveTheirFloors)
{
    struct Case {
        double zoom;
        double centreSide;
    };
    const QRectF card(100, 50, 400, 225);
    for (const Case c : {Case{0.25, 36}, Case{0.5, 36}, Case{1, 52}, Case{2, 104}}) {
        const QRectF centre = CanvasVideoTiles::centreButtonRect(card, c.zoom);
        EXPECT_EQ(centre.size(), QSizeF(c.centreSide, c.centreSide)) << c.zoom;
        EXPECT_EQ(centre.center(), card.center()) << c.zoom;
        // The capture button keeps 36 × 36, 8 points in from the top-right corner.
        EXPECT_EQ(CanvasVideoTiles::captureButtonRect(card), QRectF(card.right() - 44, card.top() + 8, 36, 36));
    }
}

TEST(CanvasVideoTile, TooltipsOfTheSelectedIdleTile)
{
    TempFolder folder;
    const CanvasElement element = videoTileElement(folder.file(QStringLiteral("absent.mp4")), QStringLiteral("absent.mp4"));
    CanvasHarness h({element});
    h.document.setSelection({element.id});
    h.view->repaint();
    const QRectF card = *h.view->cardViewRect(element.id);
    EXPECT_EQ(h.view->videoTiles().tooltipAt(CanvasVideoTiles::captureButtonRect(card).center()),
              std::optional<QString>(QStringLiteral("Capture frame as image (Alt+Ctrl+C)")));
    EXPECT_EQ(h.view->videoTiles().tooltipAt(card.center()), std::optional<QString>(QStringLiteral("Play video")));
    EXPECT_EQ(h.view->videoTiles().tooltipAt(card.topLeft() + QPointF(20, 20)), std::nullopt);
    EXPECT_EQ(h.view->cardAccessibilityLabel(element.id), QStringLiteral("Video: absent.mp4"));
    // A missing file fails at once and says so on the button.
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    EXPECT_EQ(h.view->videoTiles().tooltipAt(card.center()), std::optional<QString>(QStringLiteral("Retry video")));
}

TEST(CanvasVideoTile, ControlBarAtSmallAndLargeZoom)
{
    QtVideoPlayer::chooseBackend();
    TempFolder folder;
    const QString clip = videoTileClip(folder);
    struct Case {
        double zoom;
        VideoControlsLayout::Kind kind;
        const char* shot;
    };
    for (const Case c : {Case{0.5, VideoControlsLayout::Kind::Wide, "06-zoom-half"},
                         Case{2, VideoControlsLayout::Kind::WideWithTime, "07-zoom-two"}}) {
        const CanvasElement element = videoTileElement(clip, QStringLiteral("clip.mp4"));
        CanvasCamera camera;
        camera.zoom = c.zoom;
        CanvasHarness h({element}, camera, QSize(1000, 600));
        const QRectF card = *h.view->cardViewRect(element.id);
        VideoTile* tile = h.view->videoTiles().find(element.id);
        ASSERT_NE(tile, nullptr);
        h.press(card.center().toPoint());
        h.release(card.center().toPoint());
        ASSERT_TRUE(processEventsUntil([&] { return tile->player() && !tile->player()->currentFrame().isNull(); }));
        const VideoControlsLayout layout =
            VideoControlsLayout::make(card, c.zoom, VideoControlsLayout::timeText(*tile->controller(), QStringLiteral("0:03")));
        EXPECT_EQ(layout.kind, c.kind) << c.zoom;
        // The play/pause button answers at its centre.
        h.press(layout.playPause.center().toPoint());
        h.release(layout.playPause.center().toPoint());
        EXPECT_FALSE(tile->controller()->isPlaying()) << c.zoom;
        h.view->repaint();
        videoTileShot(*h.view, card, QString::fromLatin1(c.shot));
    }
}
