/*
 * Paints small lists of canvas elements with CanvasOverviewDrawing::draw onto a blank 200 × 200
 * image and checks single pixels or the count of painted ones. Most tests build elements with the
 * helpers, pass them to paint() and read the returned image, so no widget or event loop takes
 * part. The default transform maps canvas points straight to pixels, which lets a test use an
 * element's own coordinates to pick its samples. The image starts transparent, so an alpha of zero
 * means nothing was drawn there.
 */
#include "ui/canvas/canvas_overview_drawing.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

constexpr QSize kView(200, 200);

// Canvas points equal view points: the camera sits at the view's centre.
CoordinateTransform identity(double zoom = 1)
{
    CoordinateTransform t;
    // Dividing by the zoom keeps the canvas origin at the view's top left at every zoom: at zoom 2
    // the camera is at (50, 50), and 50 × 2 is the 100 pixels to the view's centre.
    t.camera.position = QPointF(100 / zoom, 100 / zoom);
    t.camera.zoom = zoom;
    t.viewport = QSizeF(kView);
    return t;
}

QImage paint(const QList<CanvasElement>& elements, const CoordinateTransform& t = identity(),
    const QSet<QUuid>& selection = {}, const QHash<QUuid, QImage>& images = {},
    const QHash<QUuid, QRectF>& rectangles = {})
{
    QImage image(kView, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, which painted() would count.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    CanvasOverviewDrawing::draw(painter, elements, rectangles, t, selection, images);
    // Drawing has to be finished before the image is handed out.
    painter.end();
    return image;
}

CanvasElement at(QRectF r, CanvasElementKind kind) { return CanvasElement(r.topLeft(), r.size(), 0, kind); }

// The asset carries an id but no data, so a picture can only come from the `images` given to
// paint(), keyed by the element's id and not the asset's.
CanvasElement imageAt(QRectF r)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    return at(r, CanvasElementKind::image(asset));
}

// Counts every pixel with some alpha, so a faint antialiased edge counts as much as a solid one.
int painted(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) != 0;
    return count;
}

TEST(OverviewDrawing, EmptyListDrawsNothing) { EXPECT_EQ(painted(paint({})), 0); }

TEST(OverviewDrawing, PalettesAreEqualStripesInSwatchOrderAndInvisibleWithoutSwatches)
{
    const PaletteData three = PaletteData::make("p", {Color{1, 0, 0, 1}, Color{0, 1, 0, 1}, Color{0, 0, 1, 1}});
    PaletteData empty = PaletteData::make("e", {});
    // Cleared by hand so that the case holds whatever make() does with an empty list.
    empty.swatches.clear();
    const QImage image = paint({at(QRectF(0, 0, 30, 10), CanvasElementKind::palette(three)),
        at(QRectF(50, 50, 30, 30), CanvasElementKind::palette(empty))});
    // Three swatches over 30 points give stripes 10 wide; 5, 15 and 25 are their middles.
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(15, 5), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(25, 5), qRgb(0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(65, 65)), 0);
}

TEST(OverviewDrawing, OpaqueNotesShowOnlyTheirBackground)
{
    CanvasElement note = at(QRectF(10, 10, 80, 40), CanvasElementKind::note("Some words"));
    note.noteStyle.background = NoteColor{1, 0.5, 0};
    const QImage image = paint({note});
    const QRgb fill = image.pixel(11, 11);
    EXPECT_EQ(qRed(fill), 255);
    // Half of 255 is 127.5, which may round either way.
    EXPECT_NEAR(qGreen(fill), 128, 1);
    EXPECT_EQ(painted(image), 80 * 40);
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < 90; ++x)
            ASSERT_EQ(image.pixel(x, y), fill) << x << "," << y;
}

TEST(OverviewDrawing, TransparentNotesShowOnlyTheirTextScaledByTheZoom)
{
    CanvasElement note = at(QRectF(0, 0, 180, 90), CanvasElementKind::note("Hello"));
    note.noteStyle.transparentBackground = true;
    const QImage small = paint({note}, identity(1));
    const QImage large = paint({note}, identity(2));
    EXPECT_GT(painted(small), 0);
    // A filled background would paint all 16200 pixels; the text must stay under 4050.
    EXPECT_LT(painted(small), 180 * 90 / 4);
    EXPECT_EQ(qAlpha(small.pixel(1, 1)), 0);
    // Doubling both directions gives roughly four times the pixels; asking for more than twice
    // leaves room for antialiasing and clipping at the view's edge.
    EXPECT_GT(painted(large), painted(small) * 2);
}

TEST(OverviewDrawing, MediaWithoutThumbnailIsGreyAndWithOneIsStretchedUpright)
{
    const CanvasElement bare = imageAt(QRectF(0, 0, 20, 20));
    const CanvasElement thumbed = imageAt(QRectF(100, 100, 40, 40));
    QImage thumb(2, 2, QImage::Format_ARGB32);
    thumb.setPixel(0, 0, qRgb(255, 0, 0));
    thumb.setPixel(1, 0, qRgb(255, 0, 0));
    thumb.setPixel(0, 1, qRgb(0, 0, 255));
    thumb.setPixel(1, 1, qRgb(0, 0, 255));
    const QImage image = paint({bare, thumbed}, identity(), {}, {{thumbed.id, thumb}});
    EXPECT_EQ(image.pixel(10, 10), qRgb(235, 235, 235));
    // Rows 102 and 138 lie near the top and bottom, away from the middle where smoothing could
    // blend the two colours.
    EXPECT_EQ(image.pixel(120, 102), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(120, 138), qRgb(0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(141, 120)), 0);
}

TEST(OverviewDrawing, RotationIsIgnored)
{
    CanvasElement rotated = imageAt(QRectF(10, 10, 40, 20));
    rotated.rotation = 45;
    const QImage image = paint({rotated});
    // A turned rectangle would miss the corners sampled below, the first and last pixel of the
    // upright one.
    EXPECT_EQ(painted(image), 40 * 20);
    EXPECT_EQ(image.pixel(10, 10), qRgb(235, 235, 235));
    EXPECT_EQ(image.pixel(49, 29), qRgb(235, 235, 235));
}

TEST(OverviewDrawing, SelectionIsAOnePointFrameHalfAPointOutside)
{
    const CanvasElement element = imageAt(QRectF(20, 20, 20, 20));
    const QImage image = paint({element}, identity(), {element.id});
    // The element covers pixels 20 to 39, so a frame one point wide around it falls on 19 and 40,
    // leaving 20 grey and 18 and 41 untouched.
    for (const QPoint p : {QPoint(19, 30), QPoint(40, 30), QPoint(30, 19), QPoint(30, 40)}) {
        const QRgb c = image.pixel(p);
        EXPECT_NEAR(qRed(c), 51, 1) << p.x() << "," << p.y();
        EXPECT_NEAR(qGreen(c), 128, 1);
        EXPECT_NEAR(qBlue(c), 242, 1);
        EXPECT_EQ(qAlpha(c), 255);
    }
    EXPECT_EQ(image.pixel(20, 30), qRgb(235, 235, 235));
    EXPECT_EQ(qAlpha(image.pixel(18, 30)), 0);
    EXPECT_EQ(qAlpha(image.pixel(41, 30)), 0);
}

TEST(OverviewDrawing, RectangleOverridesReplaceTheStoredRectangle)
{
    const CanvasElement element = imageAt(QRectF(0, 0, 10, 10));
    const QImage image = paint({element}, identity(), {}, {}, {{element.id, QRectF(50, 50, 10, 10)}});
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);
    EXPECT_EQ(image.pixel(55, 55), qRgb(235, 235, 235));
}

TEST(OverviewDrawing, CameraAtOriginPutsTheOriginAtTheViewCentre)
{
    CoordinateTransform t;
    t.camera.zoom = 1;
    t.viewport = QSizeF(kView);
    const QImage image = paint({imageAt(QRectF(0, 0, 10, 10))}, t);
    EXPECT_EQ(image.pixel(100, 100), qRgb(235, 235, 235));
    EXPECT_EQ(image.pixel(109, 109), qRgb(235, 235, 235));
    EXPECT_EQ(qAlpha(image.pixel(99, 99)), 0);
    EXPECT_EQ(qAlpha(image.pixel(110, 110)), 0);
}

} // namespace
} // namespace quorvel
