// The GIF play/pause button on the real canvas: pressed on mouse-down, its
// tooltips and accessible names, and the rule for when a GIF may play.
#include "canvas_view_fixture.h"
#include "media/canvas_gif_budget.h"
#include "media/canvas_image_tile.h"
#include "media/media_fixtures.h"
#include "platform/media_visibility_watcher.h"
#include "support/input_driver.h"
#include "ui/canvas/canvas_image_play_buttons.h"
#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_tooltip_controller.h"
#include "ui/controls/quorvel_tooltip_modifier.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QWindow>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The asset's pixelSize repeats the 160 by 120 of the default GIF, so a GIF of another size would
// need it changed as well. The card is twice as large, 320 by 240.
CanvasElement gifElementAt(double x, double y, QByteArray gif = animatedGIF(160, 120, 6))
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = std::move(gif);
    asset.pixelSize = QSizeF(160, 120);
    return CanvasElement(QPointF(x, y), QSizeF(320, 240), 0, CanvasElementKind::image(asset));
}

// Puts one GIF centred on the origin of a real board and asks for the window to be active, without
// which the GIF would not play.
struct GifCanvas {
    explicit GifCanvas(QByteArray gif = animatedGIF(160, 120, 6))
        : element(gifElementAt(-160, -120, std::move(gif)))
        , harness({element})
    {
        harness.view->activateWindow();
        harness.view->windowHandle()->requestActivate();
    }

    // Null when the view has no tile for the element, which the waits below allow for.
    CanvasImageTile* tile() const { return harness.view->imageTileFor(element.id); }
    ImmediateButton* button() const { return harness.view->imagePlayButtons()->button(element.id); }
    // Follows the button without a check, so call it only once the button is known to exist.
    QString tooltip() const { return button()->findChild<QuorvelTooltipModifier*>()->content().title; }
    bool waitPlaying() const
    {
        // The button relabels on the next turn of the event loop after the
        // tile starts, so wait for what the user sees, not only the tile.
        return processEventsUntil([&] {
            return tile() && tile()->playing() && button() && button()->isVisible()
                && button()->accessibleName() == QStringLiteral("Pause GIF");
        });
    }
    bool waitStopped() const
    {
        // A tile that is gone counts as stopped. A GIF paused by its button does not, because it
        // keeps its playback.
        return processEventsUntil([&] { return !tile() || !tile()->hasPlayback(); });
    }
    QPointF buttonCentre() const { return QRectF(button()->geometry()).center(); }

    // The element has to stay declared before the harness: members are initialised in this order,
    // and the harness is built from the element.
    CanvasElement element;
    CanvasHarness harness;
    InputDriver input;
};

// Saves a picture only when the environment names a folder. The result of saving is ignored, so a
// folder that cannot be written to fails no test.
void gifButtonShot(QWidget* view, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
    if (folder.isEmpty())
        return;
    view->grab().save(QDir(folder).filePath(name));
}

} // namespace

TEST(CanvasGifButton, PressPausesAndResumesOnMouseDownWithoutTouchingTheBoard)
{
    GifCanvas gif;
    ASSERT_TRUE(gif.waitPlaying());
    EXPECT_EQ(gif.button()->accessibleName(), QStringLiteral("Pause GIF"));
    EXPECT_EQ(gif.tooltip(), QStringLiteral("Pause animation"));
    EXPECT_EQ(gif.button()->objectName(), QStringLiteral("gif.togglePlayback"));
    // Lies over the tile's bottom-right corner, inset by 8 points.
    const QRectF card = *gif.harness.view->cardViewRect(gif.element.id);
    // QRect::right() is the last pixel inside, one less than the true edge: a button at 100 with
    // width 58 gives 157 where the edge is 158. Hence the added 1, here and for the bottom.
    EXPECT_NEAR(gif.button()->geometry().right() + 1, card.right() - CanvasImageTile::kPlayButtonInset, 1);
    EXPECT_NEAR(gif.button()->geometry().bottom() + 1, card.bottom() - CanvasImageTile::kPlayButtonInset, 1);
    gifButtonShot(gif.harness.view.get(), QStringLiteral("gif-playing.png"));

    // The press alone acts; the board neither selects nor drags the tile.
    gif.input.press(gif.harness.view.get(), gif.buttonCentre());
    // Checked between press and release, so a button that acted on release would fail here.
    EXPECT_TRUE(gif.tile()->paused());
    EXPECT_FALSE(gif.tile()->playing());
    EXPECT_TRUE(gif.tile()->hasPlayback()) << "a paused GIF keeps its frames";
    gif.input.release(gif.harness.view.get(), gif.buttonCentre());
    EXPECT_TRUE(gif.harness.document.selection().isEmpty());
    // The tile changes at once but the label follows on a later turn of the event loop, so the
    // label is waited for.
    ASSERT_TRUE(processEventsUntil([&] { return gif.button()->accessibleName() == QStringLiteral("Play GIF"); }));
    EXPECT_EQ(gif.tooltip(), QStringLiteral("Play animation when memory is available"));
    gifButtonShot(gif.harness.view.get(), QStringLiteral("gif-paused.png"));

    gif.input.click(gif.harness.view.get(), gif.buttonCentre());
    EXPECT_TRUE(gif.tile()->playing());
    EXPECT_TRUE(gif.harness.document.selection().isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return gif.button()->accessibleName() == QStringLiteral("Pause GIF"); }));

    // A press beside the button is the board's: it selects the tile.
    gif.input.click(gif.harness.view.get(), card.center());
    EXPECT_TRUE(gif.harness.document.selection().contains(gif.element.id));
    EXPECT_TRUE(gif.tile()->playing());
}

TEST(CanvasGifButton, HoverShowsTheTooltip)
{
    GifCanvas gif;
    ASSERT_TRUE(gif.waitPlaying());
    // The tooltip's delay is measured by this clock, so the test moves time on itself instead of
    // sleeping. The controller is shared by the whole process, so the system clock has to be put
    // back at the end.
    auto clock = std::make_shared<ManualClock>();
    QuorvelTooltipController::shared().setClock(clock);
    // The pointer first goes elsewhere so that the next move enters the button.
    gif.input.move(gif.harness.view.get(), QPointF(20, 20));
    gif.input.move(gif.harness.view.get(), gif.buttonCentre());
    clock->advance(QuorvelTooltipController::kColdDelay);
    QApplication::processEvents();
    EXPECT_TRUE(gif.button()->isHovered());
    EXPECT_TRUE(QuorvelTooltipController::shared().isVisible());
    EXPECT_EQ(QuorvelTooltipController::shared().shownContent(), QuorvelTooltipContent(QStringLiteral("Pause animation")));
    if (!qEnvironmentVariable("QUORVEL_SHOTS_DIR").isEmpty()) {
        // The condition never holds, so this simply runs events for 150 milliseconds.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(150)); // the hover fill eases in
        gifButtonShot(gif.harness.view.get(), QStringLiteral("gif-button-hovered.png"));
    }
    if (QWidget* panel = QuorvelTooltipController::shared().panel(); panel && !qEnvironmentVariable("QUORVEL_SHOTS_DIR").isEmpty())
        panel->grab().save(QDir(qEnvironmentVariable("QUORVEL_SHOTS_DIR")).filePath(QStringLiteral("gif-button-tooltip.png")));
    // The checks since the clock was replaced are not fatal, so this tidying is reached even when
    // one of them fails.
    QuorvelTooltipController::shared().cancel();
    QuorvelTooltipController::shared().setClock(Clock::system());
}

TEST(CanvasGifButton, PlaysOnlyWhileActiveShownUnminimisedExposedAndInView)
{
    GifCanvas gif;
    ASSERT_TRUE(gif.waitPlaying());
    QWidget* window = gif.harness.view->window();
    // Each row takes away one condition for playing and then restores it. The rows share one
    // board, so a row whose back step failed would upset those after it.
    struct Case {
        const char* name;
        std::function<void()> leave;
        std::function<void()> back;
    };
    // The application's state is not really changed in the first row; only the signal is sent,
    // which is what the view must respond to.
    const Case cases[] = {
        {"another application active", [] { Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive); },
         [] { Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive); }},
        {"window minimised", [window] { window->showMinimized(); },
         [window] {
             window->showNormal();
             window->windowHandle()->requestActivate();
         }},
        {"window hidden", [window] { window->hide(); },
         [window] {
             window->show();
             window->windowHandle()->requestActivate();
         }},
        {"tile scrolled out of view",
         [&gif] {
             // The card spans -160 to 160 by -120 to 120 around the origin, so a camera at 5000,
             // 5000 leaves it far outside the view.
             CanvasCamera far = gif.harness.document.camera();
             far.position = QPointF(5000, 5000);
             gif.harness.document.setCamera(far);
         },
         [&gif] { gif.harness.document.setCamera(CanvasCamera{}); }},
    };
    for (const Case& c : cases) {
        c.leave();
        EXPECT_TRUE(gif.waitStopped()) << c.name;
        // The tile may have been dropped altogether, so it is tested before it is asked.
        EXPECT_FALSE(gif.tile() && gif.tile()->playing()) << c.name;
        c.back();
        gif.harness.view->update();
        EXPECT_TRUE(gif.waitPlaying()) << c.name << ": plays again once seen";
    }
    EXPECT_TRUE(gif.harness.view->mediaVisibility()->mediaMayRun());
}

TEST(CanvasGifButton, FullBudgetOffersAnotherAttempt)
{
    // Leaves ten bytes of the shared budget, too few for the frames of a GIF of 160 by 120. It has
    // to happen before the board exists, or the GIF could take its memory first.
    auto hog = CanvasGIFBudget::shared().reserve(CanvasGIFBudget::shared().byteLimit() - 10);
    ASSERT_TRUE(hog);
    GifCanvas gif;
    ASSERT_TRUE(processEventsUntil([&] { return gif.tile() && gif.tile()->hasPoster() && gif.button(); }));
    // There is no event to wait for when something must not happen, so playback is given 100
    // milliseconds in which it could wrongly start.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(gif.tile()->hasPlayback());
    ASSERT_TRUE(processEventsUntil([&] { return gif.button()->accessibleName() == QStringLiteral("Play GIF"); }));
    EXPECT_EQ(gif.tooltip(), QStringLiteral("Play animation when memory is available"));
    // Frees the memory before the press, so that the new attempt the press makes can succeed.
    hog.reset();
    gif.input.click(gif.harness.view.get(), gif.buttonCentre());
    EXPECT_TRUE(gif.waitPlaying());
}

TEST(CanvasGifButton, StillImagesHaveNoButton)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = pngBytes(160, 120, Qt::darkCyan);
    asset.pixelSize = QSizeF(160, 120);
    const CanvasElement still(QPointF(-80, -60), QSizeF(160, 120), 0, CanvasElementKind::image(asset));
    CanvasHarness harness({still});
    ASSERT_TRUE(processEventsUntil([&] {
        const CanvasImageTile* tile = harness.view->imageTileFor(still.id);
        return tile && tile->hasPoster();
    }));
    // A button would appear a turn later than the tile, so one more turn is run before the count
    // is taken.
    QApplication::processEvents();
    EXPECT_EQ(harness.view->imagePlayButtons()->buttonCount(), 0);
    EXPECT_EQ(harness.view->imageTileFor(still.id)->accessibilityLabel(), QStringLiteral("Image"));
}

TEST(CanvasGifButton, LabelsAndTooltipsFollowTheTilesState)
{
    // (An animation above the memory limit is the tile's own case; the
    // button shows whatever the tile says, as these rows show.)
    struct Case {
        const char* name;
        QByteArray gif;
        std::function<void(CanvasImageTile&)> setUp;
        QString accessible;
        QString tooltip;
        bool enabled;
    };
    const Case cases[] = {
        {"playing", animatedGIF(160, 120, 6), [](CanvasImageTile&) {}, QStringLiteral("Pause GIF"),
         QStringLiteral("Pause animation"), true},
        {"paused", animatedGIF(160, 120, 6), [](CanvasImageTile& tile) { tile.pressPlayButton(); }, QStringLiteral("Play GIF"),
         QStringLiteral("Play animation when memory is available"), true},
        {"reduce motion", animatedGIF(160, 120, 6), [](CanvasImageTile& tile) { tile.setReduceMotion(true); },
         QStringLiteral("GIF paused for Reduce Motion"), QStringLiteral("Animation paused by Reduce Motion"), false},
    };
    for (const Case& c : cases) {
        GifCanvas gif(c.gif);
        ASSERT_TRUE(processEventsUntil([&] { return gif.tile() && gif.tile()->hasPoster() && gif.button(); })) << c.name;
        // Rows with a working button start from a playing GIF; otherwise pressing in the paused
        // row might start the GIF instead of pausing it. The reduce motion row needs only the
        // poster.
        if (c.enabled) {
            ASSERT_TRUE(gif.waitPlaying()) << c.name;
        }
        c.setUp(*gif.tile());
        gif.harness.view->update();
        EXPECT_TRUE(processEventsUntil([&] { return gif.button()->accessibleName() == c.accessible; }))
            << c.name << ": " << gif.button()->accessibleName().toStdString();
        EXPECT_EQ(gif.tooltip(), c.tooltip) << c.name;
        EXPECT_EQ(gif.button()->isEnabled(), c.enabled) << c.name;
        // A disabled button takes the press and does nothing with it.
        gif.input.click(gif.harness.view.get(), gif.buttonCentre());
        // The press must not fall through to the board even when the button is disabled, or it
        // would select the tile.
        EXPECT_TRUE(gif.harness.document.selection().isEmpty()) << c.name;
    }
}

// The badge stays inside its card: where the card is too small on screen to
// hold it with its inset, it is not shown rather than standing out over the
// card's neighbours.
TEST(CanvasGifButton, TheBadgeStaysInsideItsCardAtEveryZoom)
{
    GifCanvas gif;
    ASSERT_TRUE(gif.waitPlaying());
    // The card is 320 by 240 at zoom 1. With insets of 8 the badge needs 74 by 40, so it shows at
    // 0.25, where the card is 80 by 60, and is gone at 0.2, where 64 by 48 is too narrow.
    for (const double zoom : {2.0, 1.0, 0.5, 0.33, 0.25, 0.2, 0.15, 0.1}) {
        SCOPED_TRACE(zoom);
        CanvasCamera camera = gif.harness.document.camera();
        camera.zoom = zoom;
        gif.harness.document.setCamera(camera);
        // The button follows the tile on a later turn, so one turn might leave it where the
        // previous zoom put it.
        QApplication::processEvents();
        QApplication::processEvents();
        const QRectF card = *gif.harness.view->cardViewRect(gif.element.id);
        ImmediateButton* button = gif.button();
        const bool shown = button && button->isVisible();
        if (shown) {
            // The button lies on whole pixels while the card's edges may be fractions, as at zoom
            // 0.33 with a width of 105.6, so one unit of slack is allowed.
            EXPECT_TRUE(card.adjusted(-1, -1, 1, 1).contains(QRectF(button->geometry())))
                << "card " << card.width() << " × " << card.height();
        }
        // Wide enough for the badge and its inset on both sides, it shows.
        const QSizeF badge(58, 24);
        const bool roomy = card.width() >= badge.width() + 2 * CanvasImageTile::kPlayButtonInset
            && card.height() >= badge.height() + 2 * CanvasImageTile::kPlayButtonInset;
        // Checks both directions: a badge missing from a roomy card fails just as one shown on a
        // small card does.
        EXPECT_EQ(shown, roomy);
        gifButtonShot(gif.harness.view.get(), QStringLiteral("gif-zoom-%1.png").arg(zoom));
    }
}
