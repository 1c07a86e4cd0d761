/*
 * Tests the dot grid behind the canvas in three layers: the whole-pixel geometry worked out from
 * camera, viewport and display scale, the identity that tells one rendering from another, and the
 * drawn pixels. GridGeometry::make() returns no value when the numbers cannot be represented, and
 * paintGrid() then leaves plain paper. The drawing tests compare paintGrid() with a slow reference
 * that stamps each dot from the same geometry, so a geometry mistake would show in the
 * GridGeometry tests, not in that comparison.
 */
#include "canvas_view_fixture.h"
#include "ui/canvas/grid_background.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel::testing {
namespace {

CanvasCamera camera(double x, double y, double zoom)
{
    CanvasCamera c;
    c.position = QPointF(x, y);
    c.zoom = zoom;
    return c;
}

TEST(GridGeometry, WorkedExampleAtZoomOne)
{
    // The canvas origin falls in the middle of the view: 500 points are 1000 pixels, and 1000 mod
    // 32 = 8; 400 points are 800 pixels, and 800 mod 32 = 0. Origins and steps are in device
    // pixels, not points.
    const auto g = GridGeometry::make(camera(0, 0, 1), QSizeF(1000, 800), 2);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->scale, 2);
    EXPECT_EQ(g->step, 32);
    EXPECT_EQ(g->originX, 8);
    EXPECT_EQ(g->originY, 0);
    EXPECT_EQ(g->pixelWidth, 2000);
    EXPECT_EQ(g->pixelHeight, 1600);
    // The first dot's rectangle, in points.
    EXPECT_DOUBLE_EQ((g->originX + 0.5) / g->scale - 1.125, 3.125);
    EXPECT_DOUBLE_EQ((g->originY + 0.5) / g->scale - 1.125, -0.875);
}

TEST(GridGeometry, StepFollowsThePowerOfTwoOfTheZoom)
{
    const struct {
        double zoom;
        double scale;
        std::int64_t step;
    } cases[] = {
        { 1, 2, 32 },
        { 0.7, 2, 45 },     // level -1: 44.8 rounds to 45
        { 1.5, 2, 24 },     // level 1
        { 0.02, 2, 41 },    // level -6: 40.96
        { 4, 2, 32 },       // level 2
        { 1, 1, 16 },
        { 1, 0.5, 16 },     // a scale below 1 counts as 1
        { 0.00005, 2, 13 }, // below 0.0001 the level stays -13: 8192 × 16 × 0.00005 × 2 = 13.1
        { 1e-9, 1, 3 },     // never under 3 pixels
    };
    // The level is log2 of the zoom rounded to the nearest integer, and the step is 16 / 2^level ×
    // zoom × scale, rounded. For zoom 1.5, log2 is 0.58, so the level is 1 and the step 8 × 1.5 ×
    // 2 = 24. Above the zoom floor this keeps dots about 11 to 23 points apart.
    for (const auto& c : cases) {
        const auto g = GridGeometry::make(camera(0, 0, c.zoom), QSizeF(100, 100), c.scale);
        ASSERT_TRUE(g) << c.zoom;
        EXPECT_EQ(g->step, c.step) << "zoom " << c.zoom << " scale " << c.scale;
    }
}

TEST(GridGeometry, OriginStaysInRangeForNegativeOffsets)
{
    // The remainder operator in C++ keeps the sign of the dividend: -1000 % 16 is -8, which has to
    // be moved up one step to 8. An origin outside 0 to step - 1 would start the dots off the
    // image or leave out the first column or row.
    for (const double x : { 5000.0, -5000.0, 123.456, -0.3 }) {
        for (const double y : { 7000.0, -7000.0, 0.0 }) {
            const auto g = GridGeometry::make(camera(x, y, 0.7), QSizeF(640, 480), 2);
            ASSERT_TRUE(g);
            EXPECT_GE(g->originX, 0);
            EXPECT_LT(g->originX, g->step);
            EXPECT_GE(g->originY, 0);
            EXPECT_LT(g->originY, g->step);
        }
    }
    // The canvas origin 1000 points left of the view's left edge at zoom 1,
    // scale 1: offset 50 - 1050 = -1000, 16-pixel steps, first dot at 8.
    const auto g = GridGeometry::make(camera(1050, 0, 1), QSizeF(100, 100), 1);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->originX, 8);
}

TEST(GridGeometry, ValuesThatDoNotFitAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        CanvasCamera cam;
        QSizeF viewport;
        double scale;
    } cases[] = {
        { camera(nan, 0, 1), { 100, 100 }, 2 },
        { camera(0, inf, 1), { 100, 100 }, 2 },
        { camera(0, 0, nan), { 100, 100 }, 2 },
        { camera(0, 0, inf), { 100, 100 }, 2 },
        { camera(1e300, 0, 1), { 100, 100 }, 2 },
        { camera(0, -1e19, 1), { 100, 100 }, 1 },
        { camera(0, 0, 1), { inf, 100 }, 2 },
        { camera(0, 0, 1), { 100, 100 }, inf },
        { camera(3, 0, 1e308), { 100, 100 }, 2 },
    };
    // Finite input can fail too. 1e19 is above the largest 64-bit integer, about 9.2e18, and 3 ×
    // 1e308 overflows a double to infinity although both factors are finite. Converting such
    // values to an integer is undefined behaviour in C++, so they must be refused before the
    // conversion.
    for (const auto& c : cases)
        EXPECT_FALSE(GridGeometry::make(c.cam, c.viewport, c.scale)) << c.cam.position.x() << " " << c.cam.zoom;
    // A display scale that is not a number is not above 1: scale 1.
    EXPECT_EQ(GridGeometry::make(camera(0, 0, 1), QSizeF(100, 100), nan)->scale, 1);
    // Far, but representable: still a grid.
    EXPECT_TRUE(GridGeometry::make(camera(1e15, -1e15, 1), QSizeF(100, 100), 2));
}

TEST(GridGeometry, NegativeAreaIsEmpty)
{
    // A negative size is not refused like an infinite one: it still gives a geometry, with zero
    // pixels, so loops bounded by pixelWidth and pixelHeight draw nothing.
    const auto g = GridGeometry::make(camera(0, 0, 1), QSizeF(-10, 0), 2);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->pixelWidth, 0);
    EXPECT_EQ(g->pixelHeight, 0);
}

TEST(GridRenderIdentity, NegativeZeroEqualsZero)
{
    const GridRenderIdentity a { 0.0, -0.0, 1, 2, false };
    const GridRenderIdentity b { -0.0, 0.0, 1, 2, false };
    EXPECT_EQ(a, b);
    // 0.0 and -0.0 compare equal but differ in their bits. Equal identities must hash alike, or a
    // lookup in a hash could miss an entry that is there.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, (GridRenderIdentity { 0, 0, 1, 2, true }));
    EXPECT_NE(a, (GridRenderIdentity { 0, 0, 1.5, 2, false }));
}

QImage render(QSize size, const CanvasCamera& cam, double scale, Appearance appearance = Appearance::Light)
{
    QImage image(int(size.width() * scale), int(size.height() * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // Magenta shows through wherever paintGrid() fails to lay down paper, so the paper has to come
    // from the call itself. The image is sized in device pixels, while the painter works in points
    // because of the device pixel ratio.
    image.fill(Qt::magenta);
    QPainter painter(&image);
    GridBackground::paintGrid(painter, QSizeF(size), cam, scale, appearance);
    painter.end();
    return image;
}

// The dots stamped one by one, exactly as the drawing is described.
QImage renderLiterally(QSize size, const CanvasCamera& cam, double scale, Appearance appearance = Appearance::Light)
{
    QImage image(int(size.width() * scale), int(size.height() * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(QuorvelStyle::paper.toColor());
    // The result is used unchecked, so callers must pass a camera that yields a grid.
    const auto g = GridGeometry::make(cam, QSizeF(size), scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (std::int64_t y = g->originY; y < g->pixelHeight; y += g->step)
        for (std::int64_t x = g->originX; x < g->pixelWidth; x += g->step)
            painter.drawImage(QRectF((x + 0.5) / g->scale - 1.125, (y + 0.5) / g->scale - 1.125, 2.25, 2.25),
                GridBackground::dotImage(appearance));
    painter.end();
    return image;
}

// Only the bounds of `a` are walked, so `b` must be at least as large. The result is the largest
// gap in a single channel, not a sum or an average.
int maxChannelDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
        }
    return worst;
}

TEST(GridDrawing, MatchesDotsStampedOneByOne)
{
    const struct {
        CanvasCamera cam;
        double scale;
    } cases[] = {
        { camera(0, 0, 1), 2 },
        { camera(13.7, -250.2, 0.7), 2 },
        { camera(-999, 31, 1.5), 1 },
        { camera(4, 4, 0.02), 2 },
        { camera(1, 2, 4), 1.5 },
    };
    for (const auto& c : cases) {
        const QImage fast = render(QSize(203, 151), c.cam, c.scale);
        const QImage literal = renderLiterally(QSize(203, 151), c.cam, c.scale);
        // Resampling dots at fractional positions may round differently on the two paths, so 3
        // levels out of 255 are allowed.
        EXPECT_LE(maxChannelDifference(fast, literal), 3) << "zoom " << c.cam.zoom << " scale " << c.scale;
    }
}

TEST(GridDrawing, DotsSitOnTheirPixelsOverPaper)
{
    // Dots start at (8, 0) and repeat every 32 pixels, so (24, 16) lies midway between them.
    // (1992, 1568) is the last dot, 62 steps across and 49 down; one more step would leave the
    // 2000 × 1600 image.
    const QImage image = render(QSize(1000, 800), camera(0, 0, 1), 2);
    const QColor paper = QuorvelStyle::paper.toColor();
    // Between dots: paper. On a dot's pixel (8, 0), (40, 32): darker.
    EXPECT_EQ(image.pixelColor(24, 16).rgb(), paper.rgb());
    for (const QPoint dot : { QPoint(8, 0), QPoint(40, 32), QPoint(1992, 1568) })
        EXPECT_LT(qBlue(image.pixel(dot)) + qRed(image.pixel(dot)), paper.blue() + paper.red()) << dot.x();
}

// The grid never waits for Qt's shared thread pool, where the raster engine
// hands out parts of large fills: under load each frame would wait for
// threads to be scheduled. With the pool held, a whole window of grid is
// drawn on the painting thread alone, as it is drawn with the pool free.
TEST(GridDrawing, DrawsWhileEveryThreadOfTheSharedPoolIsBusy)
{
    // The reference is drawn before the pool is held. At zoom 0.1 the step is 12.8, rounded to 13
    // pixels, which puts roughly 12,000 dots in the window. The two images must match exactly,
    // with no tolerance.
    const QImage expected = render(QSize(1920, 1080), camera(13.7, -250.2, 0.1), 1);
    PoolHold hold(QThreadPool::globalInstance());
    const QImage drawn = render(QSize(1920, 1080), camera(13.7, -250.2, 0.1), 1);
    EXPECT_TRUE(hold.release()) << "the drawing waited for the pool";
    EXPECT_TRUE(drawn == expected);
}

TEST(GridDrawing, UnusableCameraDrawsThePaperOnly)
{
    const QColor paper = QuorvelStyle::paper.toColor();
    for (const auto& cam : { camera(std::numeric_limits<double>::quiet_NaN(), 0, 1), camera(1, 1, 1e308),
             camera(1e300, 1e300, 1) }) {
        const QImage image = render(QSize(64, 48), cam, 2);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 5)
                ASSERT_EQ(image.pixelColor(x, y).rgb(), paper.rgb());
    }
}

TEST(GridDrawing, DarkAppearanceChangesTheDotsNotThePaper)
{
    // Here the origin is 50 points, or 100 pixels, and 100 mod 32 = 4. Pixel (4, 4) is thus on a
    // dot and (20, 20) half a step away from it.
    const QImage light = render(QSize(100, 100), camera(0, 0, 1), 2, Appearance::Light);
    const QImage dark = render(QSize(100, 100), camera(0, 0, 1), 2, Appearance::Dark);
    EXPECT_EQ(light.pixel(20, 20), dark.pixel(20, 20)); // paper between dots (origin is 4 px at this size)
    EXPECT_NE(light.pixel(4, 4), dark.pixel(4, 4));
}

TEST(GridDrawing, GrainAtFourPercentLeavesEveryPixelAsItIs)
{
    EXPECT_FALSE(GridBackground::grainChangesPixels());
    const CanvasCamera cam = camera(5, 7, 1);
    QImage with = render(QSize(300, 200), cam, 2);
    // The copy has to be taken before the grain is painted, as it is the untouched side of the
    // comparison.
    const QImage without = with.copy();
    QPainter painter(&with);
    GridBackground::paintGrain(painter, QSizeF(300, 200));
    painter.end();
    EXPECT_EQ(maxChannelDifference(with, without), 0);
}

TEST(GridBackgroundView, IdentityChangesOnlyWithCameraAndScale)
{
    GridBackground grid;
    grid.resize(200, 100);
    const GridRenderIdentity first = grid.identity();
    // This relies on a new GridBackground starting at position (0, 0) and zoom 1; the -0.0 must
    // not count as a move.
    grid.setCamera(camera(0, -0.0, 1));
    EXPECT_EQ(grid.identity(), first);
    grid.setCamera(camera(10, 0, 1));
    EXPECT_NE(grid.identity(), first);
}

} // namespace
} // namespace quorvel::testing
