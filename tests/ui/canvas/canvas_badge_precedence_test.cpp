// The selection's metadata card sits in the canvas's top-trailing corner
// whatever lies below it: the canvas's own controls under it stay visible
// and pressable.
#include "canvas_view_fixture.h"

#include "inspector/metadata_inspector_model.h"
#include "media/image_crop_overlay.h"
#include "ui/canvas/canvas_card_painter.h"
#include "ui/inspector/metadata_selection_badge.h"
#include "support/input_driver.h"

#include <QDir>

#include <functional>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

CanvasElement precedenceImage(QPointF at, QSizeF size)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = pngBytes(int(size.width()), int(size.height()), QColor(60, 130, 220));
    asset.pixelSize = size;
    return CanvasElement(at, size, 0, CanvasElementKind::image(asset));
}

// A real canvas with its badge wired as the window wires it (shown while the
// inspector is closed), counting how often the badge opens the inspector.
struct PrecedenceRig {
    PrecedenceRig(CanvasElement element, QSize size)
        : id(element.id)
        , h({ std::move(element) }, {}, size)
    {
        badge()->configure(&model, [this] { ++opens; });
        badge()->setShown(true);
        h.document.setSelection({ id });
        h.view->repaint();
        QApplication::processEvents();
    }
    MetadataSelectionBadge* badge() const { return h.view->metadataBadge(); }
    QSizeF size() const { return find(h.document, id)->size; }
    void shot(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            h.view->render().save(QDir(folder).filePath(name));
    }

    QUuid id;
    CanvasHarness h;
    MetadataInspectorModel model { MetadataInspectorModel::StoreLookup {} };
    int opens = 0;
    InputDriver input;
};

} // namespace

// An image whose top-right corner and floating bar lie under the card: a
// press on the handle resizes the image, one on the bar's Crop button
// starts crop mode, one elsewhere on the card opens the inspector.
TEST(CanvasBadgePrecedence, SelectionControlsUnderTheCardTakeThePress)
{
    enum class Outcome { Resizes, Crops, Opens };
    struct Case {
        const char* name;
        std::function<QPointF(const QRectF& handle, const QRectF& card)> at;
        Outcome outcome;
    };
    const Case cases[] = {
        { "on the handle", [](const QRectF& handle, const QRectF&) { return handle.center(); }, Outcome::Resizes },
        { "at the handle's edge", [](const QRectF& handle, const QRectF&) { return handle.center() + QPointF(-4, 4); },
          Outcome::Resizes },
        // Bars float 44 points above the card; the Crop button starts 4 in.
        { "on the Crop button", [](const QRectF&, const QRectF& image) { return image.topLeft() + QPointF(30, -26); },
          Outcome::Crops },
        { "on the card away from both", [](const QRectF& handle, const QRectF&) { return handle.center() + QPointF(50, 0); },
          Outcome::Opens },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In an 800 × 600 canvas the card spans x 528–788 from y 56; the
        // image spans x 560–720 from y 120, its bar from y 76.
        PrecedenceRig rig(precedenceImage(QPointF(160, -180), QSizeF(160, 120)), QSize(800, 600));
        ASSERT_TRUE(rig.badge()->hasCard());
        const QRectF image = *rig.h.view->cardViewRect(rig.id);
        const QRectF handle = CanvasCardPainter::handleRect(image, CanvasDocument::ResizeCorner::TopRight);
        const QPointF from = c.at(handle, image);
        ASSERT_TRUE(rig.badge()->cardRect().contains(from)) << "the case needs its point under the card";
        if (c.outcome == Outcome::Resizes && from == handle.center())
            rig.shot(QStringLiteral("badge-controls-under-card.png"));

        const QSizeF before = rig.size();
        // Up and to the right: the corner pulls the image larger.
        if (c.outcome == Outcome::Crops) {
            rig.input.click(rig.h.view.get(), from);
        } else {
            rig.input.press(rig.h.view.get(), from);
            for (int i = 1; i <= 4; ++i)
                rig.input.move(rig.h.view.get(), from + QPointF(10 * i, -8 * i));
            rig.input.release(rig.h.view.get(), from + QPointF(40, -32));
            rig.h.settle();
        }

        EXPECT_EQ(rig.opens, c.outcome == Outcome::Opens ? 1 : 0);
        EXPECT_EQ(rig.h.view->cropOverlay()->active(), c.outcome == Outcome::Crops);
        if (c.outcome == Outcome::Resizes) {
            EXPECT_GT(rig.size().width(), before.width());
            EXPECT_GT(rig.size().height(), before.height());
        } else {
            EXPECT_EQ(rig.size(), before);
        }
    }
}

// The handle's white dot and accent ring show above the card.
TEST(CanvasBadgePrecedence, HandleIsDrawnAboveTheCard)
{
    PrecedenceRig rig(precedenceImage(QPointF(160, -180), QSizeF(160, 120)), QSize(800, 600));
    const QPointF centre = CanvasCardPainter::handleRect(*rig.h.view->cardViewRect(rig.id),
        CanvasDocument::ResizeCorner::TopRight).center();
    ASSERT_TRUE(rig.badge()->cardRect().contains(centre));
    const QImage image = rig.h.view->render();
    EXPECT_EQ(image.pixelColor(centre.toPoint()), QColor(Qt::white));
    // On the ring, half a dot to the right: the accent blue, not the card.
    const QColor ring = image.pixelColor(QPoint(int(centre.x() + CanvasCardPainter::handleDot / 2), int(centre.y())));
    EXPECT_GT(ring.blue(), ring.red() + 60) << ring.name().toStdString();
}

// In crop mode the command bar sits where the card would cover it: the card
// gives way for the whole crop and comes back after it, and Done takes the
// press.
TEST(CanvasBadgePrecedence, CropBarIsNotCoveredAndDoneApplies)
{
    // A 700-point canvas puts the bar's right end under the card.
    PrecedenceRig rig(precedenceImage(QPointF(-150, -60), QSizeF(300, 200)), QSize(700, 600));
    ASSERT_TRUE(rig.badge()->hasCard());
    const QRectF card = rig.badge()->cardRect();
    // Where the image's floating bar (its Crop button) stands while selected.
    const QRect image = rig.h.view->cardViewRect(rig.id)->toRect();
    const QRect bar(image.left(), image.top() - 44, 100, 34);
    rig.h.document.setSelection({});
    const QImage unselected = rig.h.view->render().copy(bar);
    rig.h.document.setSelection({ rig.id });
    ASSERT_NE(rig.h.view->render().copy(bar), unselected) << "the bar shows while selected";

    ASSERT_TRUE(rig.h.view->beginCrop(rig.id));
    rig.h.view->repaint();
    QApplication::processEvents();
    const QPointF done = rig.h.view->cropOverlay()->barItemRect(ImageCropOverlay::BarItem::Done).center();
    ASSERT_TRUE(card.contains(done)) << "the case needs Done where the card stands";
    EXPECT_FALSE(rig.badge()->hasCard());
    EXPECT_FALSE(rig.badge()->hitArea()->isVisible());
    EXPECT_EQ(rig.h.view->render().copy(bar), unselected) << "crop mode shows no Crop button of its own";
    rig.shot(QStringLiteral("badge-crop-mode.png"));

    // Shrink the frame from the left so that Done has something to apply.
    rig.h.drag(QPoint(image.left(), image.center().y()), QPoint(image.left() + 60, image.center().y()));
    rig.input.click(rig.h.view.get(), done);

    EXPECT_EQ(rig.opens, 0);
    EXPECT_FALSE(rig.h.view->cropOverlay()->active());
    const std::optional<ImageCrop> crop = find(rig.h.document, rig.id)->kind.imageAsset()->crop;
    ASSERT_TRUE(crop);
    EXPECT_NEAR(crop->x, 0.2, 0.01);
    EXPECT_TRUE(rig.badge()->hasCard()) << "the card is back once the crop is applied";
    EXPECT_TRUE(rig.badge()->hitArea()->isVisible());
}
