// The image tile: tiers, posters, failure, and when animations play.
#include "media/canvas_image_tile.h"
#include "media/ordered_gate.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QThreadPool>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

CanvasImageAsset tileAssetOf(const QByteArray& bytes)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    return asset;
}

struct TileRig {
    // Animation loads still running hold the gate and the budget.
    ~TileRig() { QThreadPool::globalInstance()->waitForDone(); }
    OrderedGate gate{2};
    CanvasImageDecoder decoder{gate};
    CanvasGIFBudget budget;
    std::unique_ptr<CanvasImageTile> make(const CanvasImageAsset& asset)
    {
        return std::make_unique<CanvasImageTile>(asset, decoder, gate, budget);
    }
};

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
    QDir().mkpath(QStringLiteral("/work/shots"));
    image.save(QStringLiteral("/work/shots/") + name);
}

} // namespace

TEST(ImageTile, PixelTierFollowsTheZoomWithHysteresis)
{
    TileRig rig;
    auto tile = rig.make(tileAssetOf(pngImage(600, 400)));
    tile->setZoom(1, QSizeF(300, 200));
    tile->appear();
    EXPECT_EQ(tile->pixelLimit(), 1024);
    tile->setZoom(0.7, QSizeF(300, 200));
    EXPECT_EQ(tile->pixelLimit(), 1024);
    tile->setZoom(0.6, QSizeF(300, 200));
    EXPECT_EQ(tile->pixelLimit(), 512);
    ASSERT_TRUE(processEventsUntil([&] { return tile->hasPoster(); }));
    EXPECT_EQ(tile->accessibilityLabel(), QStringLiteral("Image"));
    EXPECT_FALSE(tile->showsPlayButton());

    auto wide = rig.make(tileAssetOf(pngImage(60, 40)));
    wide->setZoom(1.2, QSizeF(500, 400));
    wide->appear();
    EXPECT_EQ(wide->pixelLimit(), 2048);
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
        {1, 1, QSizeF(300, 200), 512},
        {2, 1, QSizeF(300, 200), 1024},
        {1, 1, QSizeF(800, 600), 1024},
        {1.5, 1, QSizeF(800, 600), 2048},
        {1, 2.5, QSizeF(500, 400), 2048},
    };
    for (const Case& c : cases) {
        auto tile = rig.make(tileAssetOf(pngImage(60, 40)));
        tile->setBackingScale(c.scale);
        tile->setZoom(c.zoom, c.size);
        tile->appear();
        EXPECT_EQ(tile->pixelLimit(), c.limit) << c.scale << " " << c.size.width();
    }
    // A screen change moves the tier like a zoom change does.
    auto tile = rig.make(tileAssetOf(pngImage(60, 40)));
    tile->setZoom(1, QSizeF(300, 200));
    tile->appear();
    EXPECT_EQ(tile->pixelLimit(), 1024);
    tile->setBackingScale(1);
    EXPECT_EQ(tile->pixelLimit(), 512);
}

TEST(ImageTile, FailureAndDrawing)
{
    TileRig rig;
    auto broken = rig.make(tileAssetOf("not an image"));
    broken->setZoom(1, QSizeF(200, 150));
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
    EXPECT_FALSE(tile->hasPlayback()) << "not visible yet";
    tile->setVisible(true);
    ASSERT_TRUE(processEventsUntil([&] { return tile->playing(); }));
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
    EXPECT_TRUE(tile->playing());

    // Out of sight the animation goes and gives its bytes back.
    tile->setVisible(false);
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_EQ(rig.budget.bytes(), 0);

    // Reduce motion: no playback, a disabled button that says why.
    tile->setReduceMotion(true);
    tile->setVisible(true);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_FALSE(tile->playButtonEnabled());
    EXPECT_EQ(tile->playButtonTooltip(), QStringLiteral("Animation paused by Reduce Motion"));
    tile->setReduceMotion(false);
    ASSERT_TRUE(processEventsUntil([&] { return tile->playing(); }));

    // A full budget leaves the still poster; another attempt after room frees up plays.
    tile->setVisible(false);
    auto hog = rig.budget.reserve(CanvasGIFBudget::kByteLimit - 10);
    tile->setVisible(true);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_EQ(tile->playButtonAccessibilityLabel(), QStringLiteral("Play GIF"));
    hog.reset();
    tile->pressPlayButton();
    ASSERT_TRUE(processEventsUntil([&] { return tile->playing(); }));
    tile->disappear();
    EXPECT_EQ(rig.budget.bytes(), 0);
    EXPECT_EQ(rig.gate.active(), 0);
}

TEST(ImageTile, AnimationAboveTheBudgetStaysStill)
{
    TileRig rig;
    CanvasGIFBudget small(1000);
    auto tile = std::make_unique<CanvasImageTile>(tileAssetOf(animatedGIF(60, 40, 2)), rig.decoder, rig.gate, small);
    tile->setZoom(1, QSizeF(60, 40));
    tile->appear();
    tile->setVisible(true);
    ASSERT_TRUE(processEventsUntil([&] { return tile->hasPoster(); }));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(tile->overLimit());
    EXPECT_FALSE(tile->playButtonEnabled());
    EXPECT_FALSE(tile->hasPlayback());
    EXPECT_EQ(tile->playButtonAccessibilityLabel(), QStringLiteral("GIF displayed as a still image because animation exceeds the memory limit"));
    EXPECT_EQ(tile->playButtonTooltip(), QStringLiteral("This animation exceeds the memory limit. The original GIF is preserved."));
    saveShot(render(*tile, QSize(240, 160)), QStringLiteral("image-tile-gif-over-limit.png"));
}
