#include "canvas_view_fixture.h"

#include "ui/canvas/canvas_overview_layers.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

QByteArray redPNG()
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(QColor(220, 20, 20));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A zoomed-out board of 210 small images: the canvas shows them as the
// overview, grey until their thumbnails arrive, then as the pictures.
TEST(CanvasOverviewLayers, ThumbnailsReplaceThePlaceholderOnTheCanvas)
{
    const QByteArray png = redPNG();
    QList<CanvasElement> elements;
    for (int i = 0; i < 210; ++i) {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = png;
        asset.pixelSize = QSizeF(64, 48);
        elements.push_back(CanvasElement(QPointF((i % 15) * 80, (i / 15) * 80), QSizeF(64, 48), i,
            CanvasElementKind::image(asset)));
    }
    CanvasCamera camera;
    camera.position = QPointF(600, 560);
    camera.zoom = 0.3;
    testing::CanvasHarness h(elements, camera);
    ASSERT_TRUE(h.view->overviewMode());
    const QPoint centre = h.viewPoint(QPointF(32, 24));
    const auto pixel = [&] { return h.view->render(1).pixel(centre); };
    EXPECT_TRUE(testing::processEventsUntil([&] { return pixel() == qRgb(220, 20, 20); }))
        << std::hex << pixel();
}

QByteArray overviewCanvasPNG(QColor colour)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

CanvasElement overviewCanvasImage(int i, const QByteArray& png)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = png;
    asset.pixelSize = QSizeF(40, 30);
    return CanvasElement(QPointF(i * 50, 0), QSizeF(40, 30), i, CanvasElementKind::image(asset));
}

// Lists handed over before the passes of the previous ones end, as a pan
// does on every step: once loading settles, the store holds the picture of
// every element of the last list, each from that element's current source.
TEST(CanvasOverviewLayers, ListsChangedWhileLoadingEndWithTheLastListsPictures)
{
    const QByteArray red = overviewCanvasPNG(QColor(200, 0, 0));
    const QByteArray blue = overviewCanvasPNG(QColor(0, 0, 200));
    QList<CanvasElement> board;
    for (int i = 0; i < 400; ++i)
        board.push_back(overviewCanvasImage(i, red));
    CanvasElement repainted = board[5];
    CanvasImageAsset asset = *repainted.kind.imageAsset();
    asset.id = QUuid::createUuid();
    asset.data = blue;
    repainted.kind = CanvasElementKind::image(asset);

    struct Case {
        const char* name;
        QList<QList<CanvasElement>> lists;
    };
    const QList<Case> cases = {
        {"window sliding right", {board.mid(0, 200), board.mid(10, 200), board.mid(20, 200), board.mid(30, 200)}},
        {"window growing and shrinking", {board.mid(100, 100), board.mid(50, 250), board.mid(150, 60)}},
        {"an element's picture replaced", {board.mid(0, 150), board.mid(0, 5) + QList{repainted} + board.mid(6, 144)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasOverviewLayers layers;
        QHash<QUuid, CanvasElement> present;
        for (const QList<CanvasElement>& list : c.lists) {
            for (const CanvasElement& e : list)
                present.insert(e.id, e);
            QList<const CanvasElement*> shown;
            for (const CanvasElement& e : list)
                shown.push_back(&*present.constFind(e.id));
            layers.setStaticElements(shown, present);
        }
        const QList<CanvasElement>& last = c.lists.back();
        const auto settled = [&] {
            for (const CanvasElement& e : last) {
                const auto item = CanvasOverviewAssets::loadItem(e);
                const auto stored = layers.assets().sources().constFind(e.id);
                if (!layers.assets().images().contains(e.id) || stored == layers.assets().sources().constEnd()
                    || *stored != item->source)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(testing::processEventsUntil(settled));
        EXPECT_TRUE(layers.assets().pendingItems(last).isEmpty());
    }
}

} // namespace
} // namespace quorvel
