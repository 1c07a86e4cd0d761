#include "canvas_view_fixture.h"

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

} // namespace
} // namespace quorvel
