// Crop mode's overlay: pointer drags, cursors, the command bar and keys.
#include "document/canvas_document.h"
#include "media/canvas_image_decoder.h"
#include "media/image_crop_overlay.h"
#include "media/image_crop_session.h"
#include "media/ordered_gate.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// A 2000 x 1000 image element of 1000 x 500 points at zoom 1 (0.5 points
// per pixel), centred in an 1400 x 900 view.
struct CropRig {
    CanvasImageAsset asset;
    CanvasElement element;
    std::unique_ptr<CanvasDocument> document;
    ImageCropSession session;
    OrderedGate gate{2};
    CanvasImageDecoder decoder{gate};
    std::unique_ptr<ImageCropOverlay> overlay;

    explicit CropRig(double rotation = 0)
    {
        asset.id = QUuid::createUuid();
        asset.data = encodedImage(2000, 1000, "jpeg", QColor(70, 140, 90));
        asset.pixelSize = QSizeF(2000, 1000);
        element = CanvasElement(QPointF(-500, -250), QSizeF(1000, 500), 0, CanvasElementKind::image(asset));
        element.id = QUuid::createUuid();
        element.rotation = rotation;
        document = std::make_unique<CanvasDocument>(QList<CanvasElement>{element});
        overlay = std::make_unique<ImageCropOverlay>(session, *document, decoder);
        CoordinateTransform transform;
        transform.viewport = QSizeF(1400, 900);
        overlay->setTransform(transform);
        EXPECT_TRUE(session.begin(element));
        overlay->setElement(QRectF(element.position, element.size), rotation, asset);
    }
    // View point of an image pixel (no rotation).
    QPointF view(double px, double py) const { return QPointF(200 + px * 0.5, 200 + py * 0.5); }
};

} // namespace

TEST(CropOverlay, GrabsHandlesWithTheirReachInPixels)
{
    CropRig rig;
    EXPECT_DOUBLE_EQ(rig.overlay->scale(), 0.5);
    EXPECT_EQ(rig.overlay->cursor(rig.view(0, 500) + QPointF(5, 0)), Qt::SizeHorCursor);
    EXPECT_EQ(rig.overlay->cursor(rig.view(1000, 500)), Qt::OpenHandCursor);
    EXPECT_EQ(rig.overlay->cursor(QPointF(5, 5)), Qt::ArrowCursor);
    // Dragging the left handle by 100 points moves the edge 200 pixels.
    rig.overlay->press(rig.view(0, 500) + QPointF(5, 0), Qt::NoModifier);
    rig.overlay->move(rig.view(0, 500) + QPointF(105, 0), Qt::NoModifier);
    EXPECT_TRUE(rig.session.dragging());
    rig.overlay->release(rig.view(0, 500));
    EXPECT_EQ(rig.session.rect(), QRectF(200, 0, 1800, 1000));
    EXPECT_FALSE(rig.session.dragging());
}

TEST(CropOverlay, NewFrameStartsAfterFourPoints)
{
    CropRig rig;
    rig.session.setRect({1000, 0, 1000, 500});
    const QPointF start = rig.view(200, 600);
    rig.overlay->press(start, Qt::NoModifier);
    rig.overlay->move(start + QPointF(3, 0), Qt::NoModifier);
    EXPECT_EQ(rig.session.rect(), QRectF(1000, 0, 1000, 500));
    rig.overlay->move(start + QPointF(40, 30), Qt::NoModifier);
    EXPECT_EQ(rig.session.rect(), QRectF(200, 600, 80, 60));
    rig.overlay->release(start);
}

TEST(CropOverlay, ClickOutsideAppliesAndBarButtonsAct)
{
    CropRig rig;
    EXPECT_FALSE(rig.overlay->resetEnabled());
    rig.session.setAspect(CropAspect::fixed(1, 1));
    EXPECT_TRUE(rig.overlay->resetEnabled());
    EXPECT_EQ(rig.overlay->sizeText(), QStringLiteral("1000 \u00d7 1000 px"));
    rig.overlay->press(rig.overlay->barItemRect(ImageCropOverlay::BarItem::Reset).center(), Qt::NoModifier);
    EXPECT_EQ(rig.session.rect(), QRectF(500, 0, 1000, 1000));

    // A click inside the catch area without moving changes nothing.
    rig.overlay->press(rig.view(-20, 500) + QPointF(-5, 0), Qt::NoModifier);
    rig.overlay->release(QPointF());
    EXPECT_TRUE(rig.session.elementID());
    // A click outside applies the crop and ends crop mode.
    rig.overlay->press(QPointF(20, 880), Qt::NoModifier);
    EXPECT_FALSE(rig.session.elementID());
    ASSERT_TRUE(rig.document->elements()[0].kind.imageAsset()->crop);
    EXPECT_EQ(rig.document->elements()[0].kind.imageAsset()->crop->pixelRect(QSizeF(2000, 1000)), QRectF(500, 0, 1000, 1000));
}

TEST(CropOverlay, Keys)
{
    CropRig rig;
    rig.session.setRect({100, 100, 200, 200});
    EXPECT_TRUE(rig.overlay->keyPress(Qt::Key_Right, Qt::ShiftModifier));
    EXPECT_EQ(rig.session.rect(), QRectF(110, 100, 200, 200));
    EXPECT_TRUE(rig.overlay->keyPress(Qt::Key_Down, Qt::AltModifier));
    EXPECT_EQ(rig.session.rect(), QRectF(110, 100, 200, 201));
    EXPECT_TRUE(rig.overlay->keyPress(Qt::Key_A, Qt::NoModifier));
    EXPECT_FALSE(rig.overlay->keyPress(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_TRUE(rig.overlay->keyPress(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_FALSE(rig.session.elementID());
    EXPECT_FALSE(rig.document->elements()[0].kind.imageAsset()->crop) << "Escape discards";
    EXPECT_FALSE(rig.overlay->keyPress(Qt::Key_A, Qt::NoModifier)) << "crop mode is off";
}

TEST(CropOverlay, RotatedElementsDragInTheImageAxes)
{
    CropRig rig(90);
    // Rotated a quarter turn: the image's left edge is at the top of the screen.
    const QPointF leftEdge(700, 450 - 500);
    EXPECT_EQ(rig.overlay->cursor(leftEdge + QPointF(0, 3)), Qt::SizeHorCursor);
    rig.overlay->press(leftEdge + QPointF(0, 3), Qt::NoModifier);
    rig.overlay->move(leftEdge + QPointF(0, 53), Qt::NoModifier);
    rig.overlay->release(leftEdge);
    EXPECT_EQ(rig.session.rect(), QRectF(100, 0, 1900, 1000));
}

TEST(CropOverlay, DrawsPosterFrameAndBar)
{
    CropRig rig;
    ASSERT_TRUE(processEventsUntil([&] { return rig.overlay->hasPoster(); }));
    rig.session.setRect({400, 200, 1000, 600});
    rig.session.setDragging(true);
    QImage shot(1400, 900, QImage::Format_ARGB32_Premultiplied);
    shot.fill(QColor(235, 235, 235));
    QPainter painter(&shot);
    rig.overlay->paint(painter);
    painter.end();
    saveTestShot(shot, QStringLiteral("crop-overlay.png"));
    // Inside the frame the image shows as it is; outside it is dimmed.
    const QColor inside = shot.pixelColor(rig.view(900, 500).toPoint());
    const QColor outside = shot.pixelColor(rig.view(100, 900).toPoint());
    EXPECT_NEAR(inside.green(), 140, 6);
    EXPECT_LT(outside.green(), 70);

    rig.session.end();
    rig.session.setRect({});
    ImageCropSession refused;
    CropRig other;
    other.session.end();
    const CanvasElement note(QPointF(0, 0), QSizeF(10, 10), 0, CanvasElementKind::note(QStringLiteral("n")));
    EXPECT_FALSE(other.session.begin(note));
}

TEST(CropOverlay, PosterFollowsTheScreensOwnPixels)
{
    // The whole 2000-pixel image is 1000 points long on screen; the overlay
    // starts at a pixel ratio of 2 (2000 pixels), so at 1.5 the first poster
    // still holds at most twice the pixels shown and stays.
    struct Case {
        double scale;
        int limit;
        int posterLongest;
    };
    const Case cases[] = {{1, 1024, 1024}, {1.5, 2048, 2000}, {0.5, 512, 512}, {2, 2048, 2000}};
    for (const Case& c : cases) {
        CropRig rig;
        rig.overlay->setBackingScale(c.scale);
        EXPECT_EQ(rig.overlay->pixelLimit(), c.limit) << c.scale;
        // The poster asked for at this scale arrives and stays.
        EXPECT_TRUE(processEventsUntil([&] {
            return rig.overlay->posterPixelSize().width() == c.posterLongest && rig.decoder.runningDecodes() == 0;
        })) << c.scale;
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.overlay->posterPixelSize().width(), c.posterLongest) << c.scale;
    }
    // A small zoom change keeps the poster.
    CropRig rig;
    rig.overlay->setBackingScale(1);
    const int limit = rig.overlay->pixelLimit();
    CoordinateTransform closer;
    closer.viewport = QSizeF(1400, 900);
    closer.camera.zoom = 0.8;
    rig.overlay->setTransform(closer);
    EXPECT_EQ(rig.overlay->pixelLimit(), limit);
}
