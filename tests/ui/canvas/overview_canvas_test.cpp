#include "canvas_view_fixture.h"

#include "ui/canvas/canvas_overview_assets.h"
#include "ui/canvas/canvas_overview_drawing.h"
#include "platform/process_pools.h"

#include <QBuffer>
#include <QThreadPool>

#include <functional>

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

// A board of small notes, palettes and single-colour pictures on a grid of
// `columns` × `rows` cells, 100 × 80 points each.
QList<CanvasElement> overviewMixedBoard(int columns, int rows)
{
    QList<CanvasElement> elements;
    for (int i = 0; i < columns * rows; ++i) {
        const QPointF at((i % columns) * 100.0, (i / columns) * 80.0);
        const QColor colour = QColor::fromHsv((i * 37) % 360, 160, 210);
        CanvasElement e;
        switch (i % 4) {
        case 0:
            e = testing::noteAt(at.x(), at.y(), 64, 48, i, QStringLiteral("n"));
            e.noteStyle.background = NoteColor { colour.redF(), colour.greenF(), colour.blueF() };
            break;
        case 1:
            e = CanvasElement(at, QSizeF(64, 48), i,
                CanvasElementKind::palette(PaletteData::make(QStringLiteral("P"),
                    { Color { 0.9, 0.4, 0.3, 1 }, Color { colour.redF(), colour.greenF(), colour.blueF(), 1 } })));
            break;
        default: {
            CanvasImageAsset asset;
            asset.id = QUuid::createUuid();
            asset.data = testing::pngBytes(96, 72, colour);
            asset.pixelSize = QSizeF(96, 72);
            e = CanvasElement(at, QSizeF(64, 48), i, CanvasElementKind::image(asset));
        }
        }
        elements << e;
    }
    return elements;
}

// Renders until every picture of the board that lies inside the view shows
// instead of its grey block.
QImage overviewSettledFrame(testing::CanvasHarness& h)
{
    QImage frame;
    const auto settled = [&] {
        frame = h.view->render(1);
        const QRect inside = frame.rect().adjusted(2, 2, -2, -2);
        for (const CanvasElement& e : h.document.elements()) {
            const QPoint centre = h.viewPoint(e.rect().center());
            if (e.kind.imageAsset() && inside.contains(centre)
                && frame.pixel(centre) == CanvasOverviewDrawing::placeholderColour().rgb())
                return false;
        }
        return true;
    };
    EXPECT_TRUE(testing::processEventsUntil(settled));
    return frame;
}

int overviewDifferingPixels(const QImage& a, const QImage& b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return differing;
}

// A pan in the overview, step by step as a drag moves the board (the
// visible list changing under it), keeps the picture it already drew and
// draws only what it uncovers: the end is the picture a fresh canvas draws
// there.
TEST(CanvasOverviewLayers, PanOverPicturesEndsOnAFreshCanvasPicture)
{
    const QList<CanvasElement> elements = overviewMixedBoard(30, 20);
    struct Case { QPointF step; int steps; };
    const Case cases[] = { { { -20, 0 }, 12 }, { { 9, -7 }, 20 }, { { -3, 2 }, 60 } };
    for (const Case& c : cases) {
        CanvasCamera camera;
        camera.zoom = 0.3;
        camera.position = QPointF(1500, 800);
        testing::CanvasHarness panned(elements, camera);
        ASSERT_TRUE(panned.view->overviewMode());
        overviewSettledFrame(panned);
        const QList<QUuid> visibleBefore = panned.interaction->visibleIDs();
        const int shiftsBefore = panned.view->backdropShifts();
        for (int i = 0; i < c.steps; ++i) {
            camera.position -= c.step / camera.zoom;
            panned.document.setCamera(camera);
            panned.view->render(1);
        }
        EXPECT_TRUE(panned.interaction->visibleIDs() != visibleBefore) << c.step.x() << "," << c.step.y();
        EXPECT_GT(panned.view->partitionSteps(), 0) << c.step.x() << "," << c.step.y();
        EXPECT_GT(panned.view->backdropShifts(), shiftsBefore) << c.step.x() << "," << c.step.y();
        const QImage after = overviewSettledFrame(panned);

        testing::CanvasHarness fresh(elements, camera);
        const QImage expected = overviewSettledFrame(fresh);
        EXPECT_EQ(overviewDifferingPixels(after, expected), 0) << c.step.x() << "," << c.step.y();
        // The split into overview blocks and cards, followed step by step,
        // is the one a fresh canvas makes.
        EXPECT_EQ(panned.view->compactIDs(), fresh.view->compactIDs()) << c.step.x() << "," << c.step.y();
        EXPECT_EQ(panned.view->cardIDs(), fresh.view->cardIDs()) << c.step.x() << "," << c.step.y();
    }
}

// Zoomed out to 0.1, the screen shows more picture cards than the least
// budget of overview pictures: each of them ends with its picture, before
// and after a pan.
TEST(CanvasOverviewLayers, EveryPictureCardOnAFullScreenShowsItsPicture)
{
    QList<QByteArray> pictures;
    for (int i = 0; i < 8; ++i)
        pictures << testing::pngBytes(16, 12, QColor::fromHsv(i * 45, 200, 200));
    const int columns = 70;
    const int rows = 60;
    QList<CanvasElement> elements;
    for (int i = 0; i < columns * rows; ++i) {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = pictures[i % pictures.size()];
        asset.pixelSize = QSizeF(16, 12);
        elements << CanvasElement(QPointF((i % columns) * 140.0, (i / columns) * 110.0), QSizeF(100, 80), i,
            CanvasElementKind::image(asset));
    }
    CanvasCamera camera;
    camera.zoom = 0.1;
    camera.position = QPointF(4000, 3000);
    testing::CanvasHarness h(elements, camera);
    ASSERT_TRUE(h.view->overviewMode());
    const auto onScreen = [&] {
        const QRect inside = QRect(QPoint(0, 0), h.view->size()).adjusted(2, 2, -2, -2);
        int count = 0;
        for (const CanvasElement& e : elements)
            count += inside.contains(h.viewPoint(e.rect().center())) ? 1 : 0;
        return count;
    };
    ASSERT_GT(onScreen(), CanvasOverviewAssets::entryLimit);
    overviewSettledFrame(h);

    camera.position += QPointF(3000, 1500);
    h.document.setCamera(camera);
    ASSERT_GT(onScreen(), CanvasOverviewAssets::entryLimit);
    overviewSettledFrame(h);

    // Small pan steps with the store holding just what the screen wants:
    // the pictures of cards that leave go first, and one that arrives
    // late for a card gone by then takes no wanted one's place.
    for (const QPointF step : { QPointF(-260, 0), QPointF(0, -230), QPointF(170, 150) }) {
        const int steps = h.view->partitionSteps();
        for (int i = 0; i < 12; ++i) {
            camera.position += step;
            h.document.setCamera(camera);
            h.view->render(1);
            QApplication::processEvents();
        }
        EXPECT_GT(h.view->partitionSteps(), steps);
        ASSERT_GT(onScreen(), CanvasOverviewAssets::entryLimit);
        overviewSettledFrame(h);
        EXPECT_EQ(h.view->overviewAssets().capacity(), h.view->compactIDs().size());
    }
    // No decode outlives the test.
    ProcessPools::background()->waitForDone();
    QApplication::processEvents();
}

// The overview follows a change of the board that leaves the visible list
// as it was: a note's colour, a picture's source and a large card's text
// (which the canvas redraws alone) each end in the picture of a fresh canvas.
TEST(CanvasOverviewLayers, ChangesThatKeepTheVisibleListShowAsOnAFreshCanvas)
{
    QList<CanvasElement> board = overviewMixedBoard(20, 14);
    CanvasElement large = testing::noteAt(300, 300, 900, 700, 1000, QStringLiteral("Large"));
    board << large;
    // `shows`: a colour the changed element's centre takes once its new
    // picture has been made.
    struct Case { const char* name; std::function<void(CanvasDocument&)> change; std::optional<QRgb> shows; };
    const Case cases[] = {
        { "note colour", [&](CanvasDocument& d) {
             NoteStyle style = board[0].noteStyle;
             style.background = NoteColor { 0.1, 0.2, 0.9 };
             d.updateNote(board[0].id, std::nullopt, style);
         },
            std::nullopt },
        { "picture", [&](CanvasDocument& d) {
             QList<CanvasElement> next = d.elements();
             CanvasImageAsset asset = *next[2].kind.imageAsset();
             asset.id = QUuid::createUuid();
             asset.data = testing::pngBytes(96, 72, QColor(10, 200, 30));
             next[2].kind = CanvasElementKind::image(asset);
             d.setElements(next);
         },
            qRgb(10, 200, 30) },
        { "large card's text",
            [&](CanvasDocument& d) { d.updateNote(large.id, QStringLiteral("Changed"), std::nullopt); }, std::nullopt },
    };
    for (const Case& c : cases) {
        CanvasCamera camera;
        camera.zoom = 0.3;
        camera.position = QPointF(1000, 560);
        testing::CanvasHarness changed(board, camera);
        ASSERT_TRUE(changed.view->overviewMode());
        overviewSettledFrame(changed);
        const QList<QUuid> visibleBefore = changed.interaction->visibleIDs();
        c.change(changed.document);
        QApplication::processEvents();
        if (c.shows) {
            const QPoint centre = changed.viewPoint(board[2].rect().center());
            EXPECT_TRUE(testing::processEventsUntil([&] { return changed.view->render(1).pixel(centre) == *c.shows; }))
                << c.name;
        }
        EXPECT_TRUE(changed.interaction->visibleIDs() == visibleBefore) << c.name;
        const QImage after = overviewSettledFrame(changed);

        testing::CanvasHarness fresh(changed.document.elements(), camera);
        const QImage expected = overviewSettledFrame(fresh);
        EXPECT_EQ(overviewDifferingPixels(after, expected), 0) << c.name;
    }
}

} // namespace
} // namespace quorvel
