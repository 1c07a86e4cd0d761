// Crop geometry, the crop session and the crop renderer.
#include "document/canvas_document.h"
#include "values/canvas_element.h"
#include "media/image_crop_geometry.h"
#include "media/image_crop_renderer.h"
#include "media/image_crop_session.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Image area for the cases that go through adjust(). Its far edges at 1000 explain the limits in
// the expected frames.
const QRectF kBounds(0, 0, 1000, 1000);

// Builds an image element whose size on the canvas is a tenth of its pixel size, so a test that
// mixed up canvas points and image pixels would get visibly different numbers. A fresh id is drawn
// on each call, so a test that needs the same element in a document and a session must keep one
// copy.
CanvasElement imageElement(QSizeF pixels, std::optional<ImageCrop> crop = std::nullopt, QByteArray bytes = {})
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.pixelSize = pixels;
    asset.crop = crop;
    if (!bytes.isEmpty())
        asset.data = bytes;
    CanvasElement element(QPointF(0, 0), pixels / 10, 0, CanvasElementKind::image(asset));
    element.id = QUuid::createUuid();
    return element;
}

// Fixes the bounds to kBounds and the minimum edge to 8 pixels, which is where the 8s in the
// expected frames come from. A ratio of nullopt leaves width and height independent.
QRectF adjust(QRectF frame, CropHandle handle, QSizeF delta, std::optional<double> ratio = std::nullopt, bool fromCenter = false)
{
    return ImageCropGeometry::adjusted(frame, handle, delta, kBounds, ratio, fromCenter, 8);
}

} // namespace

TEST(CropGeometry, HandlesWithSlop)
{
    // The reach is 10 pixels and includes its end: (110, 50) and (50, -10) lie exactly 10 outside
    // and still grab an edge, while 15 outside grabs nothing. In a frame 12 wide, x = 6 is within
    // reach of both sides; Left wins there, and Top wins in the 12 high frame, so neither case
    // yields Move.
    const struct {
        QRectF frame;
        QPointF point;
        std::optional<CropHandle> handle;
    } cases[] = {
        {{0, 0, 100, 100}, {5, 50}, CropHandle::Left},        {{0, 0, 100, 100}, {3, 4}, CropHandle::TopLeft},
        {{0, 0, 100, 100}, {97, 98}, CropHandle::BottomRight}, {{0, 0, 100, 100}, {110, 50}, CropHandle::Right},
        {{0, 0, 100, 100}, {50, -10}, CropHandle::Top},        {{0, 0, 100, 100}, {50, 50}, CropHandle::Move},
        {{0, 0, 100, 100}, {-15, 50}, std::nullopt},           {{0, 0, 12, 100}, {6, 50}, CropHandle::Left},
        {{0, 0, 100, 12}, {50, 6}, CropHandle::Top},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageCropGeometry::handle(c.point, c.frame, 10), c.handle) << c.point.x() << "," << c.point.y();
}

TEST(CropGeometry, FreeAdjustments)
{
    const QRectF frame(100, 100, 200, 200);
    EXPECT_EQ(adjust(frame, CropHandle::Right, {50, 0}), QRectF(100, 100, 250, 200));
    // The left edge would land at 350, past the right edge at 300. It stops at 300 - 8 = 292 and
    // the frame does not flip over.
    EXPECT_EQ(adjust(frame, CropHandle::Left, {250, 0}), QRectF(292, 100, 8, 200));
    // Resizing from the centre moves the opposite edge as well: 50 pixels on both sides turn
    // 100..300 into 50..350.
    EXPECT_EQ(adjust(frame, CropHandle::Right, {50, 0}, std::nullopt, true), QRectF(50, 100, 300, 200));
    // A move keeps the size and limits each axis by itself: x stops at 1000 - 200 = 800 and y at
    // 0.
    EXPECT_EQ(adjust({700, 700, 200, 200}, CropHandle::Move, {250, -800}), QRectF(800, 0, 200, 200));
    // An empty frame stands for a new one being drawn from its starting point. Dragging it
    // backwards leaves the minimum 8 x 8 at that point, and with a ratio of 1 the longer drag, 100
    // rather than 60, sets both sides.
    const QRectF start(500, 500, 0, 0);
    EXPECT_EQ(adjust(start, CropHandle::BottomRight, {100, 60}), QRectF(500, 500, 100, 60));
    EXPECT_EQ(adjust(start, CropHandle::BottomRight, {-100, -100}), QRectF(500, 500, 8, 8));
    EXPECT_EQ(adjust(start, CropHandle::BottomRight, {100, 60}, 1.0), QRectF(500, 500, 100, 100));
}

TEST(CropGeometry, NewFrameNearTheEdgeStaysInsideTheImage)
{
    // The minimum size would push this frame 3 pixels past the right edge,
    // where it could never be applied: it slides back inside instead.
    const QRectF frame = adjust({995, 500, 0, 0}, CropHandle::BottomRight, {100, 60});
    EXPECT_EQ(frame, QRectF(992, 500, 8, 60));
    // The same on the vertical axis: 4 pixels remain below 996, the minimum raises the height to
    // 8, and the top slides to 1000 - 8 = 992.
    EXPECT_EQ(adjust({500, 996, 0, 0}, CropHandle::BottomRight, {30, 30}), QRectF(500, 992, 30, 8));
}

TEST(CropGeometry, AdjustmentsWithARatio)
{
    const QRectF frame(100, 100, 200, 100);
    EXPECT_EQ(adjust(frame, CropHandle::BottomRight, {100, 0}, 2.0), QRectF(100, 100, 300, 150));
    // The axis asking for the larger frame leads. The width alone would give 210 x 105, but the
    // height of 200 asks for 400 x 200.
    EXPECT_EQ(adjust(frame, CropHandle::BottomRight, {10, 100}, 2.0), QRectF(100, 100, 400, 200));
    // The right bound leaves 1000 - 100 = 900 pixels of width, and the height follows as 900 / 2 =
    // 450, so the ratio survives the limit.
    EXPECT_EQ(adjust(frame, CropHandle::BottomRight, {5000, 0}, 2.0), QRectF(100, 100, 900, 450));
    // A side handle with a ratio grows the other axis about its middle: the height becomes 150,
    // the width 300 around x = 200, and the bottom edge stays at 200.
    EXPECT_EQ(adjust(frame, CropHandle::Top, {0, -50}, 2.0), QRectF(50, 50, 300, 150));
    // From the centre the drag counts twice: 200 + 2 * 50 = 300 wide and 150 high, still centred
    // on (500, 450).
    EXPECT_EQ(adjust({400, 400, 200, 100}, CropHandle::TopLeft, {-50, -10}, 2.0, true), QRectF(350, 375, 300, 150));
    // A ratio that is not a number is treated as no ratio at all.
    EXPECT_EQ(adjust(frame, CropHandle::BottomRight, {100, 0}, std::nan("")), adjust(frame, CropHandle::BottomRight, {100, 0}));
}

TEST(CropGeometry, FittingToAspects)
{
    // The expected frames are the largest of their shape, centred: 16:9 keeps the width of 4000,
    // takes 4000 * 9 / 16 = 2250 in height and leaves 375 above and below.
    const QRectF whole(0, 0, 4000, 3000);
    const struct {
        CropAspect aspect;
        QRectF frame;
    } cases[] = {
        {CropAspect::fixed(1, 1), {500, 0, 3000, 3000}},
        {CropAspect::fixed(16, 9), {0, 375, 4000, 2250}},
        {CropAspect::fixed(3, 4), {875, 0, 2250, 3000}},
    };
    // The ratio is dereferenced unchecked, so an aspect added to the table must have one.
    for (const auto& c : cases)
        EXPECT_EQ(ImageCropGeometry::fitted(whole, *c.aspect.ratio(whole.size()), whole, 8), c.frame) << c.aspect.label().toStdString();
    QStringList labels;
    for (const CropAspect& aspect : CropAspect::offered())
        labels << aspect.label();
    EXPECT_EQ(labels.join(u' '), QStringLiteral("Free Original 1:1 4:3 3:2 16:9 3:4 2:3 9:16"));
    // A negative ratio returns the frame as it was.
    EXPECT_EQ(ImageCropGeometry::fitted(whole, -1, whole, 8), whole);
}

TEST(CropSession, BeginsOnImagesWithTheirCrop)
{
    ImageCropSession session;
    CanvasElement note(QPointF(0, 0), QSizeF(100, 100), 0, CanvasElementKind::note(QStringLiteral("x")));
    EXPECT_FALSE(session.begin(note));
    // Less than one pixel wide: refused like the note, without a notice to show.
    EXPECT_FALSE(session.begin(imageElement(QSizeF(0.5, 200))));
    EXPECT_FALSE(session.notice());

    // Real GIF bytes are needed here, since the refusal depends on the content holding more than
    // one frame.
    const QByteArray gif = animatedGIF(8, 8, 2);
    EXPECT_FALSE(session.begin(imageElement(QSizeF(8, 8), std::nullopt, gif)));
    EXPECT_EQ(session.notice(), ImageCropSession::animatedRefusalMessage());
    EXPECT_FALSE(session.elementID());

    // Crops are fractions of the image in the order x, y, width, height: 0.25 * 4000 = 1000 and
    // 0.5 * 3000 = 1500 for the corner, 2000 x 750 for the size.
    const CanvasElement cropped = imageElement(QSizeF(4000, 3000), ImageCrop{0.25, 0.5, 0.5, 0.25});
    ASSERT_TRUE(session.begin(cropped));
    EXPECT_EQ(session.rect(), QRectF(1000, 1500, 2000, 750));
    EXPECT_EQ(session.initialRect(), session.rect());
    EXPECT_EQ(session.baseCrop(), (ImageCrop{0.25, 0.5, 0.5, 0.25}));
    EXPECT_EQ(session.draftCrop(), (ImageCrop{0.25, 0.5, 0.5, 0.25}));
    EXPECT_FALSE(session.notice());
    // A crop covering the whole image counts as no crop. This also begins on a new element while
    // the previous session is still open.
    ASSERT_TRUE(session.begin(imageElement(QSizeF(4000, 3000), ImageCrop{0, 0, 1, 1})));
    EXPECT_EQ(session.rect(), QRectF(0, 0, 4000, 3000));
    EXPECT_FALSE(session.baseCrop());
}

TEST(CropSession, AspectResetAndNudges)
{
    ImageCropSession session;
    ASSERT_TRUE(session.begin(imageElement(QSizeF(4000, 3000))));
    session.setAspect(CropAspect::fixed(1, 1));
    EXPECT_EQ(session.rect(), QRectF(500, 0, 3000, 3000));
    // Going back to free lifts the ratio but keeps the frame; the full image returns with the
    // reset further down.
    session.setAspect(CropAspect::free());
    EXPECT_EQ(session.rect(), QRectF(500, 0, 3000, 3000));
    session.setAspect(CropAspect::fixed(1, 1));
    session.reset();
    EXPECT_EQ(session.rect(), QRectF(500, 0, 3000, 3000));
    session.setAspect(CropAspect::free());
    session.reset();
    EXPECT_EQ(session.rect(), QRectF(0, 0, 4000, 3000));

    ASSERT_TRUE(session.begin(imageElement(QSizeF(1000, 1000), ImageCrop{0.1, 0.1, 0.2, 0.2})));
    // The last argument chooses between moving the frame (false) and moving its right or bottom
    // edge (true).
    session.nudge(10, 0, false);
    EXPECT_EQ(session.rect(), QRectF(110, 100, 200, 200));
    session.setRect({100, 100, 200, 200});
    session.nudge(0, -10, true);
    EXPECT_EQ(session.rect(), QRectF(100, 100, 200, 190));
    session.setRect({100, 100, 200, 200});
    session.setAspect(CropAspect::fixed(1, 1));
    // With a fixed aspect, a nudge of one edge changes both sides, and the top-left corner stays
    // put.
    session.nudge(10, 0, true);
    EXPECT_EQ(session.rect(), QRectF(100, 100, 210, 210));
    session.setRect({100, 100, 200, 200});
    session.nudge(0, -1, true);
    EXPECT_EQ(session.rect(), QRectF(100, 100, 199, 199));
}

TEST(CropSession, CommitAppliesOnlyChangedFramesAndKeepsRefusedOnesOpen)
{
    const CanvasElement element = imageElement(QSizeF(1000, 1000));
    CanvasDocument document({element});
    ImageCropSession session;

    ASSERT_TRUE(session.begin(element));
    EXPECT_TRUE(ImageCropSession::commit(session, document));
    EXPECT_FALSE(session.elementID());
    EXPECT_FALSE(document.elements()[0].kind.imageAsset()->crop) << "Done without a change leaves the element";

    // A frame started near the right edge is drawn inside the image and applied.
    ASSERT_TRUE(session.begin(element));
    // Uses the geometry a drag would use, with the session's own bounds and minimum edge, so the
    // frame arrives already slid back to x = 992.
    session.setRect(ImageCropGeometry::adjusted({995, 500, 0, 0}, CropHandle::BottomRight, {100, 60}, session.wholeImage(), std::nullopt,
                                                false, ImageCropSession::kMinEdge));
    EXPECT_TRUE(ImageCropSession::commit(session, document));
    ASSERT_TRUE(document.elements()[0].kind.imageAsset()->crop);
    EXPECT_EQ(document.elements()[0].kind.imageAsset()->crop->pixelRect(QSizeF(1000, 1000)), QRectF(992, 500, 8, 60));

    // A frame the document refuses keeps crop mode open.
    ASSERT_TRUE(session.begin(document.elements()[0]));
    // Set directly, without the geometry's limits: 995 + 8 = 1003 reaches past the image's 1000
    // pixels, so the commit fails and the session keeps its element.
    session.setRect({995, 500, 8, 60});
    EXPECT_FALSE(ImageCropSession::commit(session, document));
    EXPECT_TRUE(session.elementID());
}

TEST(CropRenderer, DecodeSizeAndBakedCrops)
{
    const QByteArray square = pngImage(4000, 4000, Qt::white);
    const auto source = ImageSource::open(square);
    ASSERT_TRUE(source);
    // The limit of 32 applies to the cropped result. Were it applied to the full image first, this
    // half-size crop would come out at 16 x 16.
    EXPECT_EQ(ImageCropRenderer::image(*source, ImageCrop{0, 0, 0.5, 0.5}, 32, 6144).size(), QSize(32, 32));
    EXPECT_EQ(ImageCropRenderer::image(*source, std::nullopt, 32, 6144).size(), QSize(32, 32));

    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = pngImage(300, 200);
    // Without a crop there is nothing to bake, so no PNG is returned.
    EXPECT_FALSE(ImageCropRenderer::bakedPNG(asset));
    asset.crop = ImageCrop{0, 0, 0.5, 0.5};
    const auto baked = ImageCropRenderer::bakedPNG(asset);
    ASSERT_TRUE(baked);
    EXPECT_EQ(baked->second, QSizeF(150, 100));
    QImage image;
    ASSERT_TRUE(image.loadFromData(baked->first, "PNG"));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::blue)) << "the top-left marker survives the crop";

    // Annotations: a point on the crop's edge maps to 1, one just outside is dropped.
    ElementAnnotation onEdge;
    onEdge.anchor.target = QStringLiteral("image");
    // Regions are fractions of the full image and are rescaled to the crop: 0.5 / 0.5 = 1. The
    // edge itself still belongs to the crop.
    onEdge.anchor.region = AnnotationRegion{0.5, 0.25, 0, 0};
    ElementAnnotation outside = onEdge;
    outside.anchor.region = AnnotationRegion{0.51, 0.25, 0, 0};
    ElementAnnotation surface = onEdge;
    // An annotation on another target passes through unchanged, even though 0.9 would lie outside
    // the crop.
    surface.anchor.target = QStringLiteral("surface");
    surface.anchor.region = AnnotationRegion{0.9, 0.9, 0, 0};
    const auto remapped = ImageCropRenderer::annotations({onEdge, outside, surface}, asset);
    ASSERT_EQ(remapped.size(), 2);
    EXPECT_DOUBLE_EQ(remapped[0].anchor.region.x, 1.0);
    EXPECT_EQ(remapped[1], surface);

    EXPECT_FALSE(ImageCropRenderer::isAnimated(asset));
    // Bytes that cannot be read as an image count as not animated.
    asset.data = QByteArray("unreadable");
    EXPECT_FALSE(ImageCropRenderer::isAnimated(asset));
}
