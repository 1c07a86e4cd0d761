/*
 * Drives video cards on the canvas with presses, keys and pointer moves and checks what the tile,
 * its player and its controller do. A test that plays makes a clip with ffmpeg, shows it in a
 * CanvasHarness, finds its VideoTile and presses the centre button, since the tile has no control
 * bar to test before it is live. Decoding, seeking and bus signals finish later, so those checks
 * pump events until a condition holds. The CanvasSystemSleep suite adds a private bus daemon
 * shared by its tests, and its first test needs a process in which no video was shown before.
 */
#include "canvas_view_fixture.h"
#include "playback/video_player_loader.h"
#include "support/input_driver.h"
#include "ui/canvas/canvas_accessibility.h"
#include "ui/canvas/canvas_video_tiles.h"
#include "ui/controls/quorvel_tooltip_controller.h"
#include "platform/system_sleep_watcher.h"

#include <QAccessible>
#include <QToolTip>
#include <QTransform>

#include <functional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Videos play through the playback module, loaded from where the build
// puts it, as the application loads it from its own folder.
void usePlaybackModule()
{
    // The folder comes from a compile definition and is set before a backend is chosen. Tests that
    // play call this before their video element reaches the canvas.
    VideoPlayerLoader::setDirectory(QStringLiteral(QUORVEL_PLAYBACK_MODULE_DIR));
    VideoPlayerLoader::chooseBackend();
}

// A three-second H.264/AAC clip of the moving test pattern.
QString videoTileClip(const TempFolder& folder)
{
    // The clip lives in the caller's folder. Tests declare that folder before the harness, so the
    // canvas is destroyed while the file's folder object still exists.
    const QString path = folder.file(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    // Three seconds at 25 frames a second make 75 frames, and the pattern changes from frame to
    // frame, which the playing test relies on when it compares two grabs.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=25:duration=3"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                  QStringLiteral("aac"), path});
    // An ASSERT cannot be used in a function that returns a value, so a failed encode is only
    // recorded and the path is returned all the same. If ffmpeg does not start or takes over a
    // minute, the wait is false and the exit code is not read.
    EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

CanvasElement videoTileElement(const QString& path, const QString& name)
{
    // The asset describes the clip made above, 640 × 360 and three seconds, whatever the path
    // holds; tests also pass files that are absent or unreadable. The card is 400 × 225, the same
    // 16:9 shape, and is centred on the canvas origin.
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(path);
    asset.pixelSize = QSizeF(640, 360);
    asset.duration = 3;
    asset.filename = name;
    return CanvasElement(QPointF(-200, -112.5), QSizeF(400, 225), 0, CanvasElementKind::video(asset));
}

// The tooltip text of the painted video control at `p`, if any.
std::optional<QString> videoTip(InfiniteCanvasView& view, QPointF p)
{
    const auto tip = view.videoTiles().tooltipAt(p);
    return tip ? std::optional<QString>(tip->text) : std::nullopt;
}

// Pictures to look at, only where QUORVEL_SHOTS_DIR names.
void videoTileShot(QWidget& view, const QRectF& card, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
    // An empty setting is caught before a folder is made. A folder that cannot be made only costs
    // the picture, as no check depends on it.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    view.grab(card.adjusted(-20, -20, 20, 20).toAlignedRect()).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Half of the card's height is cut off at the bottom, so a moving slider knob or time text cannot
// pass for a moving picture when two grabs are compared.
QImage videoTileGrab(QWidget& view, const QRectF& card)
{
    // The picture alone, above the control bar.
    return view.grab(card.adjusted(0, 0, 0, -card.height() / 2).toAlignedRect()).toImage();
}

// What assistive technologies read of one painted control.
struct VideoControlReading {
    QAccessible::Role role;
    QString name;
    QString identifier;
    QString value;
    // Together with the depth-first order, the count tells which of the following readings belong
    // to a group.
    int children;

    // Every field takes part in the comparison, one added later as well; the printer below has to
    // be extended by hand to show it.
    bool operator==(const VideoControlReading&) const = default;
};

// GoogleTest uses this to print readings when a comparison fails; without it the report would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const VideoControlReading& r)
{
    return out << int(r.role) << " '" << r.name.toStdString() << "' id '" << r.identifier.toStdString() << "' value '"
               << r.value.toStdString() << "' children " << r.children;
}

// The painted controls of the video card `id` as the canvas's accessible
// tree has them, depth first, each beside its rectangle on screen.
QList<std::pair<VideoControlReading, QRect>> videoControlReadings(InfiniteCanvasView& view, const QUuid& id)
{
    QList<std::pair<VideoControlReading, QRect>> readings;
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(&view);
    QAccessibleInterface* card = nullptr;
    // Without an accessible canvas the loop does not run and the list stays empty, so the caller's
    // comparison fails instead of the helper crashing.
    for (int i = 0; canvas && i < canvas->childCount(); ++i) {
        QAccessibleInterface* child = canvas->child(i);
        // Painted cards have no QObject behind them, which sets them apart from real child
        // widgets; the video card is then known by the start of its label.
        if (child && !child->object() && child->text(QAccessible::Name).startsWith(QStringLiteral("Video: ")))
            card = child;
    }
    if (!card)
        return readings;
    // The lambda calls itself, so it needs a named std::function type. Each node is appended
    // before its own children are walked, which gives the order the tests list.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            if (!child)
                continue;
            // Assistive technologies walk the tree both ways, so each child has to be found again
            // at its own index and name the node it was reached from as its parent.
            EXPECT_EQ(node->indexOfChild(child), i);
            EXPECT_EQ(child->parent(), node);
            readings.append({ VideoControlReading { child->role(), child->text(QAccessible::Name),
                                  child->text(kCanvasAccessibleIdentifier), child->text(QAccessible::Value), child->childCount() },
                child->rect() });
            walk(child);
        }
    };
    // The walk starts at the card's children, so the card itself is not among the readings.
    walk(card);
    Q_UNUSED(id);
    return readings;
}

// The rectangles are dropped because they are screen positions, which change with the window;
// names, roles and values can be compared exactly.
QList<VideoControlReading> readingsOnly(const QList<std::pair<VideoControlReading, QRect>>& readings)
{
    QList<VideoControlReading> only;
    for (const auto& r : readings)
        only.append(r.first);
    return only;
}

} // namespace

// Takes one tile through idle, playing, paused, sought, released, resumed and hidden. Each stage
// starts from the state the one before left, so steps cannot be moved or dropped alone.
TEST(CanvasVideoTile, PlayPauseScrubAndRelease)
{
    usePlaybackModule();
    TempFolder folder;
    const CanvasElement element = videoTileElement(videoTileClip(folder), QStringLiteral("clip.mp4"));
    CanvasHarness h({element});
    // The camera does not change in this test, so the rectangle taken here stays right for all the
    // presses below.
    const QRectF card = *h.view->cardViewRect(element.id);
    VideoTile* tile = h.view->videoTiles().find(element.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->centreButtonText(), QStringLiteral("Play video"));
    EXPECT_EQ(videoTip(*h.view, card.center()), std::optional<QString>(QStringLiteral("Play video")));
    videoTileShot(*h.view, card, QStringLiteral("01-idle"));

    // The centre button acts on the press; the picture then moves.
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(tile->isLive());
    // A position past 0.4 does not prove that a picture was decoded, so the wait asks for a frame
    // too before the first grab.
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
    // The key is handled within the call, so the pause is checked with no wait.
    EXPECT_FALSE(tile->controller()->isPlaying());
    videoTileShot(*h.view, card, QStringLiteral("03-paused-live"));

    // A press on the slider jumps there and the release seeks exactly.
    const VideoControlsLayout layout =
        VideoControlsLayout::make(card, h.document.camera().zoom, VideoControlsLayout::timeText(*tile->controller(), QStringLiteral("0:03")));
    // The knob's travel stands for the clip's 3 seconds, so a press at 0.75 of it means 2.25
    // seconds. The press is rounded to a whole pixel, and the tolerance of 0.02 leaves room for
    // that.
    const auto [start, end] = layout.knobSpan();
    const QPoint onSlider(int(std::round(start + (end - start) * 0.75)), int(layout.slider.center().y()));
    h.press(onSlider);
    h.release(onSlider);
    EXPECT_NEAR(tile->controller()->elapsed(), 2.25, 0.02);
    // The controller reports the new place at once, while the player gets there later; both the
    // pending seek and the player's own position have to settle.
    ASSERT_TRUE(processEventsUntil([&] { return !tile->controller()->hasPendingSeek() && std::abs(tile->player()->position() - 2.25) < 0.15; }));

    // Two seconds paused release the player; the tile offers to resume there.
    h.clock->advance(2.1);
    // The harness's clock is moved by hand, just past the two seconds, so the release needs no
    // real waiting, only a turn of the event loop.
    QApplication::processEvents();
    EXPECT_FALSE(tile->isLive());
    EXPECT_NEAR(tile->resumePosition(), 2.25, 0.15);
    EXPECT_EQ(tile->centreButtonText(), QStringLiteral("Resume video"));
    // The paused frame becomes the poster.
    // (A loaded machine may queue the decode behind other work: a wide net.)
    ASSERT_TRUE(processEventsUntil([&] { return tile->poster().has_value(); }, std::chrono::seconds(60)));
    // The limit is on the longer side. The clip's frames are 640 × 360, so a poster at full size
    // just meets it.
    EXPECT_LE(std::max(tile->poster()->width(), tile->poster()->height()), 640);
    h.view->repaint();
    videoTileShot(*h.view, card, QStringLiteral("04-resume"));

    // Alt+Ctrl+C captures the frame as a new image beside the video.
    QTest::keyClick(h.view.get(), Qt::Key_C, Qt::AltModifier | Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return h.document.elements().size() == 2; }, std::chrono::seconds(60)));
    const CanvasElement& still = h.document.elements().back();
    ASSERT_TRUE(still.kind.imageAsset());
    // The still has the size of the video's frame, 640 × 360, and not that of the card, 400 × 225.
    EXPECT_EQ(still.kind.imageAsset()->pixelSize, QSizeF(640, 360));
    // The card spans x from -200 to 200, so the still's left edge has to lie beyond 200.
    EXPECT_GT(still.position.x(), element.position.x() + element.size.width());
    h.document.setSelection({element.id});

    // Playing again starts where it stopped.
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(tile->isLive());
    ASSERT_TRUE(processEventsUntil([&] { return tile->player()->isPlaying() && tile->player()->position() >= 2.2; }));

    // Hiding the window stops it, keeping the place.
    h.view->window()->hide();
    // No events are pumped between hiding and this check: the player has to be gone when hide()
    // returns.
    EXPECT_FALSE(tile->isLive());
    EXPECT_GE(tile->resumePosition(), 2.2);
}

TEST(CanvasVideoTile, UnreadableVideoOffersRetry)
{
    usePlaybackModule();
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("broken.mp4"));
    // The file exists but 2048 equal bytes are no video, so the failure comes from trying to read
    // it. It is waited for below, unlike that of a missing file, which shows at once.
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
    // The card's right edge is at 500 and its top at 50, so the capture button has its corner at
    // (456, 58) and ends at 492, whatever the zoom.
    const QRectF card(100, 50, 400, 225);
    // The side is 52 times the zoom but at least 36: zoom 2 gives 104, while 0.5 would give 26 and
    // 0.25 would give 13, so both stay at 36.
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
    // No file is written at this path. The idle tile's tooltips and label come without playing, so
    // the playback module is not needed either.
    const CanvasElement element = videoTileElement(folder.file(QStringLiteral("absent.mp4")), QStringLiteral("absent.mp4"));
    CanvasHarness h({element});
    h.document.setSelection({element.id});
    h.view->repaint();
    const QRectF card = *h.view->cardViewRect(element.id);
    EXPECT_EQ(videoTip(*h.view, CanvasVideoTiles::captureButtonRect(card).center()),
              std::optional<QString>(QStringLiteral("Capture frame as image (Alt+Ctrl+C)")));
    EXPECT_EQ(videoTip(*h.view, card.center()), std::optional<QString>(QStringLiteral("Play video")));
    // A point 20 in from the top-left corner is on the picture but on neither painted button, so
    // there is no tooltip.
    EXPECT_EQ(videoTip(*h.view, card.topLeft() + QPointF(20, 20)), std::nullopt);
    EXPECT_EQ(h.view->cardAccessibilityLabel(element.id), QStringLiteral("Video: absent.mp4"));
    // A missing file fails at once and says so on the button.
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    EXPECT_EQ(videoTip(*h.view, card.center()), std::optional<QString>(QStringLiteral("Retry video")));
}

TEST(CanvasVideoTile, ControlBarAtSmallAndLargeZoom)
{
    usePlaybackModule();
    TempFolder folder;
    // Encoding is slow, so both cases share one clip; the element and the harness are new each
    // time, and no player state carries over.
    const QString clip = videoTileClip(folder);
    struct Case {
        double zoom;
        VideoControlsLayout::Kind kind;
        const char* shot;
    };
    // The card is 200 × 112.5 in the view at zoom 0.5 and 800 × 450 at zoom 2, which still fits
    // the 1000 × 600 view. Only the larger one has room for the time.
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
        // The player is checked for null before it is asked for its frame.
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

TEST(CanvasVideoTile, PaintedControlsHaveAccessibleNamesAndIdentifiers)
{
    usePlaybackModule();
    TempFolder folder;
    const CanvasElement element = videoTileElement(videoTileClip(folder), QStringLiteral("clip.mp4"));
    CanvasHarness h({element}, CanvasCamera(), QSize(1000, 600));
    h.document.setSelection({element.id});
    h.view->repaint();
    const QRectF card = *h.view->cardViewRect(element.id);
    using R = VideoControlReading;
    const auto idle = videoControlReadings(*h.view, element.id);
    EXPECT_EQ(readingsOnly(idle), (QList<R>{
        R { QAccessible::Button, QStringLiteral("Play video"), QStringLiteral("video.play"), {}, 0 },
        R { QAccessible::Button, QStringLiteral("Capture video frame as image"), QStringLiteral("video.captureFrame"), {}, 0 },
    }));
    // Each control stands where it is drawn.
    ASSERT_EQ(idle.size(), 2);
    // Accessible rectangles are in screen coordinates, so the button's centre is mapped from the
    // view to the screen first.
    EXPECT_TRUE(idle[0].second.contains(h.view->mapToGlobal(card.center().toPoint())));
    EXPECT_TRUE(idle[1].second.contains(h.view->mapToGlobal(CanvasVideoTiles::captureButtonRect(card).center().toPoint())));

    VideoTile* tile = h.view->videoTiles().find(element.id);
    ASSERT_NE(tile, nullptr);
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(processEventsUntil([&] { return tile->isLive() && tile->controller()->isPlaying(); }));
    // Pausing first keeps the position from moving on; the seek is then flushed, so the slider's
    // value can be compared as the exact text "2 of 3 seconds".
    tile->controller()->pause();
    tile->controller()->seek(2.0);
    tile->controller()->flushSeek(true);
    h.view->repaint();
    // The player group has no children. The controls group has 3, the button, slider and mute
    // button listed after it, and the capture button follows as a sibling of both groups.
    EXPECT_EQ(readingsOnly(videoControlReadings(*h.view, element.id)), (QList<R>{
        R { QAccessible::Grouping, QStringLiteral("Video player"), {}, {}, 0 },
        R { QAccessible::Grouping, QStringLiteral("Video playback controls"), {}, {}, 3 },
        R { QAccessible::Button, QStringLiteral("Resume video"), QStringLiteral("video.togglePlayback"), {}, 0 },
        R { QAccessible::Slider, QStringLiteral("Video position"), QStringLiteral("video.position"), QStringLiteral("2 of 3 seconds"), 0 },
        R { QAccessible::Button, QStringLiteral("Mute video"), QStringLiteral("video.toggleMute"), {}, 0 },
        R { QAccessible::Button, QStringLiteral("Capture video frame as image"), QStringLiteral("video.captureFrame"), {}, 0 },
    }));
}

TEST(CanvasVideoTile, HoverShowsTheApplicationTooltip)
{
    TempFolder folder;
    const CanvasElement element = videoTileElement(folder.file(QStringLiteral("absent.mp4")), QStringLiteral("absent.mp4"));
    CanvasHarness h({element});
    h.view->repaint();
    const QRectF card = *h.view->cardViewRect(element.id);
    auto clock = std::make_shared<ManualClock>();
    // The tooltip controller is shared by the process, so the manual clock set here has to be
    // replaced at the end of the test.
    QuorvelTooltipController::shared().setClock(clock);
    InputDriver input;
    // The pointer first rests on the bare picture, so the next move carries it onto the button
    // from outside.
    input.move(h.view.get(), card.topLeft() + QPointF(20, 20));
    input.move(h.view.get(), card.center());
    clock->advance(QuorvelTooltipController::kColdDelay);
    QApplication::processEvents();
    EXPECT_TRUE(QuorvelTooltipController::shared().isVisible());
    EXPECT_EQ(QuorvelTooltipController::shared().shownContent(), QuorvelTooltipContent(QStringLiteral("Play video")));
    EXPECT_FALSE(QToolTip::isVisible()) << "never Qt's own tooltip";
    if (QWidget* panel = QuorvelTooltipController::shared().panel(); panel && !qEnvironmentVariable("QUORVEL_SHOTS_DIR").isEmpty())
        panel->grab().save(QDir(qEnvironmentVariable("QUORVEL_SHOTS_DIR")).filePath(QStringLiteral("video-tooltip.png")));
    // The tooltip is taken down before the system clock returns. The checks above are EXPECTs,
    // which do not end the test, so a failed one still leads here.
    QuorvelTooltipController::shared().cancel();
    QuorvelTooltipController::shared().setClock(Clock::system());
}

TEST(CanvasVideoTile, ARotatedCardsControlsAnswerWhereTheyAreDrawn)
{
    usePlaybackModule();
    TempFolder folder;
    CanvasElement element = videoTileElement(videoTileClip(folder), QStringLiteral("clip.mp4"));
    element.rotation = 30;
    CanvasHarness h({element}, CanvasCamera(), QSize(1000, 700));
    const QRectF card = *h.view->cardViewRect(element.id);
    VideoTile* tile = h.view->videoTiles().find(element.id);
    ASSERT_NE(tile, nullptr);
    // QTransform applies the last call first: a point is moved so that the card's centre is the
    // origin, turned by 30 degrees, and moved back. This maps places on the upright card to where
    // they are drawn.
    QTransform turn;
    turn.translate(card.center().x(), card.center().y());
    turn.rotate(30);
    turn.translate(-card.center().x(), -card.center().y());

    // The centre button sits on the centre of rotation.
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(tile->isLive());
    ASSERT_TRUE(processEventsUntil([&] { return tile->controller()->isPlaying(); }));
    h.view->repaint();

    const VideoControlsLayout layout =
        VideoControlsLayout::make(card, 1, VideoControlsLayout::timeText(*tile->controller(), QStringLiteral("0:03")));
    // Where the mute button is drawn, it explains itself and answers; where
    // it would be without the turn, nothing of it is.
    const QPointF mute = turn.map(layout.mute.center());
    const auto tip = h.view->videoTiles().tooltipAt(mute);
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(tip->text, QStringLiteral("Mute video"));
    EXPECT_TRUE(tip->area.contains(mute));
    // Another tooltip or none at all satisfies this; only the mute button's text is ruled out at
    // its unturned place.
    EXPECT_NE(videoTip(*h.view, layout.mute.center()), std::optional<QString>(QStringLiteral("Mute video")));
    h.press(mute.toPoint());
    h.release(mute.toPoint());
    EXPECT_TRUE(tile->controller()->isMuted());
    h.view->repaint();
    // The bounding box of the turned card is used, as the upright rectangle would cut off its
    // corners.
    videoTileShot(*h.view, turn.mapRect(card), QStringLiteral("08-rotated-muted"));

    const QPointF playPause = turn.map(layout.playPause.center());
    h.press(playPause.toPoint());
    h.release(playPause.toPoint());
    EXPECT_FALSE(tile->controller()->isPlaying());
    EXPECT_EQ(h.document.elements().front().position, element.position) << "the presses never moved the card";
}

// The system's sleep reaches the canvas from a bus daemon of the test's own,
// standing in for the system bus (libdbus finds it through
// DBUS_SYSTEM_BUS_ADDRESS), where the test owns logind's name. The suite
// needs a process of its own, as CTest gives each suite: the process makes
// one system bus connection, and the first test checks none was made.
class CanvasSystemSleep : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempFolder;
        daemon_ = new QProcess;
        // The session configuration lets a client own any name, which the system one would refuse.
        // Without forking the daemon stays this process's child, so it can be killed later, and it
        // prints its address on standard output, read below.
        daemon_->start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:dir=") + folder_->path()});
        ASSERT_TRUE(daemon_->waitForReadyRead(10000)) << daemon_->readAllStandardError().toStdString();
        address_ = QString::fromUtf8(daemon_->readLine().trimmed());
        // Set before any test touches the system bus, since the address is read when the
        // connection is made.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
        // logind's name is owned before anything listens for its signal.
        QDBusConnection logind = QDBusConnection::connectToBus(address_, QStringLiteral("stand-in logind"));
        // The connection is kept by Qt under its name, so it outlives this local object until it
        // is disconnected by that name.
        ASSERT_TRUE(logind.isConnected());
        ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    }
    static void TearDownTestSuite()
    {
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // The test's own connection is closed while the daemon still runs.
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in logind"));
        daemon_->kill();
        // A QProcess must not be destroyed while its process runs, so the end is waited for. The
        // folder goes last because the daemon's socket is in it.
        daemon_->waitForFinished();
        delete daemon_;
        delete folder_;
    }

    // Announces the system's sleep as logind does.
    static void announceSleep()
    {
        QDBusMessage sleep = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                                        QStringLiteral("PrepareForSleep"));
        // True means that sleep is about to begin; logind sends the same signal with false after
        // waking.
        sleep << true;
        // Naming the connection fetches the one opened in the set-up and opens no new one.
        ASSERT_TRUE(QDBusConnection(QStringLiteral("stand-in logind")).send(sleep));
    }

    static inline TempFolder* folder_ = nullptr;
    static inline QProcess* daemon_ = nullptr;
    static inline QString address_;
};

TEST_F(CanvasSystemSleep, OnlyAVideoTileConnectsToTheSystemBus)
{
    // Fetching the shared watcher must not itself connect, or the check on the next line could not
    // hold.
    const SystemSleepWatcher& watcher = SystemSleepWatcher::shared();
    ASSERT_FALSE(watcher.askedTheBus()) << "another test in this process showed a video first";
    CanvasHarness h({noteAt(-200, -150), imageAt(20, -150)});
    h.view->repaint();
    QApplication::processEvents();
    EXPECT_FALSE(watcher.askedTheBus()) << "a board without video never needs the system bus";

    usePlaybackModule();
    TempFolder folder;
    const CanvasElement video = videoTileElement(videoTileClip(folder), QStringLiteral("clip.mp4"));
    // The video joins the board already on show, so it is the only change between the two checks
    // of the bus.
    QList<CanvasElement> elements = h.document.elements();
    elements.append(video);
    h.document.setElements(elements);
    h.view->repaint();
    ASSERT_NE(h.view->videoTiles().find(video.id), nullptr);
    EXPECT_TRUE(watcher.askedTheBus()) << "the first video tile shown listens for sleep";
    EXPECT_TRUE(watcher.listening());
}

TEST_F(CanvasSystemSleep, SleepReleasesAPlayingVideo)
{
    usePlaybackModule();
    TempFolder folder;
    const CanvasElement element = videoTileElement(videoTileClip(folder), QStringLiteral("clip.mp4"));
    CanvasHarness h({element});
    const QRectF card = *h.view->cardViewRect(element.id);
    VideoTile* tile = h.view->videoTiles().find(element.id);
    ASSERT_NE(tile, nullptr);
    // A bus signal is not kept for later subscribers, so the watcher has to be listening before
    // sleep is announced.
    ASSERT_TRUE(SystemSleepWatcher::shared().listening());
    h.press(card.center().toPoint());
    h.release(card.center().toPoint());
    ASSERT_TRUE(tile->isLive());
    ASSERT_TRUE(processEventsUntil([&] { return tile->player()->position() > 0.4; }));

    announceSleep();
    ASSERT_TRUE(processEventsUntil([&] { return !tile->isLive(); })) << "the player is given up before sleep";
    // Playback had passed 0.4 before the signal; 0.3 leaves a little slack and still rules out a
    // start from the beginning.
    EXPECT_GT(tile->resumePosition(), 0.3) << "and its place is kept";
}
