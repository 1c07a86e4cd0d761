/*
 * Builds a set of canvas elements of several kinds from literal data and draws them through the
 * view at three zooms, plain and with a selection. The elements are made once, so the same ids
 * serve the selection in each of the six harnesses. Each pass renders twice: the first render
 * makes the view ask for its pictures, and the second is measured after the wait for decoding. The
 * check on the drawing is a coarse count of dark pixels, so finer detail has to be judged from the
 * optional PNG files.
 */
#include "canvas_view_fixture.h"

#include "ui/canvas/card_picture_source.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Returns encoded PNG bytes rather than a QImage, because assets and link cards carry their
// pictures in that form. The fill covers the whole rectangle, since a QImage created by size
// starts with undefined pixels.
QByteArray gradientPng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(255, 170, 90));
    g.setColorAt(1, QColor(60, 90, 200));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 160));
    p.drawEllipse(QPointF(w * 0.35, h * 0.4), w * 0.18, w * 0.18);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One element of every kind, laid out in two rows.
QList<CanvasElement> everyKind()
{
    QList<CanvasElement> elements;
    CanvasElement note = noteAt(-520, -260, 240, 130, 1, QStringLiteral("Moodboard for the spring campaign"));
    elements << note;
    CanvasElement empty = noteAt(-520, -100, 200, 70, 2, QString());
    empty.noteStyle.background = { 0.98, 0.86, 0.36 };
    empty.noteStyle.foreground = { 0.12, 0.12, 0.12 };
    elements << empty;
    elements << CanvasElement(QPointF(-240, -260), QSizeF(260, 140), 3,
        CanvasElementKind::palette(PaletteData::make(QStringLiteral("Dusk"),
            { Color { 0.95, 0.55, 0.35, 1 }, Color { 0.85, 0.35, 0.45, 1 }, Color { 0.45, 0.3, 0.6, 1 },
                Color { 0.2, 0.25, 0.45, 1 } })));
    FontElementData font;
    font.family = QStringLiteral("Quicksand");
    elements << CanvasElement(QPointF(60, -260), QSizeF(220, 140), 4, CanvasElementKind::font(font));
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = gradientPng(480, 320);
    asset.pixelSize = QSizeF(480, 320);
    // Drawn at half the 480 by 320 pixels of the asset, so the 3:2 shape is kept.
    elements << CanvasElement(QPointF(-240, -90), QSizeF(240, 160), 5, CanvasElementKind::image(asset));
    CanvasVideoAsset video;
    video.id = QUuid::createUuid();
    video.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mp4"));
    video.duration = 83;
    video.pixelSize = QSizeF(320, 180);
    video.posterData = gradientPng(320, 180);
    // 256 by 144 has the same 16:9 shape as the 320 by 180 poster.
    elements << CanvasElement(QPointF(30, -90), QSizeF(256, 144), 6, CanvasElementKind::video(video));
    LinkCardData link = LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/article")));
    link.title = QStringLiteral("A field guide to editorial layouts");
    link.siteName = QStringLiteral("example.com");
    // This card gets no imageData, so it has only its title and site name to show.
    link.state = LinkPreviewState::Failed;
    elements << CanvasElement(QPointF(320, -260), QSizeF(240, 240), 7, CanvasElementKind::link(link));
    LinkCardData ready = LinkCardData::forURL(QUrl(QStringLiteral("https://design.example.org/type")));
    ready.title = QStringLiteral("Typography that breathes");
    ready.siteName = QStringLiteral("design.example.org");
    ready.imageData = gradientPng(400, 200);
    ready.state = LinkPreviewState::Ready;
    elements << CanvasElement(QPointF(320, 10), QSizeF(240, 240), 8, CanvasElementKind::link(ready));
    LinkCardData tube = LinkCardData::forURL(QUrl(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")));
    tube.title = QStringLiteral("Studio visit");
    elements << CanvasElement(QPointF(-520, 10), QSizeF(256, 144), 9, CanvasElementKind::link(tube));
    return elements;
}

} // namespace

TEST(CanvasScreens, EveryKindDrawsAtEveryZoom)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
    const QList<CanvasElement> elements = everyKind();
    for (double zoom : { 1.0, 0.25, 3.0 }) {
        for (bool selected : { false, true }) {
            CanvasCamera camera;
            camera.zoom = zoom;
            // The elements span 1080 by 510 canvas units. At zoom 3 that is 3240 by 1530, more
            // than the 1280 by 800 view holds, so this zoom uses a camera position of its own.
            camera.position = zoom == 3.0 ? QPointF(-260, -150) : QPointF(0, 0);
            CanvasHarness h(elements, camera, QSize(1280, 800));
            if (selected) {
                QSet<QUuid> all;
                for (const CanvasElement& e : elements)
                    all.insert(e.id);
                // Index 4 is the gradient image, the fifth element everyKind appends. Reordering
                // that list changes what is selected here.
                h.document.setSelection(zoom == 1.0 ? QSet<QUuid> { elements[4].id } : all);
            }
            QApplication::processEvents();
            // Posters and link pictures are decoded off the main thread after
            // the first frame asks for them.
            h.view->render(1.0);
            processEventsUntil([] { return !CardPictureSource::shared().isDecoding(); });
            // This condition is never true, so the call runs for its full 100 ms and lets late
            // repaints through.
            processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
            const QImage image = h.view->render(1.0);
            ASSERT_FALSE(image.isNull());
            // Cards cover part of the picture: the middle is not all background.
            int covered = 0;
            // Samples every tenth pixel inside a 100 pixel margin: 60 rows of 108, or 6480 points.
            // The bound of 50 is low because at zoom 0.25 all the elements together fit in about
            // 270 by 128 pixels.
            for (int y = 100; y < 700; y += 10) {
                for (int x = 100; x < 1180; x += 10)
                    covered += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
            }
            EXPECT_GT(covered, 50) << zoom;
            // With the variable unset nothing is written. Otherwise a run leaves six files, such
            // as canvas-z0.25-plain.png.
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                image.save(QStringLiteral("%1/canvas-z%2-%3.png").arg(folder).arg(zoom).arg(selected ? "selected" : "plain"));
            }
        }
    }
}
