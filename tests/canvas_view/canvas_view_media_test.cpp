/*
 * Follows images on a canvas from arrival to removal, through the view's own calls and Qt events.
 * A dropped file is imported in the background, becomes an element of the document, and gets a
 * tile whose poster arrives some time after the first render. The tests therefore pump the event
 * loop between steps, and render the view before they look up a tile.
 */
#include "canvas_view_fixture.h"

#include "media/canvas_image_tile.h"

#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

QByteArray pngOf(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The tolerance is inclusive and per channel: with 6, (206, 34, 90) matches (200, 40, 90) but
// (207, 40, 90) does not.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(CanvasMedia, DroppedPngFileBecomesAnImageCardDrawnFromItsPoster)
{
    const QColor colour(200, 40, 90);
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("swatch.png"));
    writeFileBytes(path, pngOf(240, 160, colour));

    CanvasHarness h({});
    // Drop events only point at their mime data, so it has to outlive both of them.
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    const QPointF at(400, 300);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &drop);
    ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; }));
    // The message is evaluated only when the check fails, so an empty error is not dereferenced.
    ASSERT_FALSE(h.view->importError()) << h.view->importError()->toStdString();
    ASSERT_EQ(h.document.elements().size(), 1);
    const CanvasElement element = h.document.elements().front();
    ASSERT_TRUE(element.kind.is(CanvasElementKind::Case::Image));
    EXPECT_EQ(element.kind.imageAsset()->pixelSize, QSizeF(240, 160));

    // The first paint asks for the poster; it is decoded off the main thread.
    h.view->render();
    // Waiting for either outcome lets a failed decode end the wait at once; the check below then
    // tells it from success.
    ASSERT_TRUE(processEventsUntil([&] {
        const CanvasImageTile* tile = h.view->imageTileFor(element.id);
        return tile && (tile->hasPoster() || tile->failed());
    }));
    ASSERT_TRUE(h.view->imageTileFor(element.id)->hasPoster());
    const QImage shot = h.view->render();
    const auto card = h.view->cardViewRect(element.id);
    ASSERT_TRUE(card);
    EXPECT_TRUE(near(shot.pixelColor(card->center().toPoint()), colour))
        << shot.pixelColor(card->center().toPoint()).name().toStdString();
}

TEST(CanvasMedia, ImageTilesLeaveWithTheirCards)
{
    CanvasHarness h({ imageAt(0, 0) });
    const QUuid id = h.document.elements().front().id;
    h.view->render();
    ASSERT_NE(h.view->imageTileFor(id), nullptr);
    h.document.setSelection({ id });
    h.document.deleteSelection();
    QApplication::processEvents();
    EXPECT_EQ(h.view->imageTileFor(id), nullptr);
}
