// The image tile: poster sizes, posters, failure, and when animations play.
#include "media/canvas_image_tile.h"
#include "media/ordered_gate.h"
#include "media_fixtures.h"
#include "platform/process_pools.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QThreadPool>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Each asset gets a fresh id, so two assets made from the same bytes still count as different
// pictures.
CanvasImageAsset tileAssetOf(const QByteArray& bytes)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    return asset;
}

struct TileRig {
    // Animation loads still running hold the gate and the budget.
    ~TileRig() { ProcessPools::background()->waitForDone(); }
    // The decoder is built on the gate, so the gate has to be declared before it. Tiles made here
    // share the gate, decoder and budget; declare the rig before its tiles so that the tiles are
    // destroyed first.
    OrderedGate gate{2};
    CanvasImageDecoder decoder{gate};
    CanvasGIFBudget budget;
    std::unique_ptr<CanvasImageTile> make(const CanvasImageAsset& asset)
    {
        return std::make_unique<CanvasImageTile>(asset, decoder, gate, budget);
    }
};

// One image pixel stands for one unit of the tile, and the background starts transparent, so the
// colours checked later come from the tile itself.
QImage render(const CanvasImageTile& tile, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    tile.paint(painter, QRectF(QPointF(0, 0), size));
    return image;
}

void saveShot(const QImage& image, const QString& name)
{
    saveTestShot(image, name);
}

} // namespace

TEST(ImageTile, PosterCoversTheShownPixelsAndHoldsAtMostTwiceThem)
{
    TileRig rig;
    const QByteArray photo = encodedImage(1600, 1000, "jpeg", QColor(90, 140, 60));
    const QByteArray small = pngImage(200, 125);
    struct Case {
        double scale;
        double zoom;
        const QByteArray* picture;
        int pictureLongest;
    };
    // A 320 × 200 card: shown pixels = its longest side × zoom × the
    // screen's pixel ratio.
    const Case cases[] = {
        {1, 1, &photo, 1600},    {2, 1, &photo, 1600},   {1, 1.75, &photo, 1600}, {1.5, 1.3, &photo, 1600},
        {1, 0.2, &photo, 1600},  {2, 3, &photo, 1600},   {1, 1, &small, 200},     {2, 0.25, &small, 200},
    };
    for (const Case& c : cases) {
        auto tile = rig.make(tileAssetOf(*c.picture));
        tile->setBackingScale(c.scale);
        // Scale and zoom are set before appear(), so that the first poster is already requested at
        // the right size.
        tile->setZoom(c.zoom, QSizeF(320, 200));
        tile->appear();
        ASSERT_TRUE(processEventsUntil([&] { return tile->hasPoster(); }));
        const double shown = 320 * c.zoom * c.scale;
        const QSize poster = tile->posterPixelSize();
        const int longest = std::max(poster.width(), poster.height());
        // The poster needs no more pixels than the picture has: at scale 2 and zoom 3 the card
        // shows 320 × 3 × 2 = 1920, but the photo's 1600 is enough.
        EXPECT_GE(longest, std::min(shown, double(c.pictureLongest))) << c.scale << " × " << c.zoom;
        // The bound is on area, so the longest side may reach about 1.41 times the shown one: for
        // 320 shown pixels, at most 452.
        EXPECT_LE(double(longest) * longest, 2 * shown * shown) << c.scale << " × " << c.zoom;
        EXPECT_LE(longest, c.pictureLongest);
    }
}

TEST(ImageTile, SmallZoomChangesKeepThePosterAndZoomingInDecodesALargerOne)
{
    TileRig rig;
    auto tile = rig.make(tileAssetOf(encodedImage(1600, 1000, "jpeg", QColor(90, 140, 60))));
    tile->setBackingScale(1);
    tile->setZoom(1, QSizeF(320, 200));
    tile->appear();
    // Every request settled, so the poster is the one this zoom asked for.
    ASSERT_TRUE(processEventsUntil([&] { return tile->hasPoster() && rig.decoder.runningDecodes() == 0; }));
    const qint64 decodes = rig.decoder.decodesStarted();
    const QSize poster = tile->posterPixelSize();
    EXPECT_GE(poster.width(), 320);
    EXPECT_EQ(tile->accessibilityLabel(), QStringLiteral("Image"));
    EXPECT_FALSE(tile->showsPlayButton());
    // These zooms stay within what the first poster serves: 1.13 needs 320 × 1.13 = 361.6 pixels.
    // Events are processed after each change, so that a queued decode would show up in the count.
    for (double zoom : {0.95, 0.9, 0.85, 0.82, 1.0, 1.1, 1.13}) {
        tile->setZoom(zoom, QSizeF(320, 200));
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.decoder.decodesStarted(), decodes) << zoom;
        EXPECT_EQ(tile->posterPixelSize(), poster) << zoom;
    }
    // Zooming in past the poster decodes a larger one; the smaller stays
    // until it arrives.
    tile->setZoom(1.2, QSizeF(320, 200));
    // Checked before any events run: the old poster must still be there while the larger one is
    // being decoded.
    EXPECT_EQ(tile->posterPixelSize(), poster);
    // 384 is 320 × 1.2. Exactly one more decode may serve this zoom, and the area bound keeps the
    // new width to 543 at most.
    ASSERT_TRUE(processEventsUntil([&] { return tile->posterPixelSize().width() >= 384; }));
    EXPECT_EQ(rig.decoder.decodesStarted(), decodes + 1);
    EXPECT_LE(tile->posterPixelSize().width() * tile->posterPixelSize().width(), 2 * 384 * 384);
    // Zooming far out lets the large poster go for a smaller one.
    tile->setZoom(0.5, QSizeF(320, 200));
    // At zoom 0.5 the card shows 160 pixels, so a smaller poster replaces the large one at the
    // cost of one further decode.
    ASSERT_TRUE(processEventsUntil([&] { return tile->posterPixelSize().width() < 384; }));
    EXPECT_EQ(rig.decoder.decodesStarted(), decodes + 2);
    EXPECT_GE(tile->posterPixelSize().width(), 160);
}

TEST(ImageTile, APictureSmallerThanTheScreenIsDecodedOnceAtItsOwnSize)
{
    TileRig rig;
    auto tile = rig.make(tileAssetOf(pngImage(200, 100)));
    tile->setBackingScale(1);
    tile->setZoom(1, QSizeF(200, 100));
    tile->appear();
    ASSERT_TRUE(processEventsUntil([&] { return tile->hasPoster(); }));
    EXPECT_EQ(tile->posterPixelSize(), QSize(200, 100));
    const qint64 decodes = rig.decoder.decodesStarted();
    // Any larger limit would decode the same 200 pixels again.
    for (double zoom : {1.5, 2.0, 4.0, 8.0, 1.0}) {
        // The poster already holds all 200 pixels of the picture, so neither zooming in to 8 nor
        // coming back to 1 may start another decode.
        tile->setZoom(zoom, QSizeF(200, 100));
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.decoder.decodesStarted(), decodes) << zoom;
    }
    EXPECT_EQ(tile->posterPixelSize(), QSize(200, 100));
}

TEST(ImageTile, PixelTierFollowsTheScreensBackingScale)
{
    TileRig rig;
    struct Case {
        double scale;
        double zoom;
        QSizeF size;
        int limit;
    };
    // A 300 × 200 card at zoom 1 is 300 device pixels long on a screen of
    // scale 1, 600 on one of scale 2.
    const Case cases[] = {
        {1, 1, QSizeF(300, 200), 305},
        {2, 1, QSizeF(300, 200), 609},
        {1, 1, QSizeF(800, 600), 862},
        {1.5, 1, QSizeF(800, 600), 1218},
        {1, 2.5, QSizeF(500, 400), 1449},
    };
    for (const Case& c : cases) {
        auto tile = rig.make(tileAssetOf(pngImage(60, 40)));
        tile->setBackingScale(c.scale);
        tile->setZoom(c.zoom, c.size);
        tile->appear();
        // The limit is at or somewhat above the shown pixels and moves in steps: 800 × 1.5 = 1200
        // gives 1218, while 500 × 2.5 = 1250 already gives 1449.
        EXPECT_EQ(tile->pixelLimit(), c.limit) << c.scale << " " << c.size.width();
    }
    // A screen change moves the tier like a zoom change does. The picture
    // is larger than both tiers: a small one's decode may end before the
    // screen changes, and its own size then bounds the tier whichever the
    // screen.
    auto tile = rig.make(tileAssetOf(pngImage(1600, 1000)));
    // No backing scale is set here, and the limit of 609 matches the scale 2 case above: that is
    // what a new tile assumes until it is told otherwise.
    tile->setZoom(1, QSizeF(300, 200));
    tile->appear();
    EXPECT_EQ(tile->pixelLimit(), 609);
    tile->setBackingScale(1);
    EXPECT_EQ(tile->pixelLimit(), 305);
}

TEST(ImageTile, FailureAndDrawing)
{
    TileRig rig;
    auto broken = rig.make(tileAssetOf("not an image"));
    broken->setZoom(1, QSizeF(200, 150));
    // Drawn before appear(), so this is the look of a tile still waiting. The failed tile must
    // look different from it.
    const QImage loading = render(*broken, QSize(200, 150));
    broken->appear();
    ASSERT_TRUE(processEventsUntil([&] { return broken->failed(); }));
    const QImage unavailable = render(*broken, QSize(200, 150));
    EXPECT_NE(loading, unavailable);
    saveShot(unavailable, QStringLiteral("image-tile-unavailable.png"));

    auto image = rig.make(tileAssetOf(encodedImage(300, 150, "png", QColor(40, 120, 200))));
    image->setZoom(1, QSizeF(200, 150));
    image->appear();
    ASSERT_TRUE(processEventsUntil([&] { return image->hasPoster(); }));
    const QImage shown = render(*image, QSize(200, 150));
    saveShot(shown, QStringLiteral("image-tile-poster.png"));
    // The 300 × 150 picture fits the 200 × 150 tile as 200 × 100, which leaves 25 rows of white
    // above and below. Row 75 is therefore inside the picture and row 5 in the upper bar.
    EXPECT_EQ(shown.pixelColor(100, 75), QColor(40, 120, 200));
    EXPECT_EQ(shown.pixelColor(100, 5), QColor(Qt::white)) << "letterboxed on white";
}

TEST(ImageTile, AnimationsPlayOnlyWhenAllowedAndWithinTheBudget)
{
    TileRig rig;
    const QByteArray gif = animatedGIF(120, 80, 3);
    auto tile = rig.make(tileAssetOf(gif));
    tile->setZoom(1, QSizeF(240, 160));
    tile->appear();
    ASSERT_TRUE(processEventsUntil([&] { return tile->hasPoster(); }));
    EXPECT_EQ(tile->accessibilityLabel(), QStringLiteral("Animated GIF"));
    // appear() brings only the still poster; playback also waits for setVisible(true).
    EXPECT_FALSE(tile->hasPlayback()) << "not visible yet";
    tile->setVisible(true);
    ASSERT_TRUE(processEventsUntil([&] { return tile->playing(); }));
    // The charge is four bytes for each pixel of each frame, 120 × 80 × 3 × 4 = 115200, plus the
    // encoded file.
    EXPECT_EQ(rig.budget.bytes(), 120 * 80 * 3 * 4 + gif.size());
    EXPECT_EQ(tile->playButtonAccessibilityLabel(), QStringLiteral("Pause GIF"));
    saveShot(render(*tile, QSize(240, 160)), QStringLiteral("image-tile-gif-playing.png"));

    // Pausing keeps the playback and its lease; resuming plays without loading.
    tile->pressPlayButton();
    EXPECT_TRUE(tile->paused());
    EXPECT_TRUE(tile->hasPlayback());
    EXPECT_FALSE(tile->playing());
    EXPECT_EQ(tile->playButtonTooltip(), QStringLiteral("Play animation when memory is available"));
    tile->pressPlayButton();
    // No events run between the press and this check, so playback must resume from what is already
    // loaded.
    EXPECT_TRUE(tile->playing());

    // Out of sight the animation goes and gives its bytes back.
    tile->setVisible(false);
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_EQ(rig.budget.bytes(), 0);

    // Reduce motion: no playback, a disabled button that says why.
    tile->setReduceMotion(true);
    tile->setVisible(true);
    // The wait gives a playback that was started by mistake time to appear before its absence is
    // checked.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_FALSE(tile->playButtonEnabled());
    EXPECT_EQ(tile->playButtonTooltip(), QStringLiteral("Animation paused by Reduce Motion"));
    tile->setReduceMotion(false);
    // Turning Reduce Motion off starts the animation again without a press of the button.
    ASSERT_TRUE(processEventsUntil([&] { return tile->playing(); }));

    // A full budget leaves the still poster; another attempt after room frees up plays.
    tile->setVisible(false);
    // The tile is hidden first so that its own bytes are back in the budget. The reservation then
    // leaves 10 bytes free, far too few for the 115200 of the frames.
    auto hog = rig.budget.reserve(CanvasGIFBudget::kByteLimit - 10);
    tile->setVisible(true);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_EQ(tile->playButtonAccessibilityLabel(), QStringLiteral("Play GIF"));
    // Resetting the reservation returns its bytes, and the press then makes the new attempt to
    // load.
    hog.reset();
    tile->pressPlayButton();
    ASSERT_TRUE(processEventsUntil([&] { return tile->playing(); }));
    tile->disappear();
    // Disappearing must give back both shared resources, the bytes in the budget and the places in
    // the gate.
    EXPECT_EQ(rig.budget.bytes(), 0);
    EXPECT_EQ(rig.gate.active(), 0);
}

TEST(ImageTile, AnimationAboveTheBudgetStaysStill)
{
    TileRig rig;
    // The frames alone need 60 × 40 × 2 × 4 = 19200 bytes, so this animation cannot fit a budget
    // of 1000 even when nothing else uses it.
    CanvasGIFBudget small(1000);
    auto tile = std::make_unique<CanvasImageTile>(tileAssetOf(animatedGIF(60, 40, 2)), rig.decoder, rig.gate, small);
    tile->setZoom(1, QSizeF(60, 40));
    tile->appear();
    tile->setVisible(true);
    ASSERT_TRUE(processEventsUntil([&] { return tile->hasPoster(); }));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    // Unlike a budget that is full for the moment, this state disables the button, because freeing
    // memory elsewhere would not help. The poster is still shown.
    EXPECT_TRUE(tile->overLimit());
    EXPECT_FALSE(tile->playButtonEnabled());
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_EQ(tile->playButtonAccessibilityLabel(), QStringLiteral("GIF displayed as a still image because animation exceeds the memory limit"));
    EXPECT_EQ(tile->playButtonTooltip(), QStringLiteral("This animation exceeds the memory limit. The original GIF is preserved."));
    saveShot(render(*tile, QSize(240, 160)), QStringLiteral("image-tile-gif-over-limit.png"));
}
