#include "canvas_view_fixture.h"

#include "media/canvas_image_tile.h"
#include "platform/process_pools.h"
#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/canvas_card_shadow.h"
#include "ui/canvas/canvas_face_cache.h"
#include "ui/canvas/canvas_toolbar.h"
#include "ui/controls/quorvel_tooltip_controller.h"
#include "values/image_crop.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

QImage facesClearImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

int facesLargestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({ largest, std::abs(qAlpha(left[x]) - qAlpha(right[x])),
                std::abs(qRed(left[x]) - qRed(right[x])) });
        }
    }
    return largest;
}

CanvasElement facesImageCard(QColor colour, QPointF at, QSizeF size, std::optional<ImageCrop> crop = std::nullopt)
{
    CanvasImageAsset asset;
    asset.crop = crop;
    asset.id = QUuid::createUuid();
    asset.data = pngBytes(int(size.width()) * 2, int(size.height()) * 2, colour);
    asset.pixelSize = size * 2;
    return CanvasElement(at, size, 1, CanvasElementKind::image(asset));
}

bool facesPostersArrived(CanvasHarness& h)
{
    h.view->render();
    return processEventsUntil([&] {
        for (const CanvasElement& e : h.document.elements()) {
            const CanvasImageTile* tile = h.view->imageTileFor(e.id);
            if (e.kind.imageAsset() && !(tile && (tile->hasPoster() || tile->failed())))
                return false;
        }
        return true;
    });
}

void facesMoveTo(CanvasHarness& h, QPoint p)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(p), h.view->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(h.view.get(), &event);
}

} // namespace

// The nine-patch shadow draws the same pixels as the live rings it is
// made from, at every zoom and for both emphases.
TEST(CanvasCardShadow, NinePatchMatchesTheLiveShadow)
{
    struct Case { QRectF card; double zoom; bool emphasized; };
    const Case cases[] = {
        { { 40, 30, 160, 96 }, 1, false },
        { { 40, 30, 160, 96 }, 1, true },
        { { 20, 20, 300, 40 }, 2, false },
        { { 12, 12, 17, 12 }, 0.1, false },
        { { 30, 30, 74, 52 }, 0.37, true },
        { { 30, 30, 14, 14 }, 1, false }, // smaller than its corners: drawn live
    };
    for (const Case& c : cases) {
        const QSize size(int(c.card.right() + 40), int(c.card.bottom() + 40));
        QImage live = facesClearImage(size);
        {
            QPainter p(&live);
            CanvasCardShadow::paintLive(p, c.card, c.zoom, c.emphasized);
        }
        QImage patched = facesClearImage(size);
        {
            QPainter p(&patched);
            CanvasCardShadow shadow;
            shadow.paint(p, c.card, c.zoom, c.emphasized, true);
        }
        EXPECT_LE(facesLargestDifference(live, patched), 2) << c.card.width() << "x" << c.card.height() << " @ " << c.zoom;
    }
}

// A card's outline stroked band by band draws exactly the pixels of one
// whole stroke: no row left out or blended twice where two bands meet,
// whatever the card's fractional place, the pixel ratio, the painter's
// offset or scale or a clip already set; a translucent pen shows any row
// drawn twice.
TEST(CanvasCardPainter, OutlineStrokedInBandsEqualsOneStroke)
{
    struct Case { QRectF card; qreal dpr; double scale; std::optional<QRectF> clip; QPen pen; QPointF shift = {}; };
    const QPen hairline(QColor::fromRgbF(0, 0, 0, 0.06f), 1);
    const QPen outline(QColor(10, 132, 255, 120), 1.5);
    QPen cosmetic(QColor(0, 0, 0, 90), 2);
    cosmetic.setCosmetic(true);
    const Case cases[] = {
        { { 12, 12, 440.37, 310.62 }, 1, 1, std::nullopt, hairline },
        { { 12.5, 7.25, 300.3, 613.9 }, 2, 1, std::nullopt, hairline },
        { { 9.7, 11.1, 280.2, 401.6 }, 1.5, 1, std::nullopt, outline },
        { { 30, 20, 200.4, 900.8 }, 1, 0.37, std::nullopt, outline },
        { { 30, 20, 200.4, 900.8 }, 1.5, 0.61, std::nullopt, hairline, { 2.3, 5.7 } },
        { { 4, 4, 500, 700.3 }, 1, 1.8, QRectF(50.5, 33.3, 300, 211.7), hairline },
        { { 6.3, 6.6, 120, 30 }, 1, 1, std::nullopt, hairline }, // one band
        { { 8.2, 3.9, 260.6, 520.3 }, 1, 1, std::nullopt, outline, { 0.4, 17.35 } },
        { { 8.2, 3.9, 260.6, 520.3 }, 1.25, 1, std::nullopt, outline, { 0.4, 17.35 } },
        { { 10.1, 10.9, 150.5, 380.2 }, 2, 1, std::nullopt, cosmetic },
    };
    for (const Case& c : cases) {
        const QSize points(int(c.card.right() * std::max(c.scale, 1.0) + 20), int(c.card.bottom() * std::max(c.scale, 1.0) + 20));
        const auto draw = [&](bool banded) {
            QImage image = facesClearImage(points * c.dpr);
            image.setDevicePixelRatio(c.dpr);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            if (c.clip)
                p.setClipRect(*c.clip);
            p.translate(c.shift);
            p.scale(c.scale, c.scale);
            p.setPen(c.pen);
            QPainterPath path;
            path.addRoundedRect(c.card, 11 * c.scale, 11 * c.scale);
            if (banded)
                CanvasCardPainter::strokeOutline(p, path);
            else
                p.drawPath(path);
            return image;
        };
        EXPECT_TRUE(draw(true) == draw(false)) << c.card.width() << "x" << c.card.height() << " at ratio " << c.dpr
                                               << ", scale " << c.scale;
    }
}

// A face is drawn again exactly when something it was drawn from changed.
TEST(CanvasFaceCache, DrawsAgainOnlyWhenItsKeyChanges)
{
    const CanvasElement note = noteAt(0, 0);
    CanvasFaceKey base;
    base.input.element = note;
    struct Case { const char* name; std::function<void(CanvasFaceKey&, CanvasFaceCache&)> change; bool draws; };
    const Case cases[] = {
        { "nothing", [](CanvasFaceKey&, CanvasFaceCache&) {}, false },
        { "position", [](CanvasFaceKey& k, CanvasFaceCache&) { k.input.element.position = QPointF(90, 40); }, false },
        { "zoom", [](CanvasFaceKey& k, CanvasFaceCache&) { k.input.zoom = 0.5; }, true },
        { "selected", [](CanvasFaceKey& k, CanvasFaceCache&) { k.input.selected = true; }, true },
        { "hovered", [](CanvasFaceKey& k, CanvasFaceCache&) { k.input.hovered = true; }, true },
        { "pixel ratio", [](CanvasFaceKey& k, CanvasFaceCache&) { k.devicePixelRatio = 2; }, true },
        { "text", [](CanvasFaceKey& k, CanvasFaceCache&) { k.input.element.kind = CanvasElementKind::note(QStringLiteral("Other")); }, true },
        { "content arrived", [](CanvasFaceKey&, CanvasFaceCache& cache) { cache.invalidate(QUuid()); }, true },
    };
    for (const Case& c : cases) {
        CanvasFaceCache cache;
        int draws = 0;
        const auto draw = [&](QPainter&, const QRectF&) { ++draws; };
        cache.beginFrame();
        cache.face(QUuid(), base.input, base.devicePixelRatio, QSizeF(160, 96), 0, draw);
        CanvasFaceKey next = base;
        c.change(next, cache);
        cache.beginFrame();
        cache.face(QUuid(), next.input, next.devicePixelRatio, QSizeF(160, 96), 0, draw);
        EXPECT_EQ(draws, c.draws ? 2 : 1) << c.name;
        EXPECT_EQ(cache.renders(), draws) << c.name;
    }
}

// The faces of one frame all stay, however many; older ones leave once the
// cache passes its budget, so it holds about what the screen shows.
TEST(CanvasFaceCache, OldFacesLeaveWhenTheBudgetIsPassed)
{
    const qint64 face = 100 * 100 * 4;
    CanvasFaceCache cache(4 * face);
    CanvasFaceKey key;
    key.input.element = noteAt(0, 0);
    const auto draw = [](QPainter& p, const QRectF& r) { p.fillRect(r, Qt::red); };
    QList<QUuid> ids;
    for (int i = 0; i < 6; ++i)
        ids << QUuid::createUuid();

    cache.beginFrame();
    for (const QUuid& id : ids)
        cache.face(id, key.input, 1, QSizeF(100, 100), 0, draw);
    EXPECT_EQ(cache.size(), 6);

    cache.beginFrame();
    cache.face(ids[5], key.input, 1, QSizeF(100, 100), 0, draw);
    cache.face(QUuid::createUuid(), key.input, 1, QSizeF(100, 100), 0, draw);
    EXPECT_LE(cache.bytes(), cache.byteBudget());
    EXPECT_EQ(cache.renders(), 7);
    // The face used in this frame is still there: no new drawing.
    cache.face(ids[5], key.input, 1, QSizeF(100, 100), 0, draw);
    EXPECT_EQ(cache.renders(), 7);

    cache.retain({ ids[5] });
    EXPECT_EQ(cache.size(), 1);
    EXPECT_EQ(cache.bytes(), face);
}

// Image cards wear the card's rounded corners and hairline, and come from
// the face cache like every other card: a second frame draws nothing new.
TEST(CanvasCards, ImageCardsAreRoundedAndCachedLikeEveryCard)
{
    const QColor colour(30, 150, 200);
    const CanvasElement image = facesImageCard(colour, QPointF(-100, -60), QSizeF(200, 120));
    CanvasHarness h({ image });
    ASSERT_TRUE(facesPostersArrived(h));
    const QImage shot = h.view->render();
    const QRect v = h.view->cardViewRect(image.id)->toRect();
    const auto near = [](QColor a, QColor b, int slack) {
        return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack
            && std::abs(a.blue() - b.blue()) <= slack;
    };
    EXPECT_TRUE(near(shot.pixelColor(v.center()), colour, 2));
    // The corner lies outside the rounded clip; the middle of the edge has
    // the picture under the faint hairline.
    EXPECT_FALSE(near(shot.pixelColor(v.topLeft() + QPoint(1, 1)), colour, 40));
    EXPECT_TRUE(near(shot.pixelColor(QPoint(v.left(), v.center().y())), colour, 25));
    EXPECT_FALSE(near(shot.pixelColor(QPoint(v.left(), v.center().y())), colour, 0));

    const int renders = h.view->cardRenderCount();
    h.view->render();
    EXPECT_EQ(h.view->cardRenderCount(), renders);
}

// The pointer over a card deepens its shadow; leaving the card restores it.
TEST(CanvasCards, HoverEmphasisesTheShadow)
{
    const CanvasElement note = noteAt(-80, -48);
    const CanvasElement other = noteAt(300, 200);
    CanvasHarness h({ note, other });
    const QRect v = h.view->cardViewRect(note.id)->toRect();
    const QPoint below(v.center().x(), v.bottom() + 3);
    const QColor before = h.view->render().pixelColor(below);

    facesMoveTo(h, v.center());
    EXPECT_EQ(h.view->hoveredCardID(), note.id);
    const QColor hovered = h.view->render().pixelColor(below);
    EXPECT_LT(hovered.lightness(), before.lightness());

    facesMoveTo(h, h.viewPoint(QPointF(-300, 200)));
    EXPECT_FALSE(h.view->hoveredCardID());
    EXPECT_EQ(h.view->render().pixelColor(below), before);
}

// The bar buttons above a selected note or image explain themselves in the
// application's tooltip, as the tool bar's buttons do; Qt's plain tooltip
// never shows over them.
TEST(CanvasCards, BarButtonsHaveTheApplicationTooltip)
{
    CanvasElement note = noteAt(-300, 0);
    CanvasElement image = facesImageCard(QColor(200, 40, 90), QPointF(100, 0), QSizeF(200, 120));
    CanvasElement cropped
        = facesImageCard(QColor(40, 200, 90), QPointF(100, 200), QSizeF(200, 120), ImageCrop { 0.1, 0.1, 0.5, 0.5 });
    CanvasHarness h({ note, image, cropped });
    ASSERT_TRUE(facesPostersArrived(h));
    auto clock = std::make_shared<ManualClock>();
    QuorvelTooltipController& tips = QuorvelTooltipController::shared();
    tips.setClock(clock);
    // Bars float 44 points above the card; buttons start 4 points in.
    const auto barButton = [&](const QUuid& id, int button) {
        const QRect v = h.view->cardViewRect(id)->toRect();
        return QPoint(v.left() + 10 + button * 62, v.top() - 44 + 16);
    };
    struct Case { QUuid id; bool editing; std::function<QPoint()> at; QString tip; };
    const Case cases[] = {
        { note.id, false, [&] { return barButton(note.id, 0); }, QStringLiteral("Edit text") },
        { note.id, true, [&] { return barButton(note.id, 0); }, QStringLiteral("Finish editing") },
        { note.id, false, [&] { return h.view->noteAppearanceButton(note.id)->center().toPoint(); },
          QStringLiteral("Note appearance") },
        { image.id, false, [&] { return barButton(image.id, 0); }, QStringLiteral("Crop image") },
        { cropped.id, false, [&] { return barButton(cropped.id, 1); }, QStringLiteral("Reset crop") },
    };
    const QPoint empty = h.viewPoint(QPointF(-300, 300));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip.toStdString());
        facesMoveTo(h, empty);
        h.view->finishNoteEditing();
        h.document.setSelection({ c.id });
        if (c.editing)
            h.view->beginNoteEditing(c.id);
        QApplication::processEvents();
        const QPoint at = c.at();
        facesMoveTo(h, at);
        clock->advance(QuorvelTooltipController::kColdDelay);
        QApplication::processEvents();
        EXPECT_TRUE(tips.isVisible());
        EXPECT_EQ(tips.shownContent(), QuorvelTooltipContent(c.tip));
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, h.view->mapToGlobal(at));
        QApplication::sendEvent(h.view.get(), &help);
        EXPECT_FALSE(QToolTip::isVisible());
    }
    // Away from the bars the tip goes, and no card tip answers Qt's request.
    facesMoveTo(h, empty);
    EXPECT_FALSE(tips.isVisible());
    QHelpEvent help(QEvent::ToolTip, empty, h.view->mapToGlobal(empty));
    QApplication::sendEvent(h.view.get(), &help);
    EXPECT_FALSE(help.isAccepted());
    tips.cancel();
    tips.setClock(Clock::system());
}

// A press on a bar button withdraws its pending tip, and the tip does not
// come back while the pointer stays on the control (nor once the press took
// the control away, as the Crop button goes in crop mode).
TEST(CanvasCards, APressedBarButtonShowsNoLateTip)
{
    CanvasElement note = noteAt(-300, 0);
    CanvasElement image = facesImageCard(QColor(200, 40, 90), QPointF(100, 0), QSizeF(200, 120));
    CanvasHarness h({ note, image });
    ASSERT_TRUE(facesPostersArrived(h));
    auto clock = std::make_shared<ManualClock>();
    QuorvelTooltipController& tips = QuorvelTooltipController::shared();
    tips.setClock(clock);
    const auto barButton = [&](const QUuid& id) {
        const QRect v = h.view->cardViewRect(id)->toRect();
        return QPoint(v.left() + 10, v.top() - 44 + 16);
    };
    const QPoint empty = h.viewPoint(QPointF(-300, 300));
    for (const QUuid& id : { note.id, image.id }) {
        facesMoveTo(h, empty);
        h.view->finishNoteEditing();
        h.document.setSelection({ id });
        QApplication::processEvents();
        const QPoint at = barButton(id);
        facesMoveTo(h, at);
        QTest::mouseClick(h.view.get(), Qt::LeftButton, Qt::NoModifier, at);
        QApplication::processEvents();
        facesMoveTo(h, at + QPoint(1, 0));
        clock->advance(QuorvelTooltipController::kColdDelay);
        QApplication::processEvents();
        EXPECT_FALSE(tips.isVisible()) << (id == note.id ? "note" : "image");
        QTest::keyClick(h.view.get(), Qt::Key_Escape);
        QApplication::processEvents();
    }
    tips.cancel();
    tips.setClock(Clock::system());
}

namespace {

QList<CanvasElement> overviewNotes()
{
    QList<CanvasElement> elements;
    for (int i = 0; i < 900; ++i) {
        CanvasElement e = noteAt((i % 30) * 60.0, (i / 30) * 50.0, 48, 36, i, QStringLiteral("n"));
        e.noteStyle.background = NoteColor { (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0 };
        elements << e;
    }
    return elements;
}

// Where two pictures of one size differ: the count and the box around them.
std::string pictureDifference(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return "sizes differ";
    int differing = 0;
    QRect where;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    if (differing == 0)
        return {};
    return std::to_string(differing) + " pixels in " + std::to_string(where.x()) + "," + std::to_string(where.y()) + " "
        + std::to_string(where.width()) + "x" + std::to_string(where.height());
}

} // namespace

// A pan in the overview keeps the picture already drawn and draws only the
// strips it uncovers: the result is the picture a fresh canvas draws there.
TEST(CanvasOverviewBackdrop, PannedPictureEqualsAFreshOne)
{
    const QList<CanvasElement> elements = overviewNotes();
    struct Case { QPointF pan; bool kept; };
    const Case cases[] = { { { 3, 0 }, true }, { { -40, 25 }, true }, { { 0.5, 0 }, false }, { { 700, -300 }, true },
        { { 900, 0 }, false } };
    for (const Case& c : cases) {
        CanvasCamera camera;
        camera.zoom = 0.3;
        camera.position = QPointF(900, 750);
        CanvasHarness panned(elements, camera);
        ASSERT_TRUE(panned.view->overviewMode());
        panned.view->render();
        camera.position -= c.pan / camera.zoom;
        panned.document.setCamera(camera);
        QApplication::processEvents();
        const QImage after = panned.view->render();
        EXPECT_EQ(panned.view->backdropShifts(), c.kept ? 1 : 0) << c.pan.x() << "," << c.pan.y();

        CanvasHarness fresh(elements, camera);
        EXPECT_EQ(pictureDifference(after, fresh.view->render()), "") << c.pan.x() << "," << c.pan.y();
    }
}

// The kept picture wraps around its edges as pans add up: after a run of
// pans in every direction, on a screen of one and of two pixels per point,
// each frame is still the picture a fresh canvas draws there.
TEST(CanvasOverviewBackdrop, PicturesKeptOverManyPansEqualFreshOnes)
{
    const QList<CanvasElement> elements = overviewNotes();
    // Together they stay over the notes while the kept picture's start
    // wraps around both of its edges.
    const QPointF pans[] = { { 3, 0 }, { -40, 25 }, { 300, -200 }, { -290, 180 }, { 250, 230 }, { -200, -240 },
        { -333, 211 }, { 0, -7 }, { 1, 1 } };
    for (const qreal dpr : { 1.0, 2.0 }) {
        // A zoom and pans exact in binary, from a camera on whole pixels:
        // every pan keeps the picture.
        CanvasCamera camera;
        camera.zoom = 0.25;
        camera.position = QPointF(900, 752);
        QList<std::pair<CanvasCamera, QImage>> frames;
        {
            CanvasHarness panned(elements, camera);
            ASSERT_TRUE(panned.view->overviewMode());
            panned.view->render(dpr);
            // Drawn only through render(), at the ratio under test, until
            // every pan is done: the window's own paint is at another one.
            for (const QPointF& pan : pans) {
                camera.position -= pan / dpr / camera.zoom;
                panned.document.setCamera(camera);
                frames.append({ camera, panned.view->render(dpr) });
            }
            EXPECT_EQ(panned.view->backdropShifts(), int(std::size(pans))) << "dpr " << dpr;
        }
        for (qsizetype step = 0; step < frames.size(); ++step) {
            CanvasHarness fresh(elements, frames[step].first);
            EXPECT_EQ(pictureDifference(frames[step].second, fresh.view->render(dpr)), "")
                << "dpr " << dpr << " step " << step + 1;
        }
    }
}

namespace {

// A zoomed-out board wider and taller than the view at zoom 0.1: 3,000 small
// notes and palettes in changing colours, so a strip left stale shows, and
// one large note that stays a card.
QList<CanvasElement> backdropBoard()
{
    QList<CanvasElement> elements;
    for (int i = 0; i < 3000; ++i) {
        const QPointF at((i % 60) * 80.0, (i / 60) * 64.0);
        const QColor colour = QColor::fromHsv((i * 37) % 360, 150, 200);
        CanvasElement e;
        if (i % 3 == 1) {
            e = CanvasElement(at, QSizeF(60, 48), i,
                CanvasElementKind::palette(PaletteData::make(QStringLiteral("P"),
                    { Color { colour.redF(), colour.greenF(), colour.blueF(), 1 }, Color { 0.2, 0.3, 0.9, 1 } })));
        } else {
            e = noteAt(at.x(), at.y(), 60, 48, i, QStringLiteral("n"));
            e.noteStyle.background = NoteColor { colour.redF(), colour.greenF(), colour.blueF() };
        }
        elements << e;
    }
    elements << noteAt(2000, 1400, 2400, 1600, 5000, QStringLiteral("large"));
    return elements;
}

CanvasCamera backdropCamera(QPointF position)
{
    CanvasCamera camera;
    camera.zoom = 0.1;
    camera.position = position;
    return camera;
}

const QSize kBackdropView(420, 300);

} // namespace

// Pans at zoom 0.1 in every direction, by a few pixels a step as a drag
// moves the board, far enough that the view leaves what was drawn around it
// more than once on every side: every frame is the picture a fresh canvas
// draws there, on a screen of one and of two pixels per point.
TEST(CanvasOverviewBackdrop, PansAtOverviewZoomInEveryDirectionDrawWhatAFreshCanvasDraws)
{
    const QList<CanvasElement> elements = backdropBoard();
    const QPoint steps[] = { { 7, 0 }, { 0, 6 }, { -7, -5 }, { -9, 4 }, { 5, -8 }, { 6, 6 }, { -1, 0 } };
    for (const qreal dpr : { 1.0, 2.0 }) {
        CanvasCamera camera = backdropCamera(QPointF(2400, 1600));
        QList<std::pair<CanvasCamera, QImage>> frames;
        int pans = 0;
        {
            CanvasHarness panned(elements, camera, kBackdropView);
            ASSERT_TRUE(panned.view->overviewMode());
            panned.view->render(dpr);
            for (const QPoint& step : steps) {
                for (int i = 0; i < 40; ++i) {
                    camera.position -= QPointF(step) / dpr / camera.zoom;
                    panned.document.setCamera(camera);
                    const QImage frame = panned.view->render(dpr);
                    ++pans;
                    if (i % 13 == 12)
                        frames.append({ camera, frame });
                }
            }
            // Every step kept the picture.
            EXPECT_EQ(panned.view->backdropShifts(), pans) << "dpr " << dpr;
        }
        for (qsizetype i = 0; i < frames.size(); ++i) {
            CanvasHarness fresh(elements, frames[i].first, kBackdropView);
            EXPECT_EQ(pictureDifference(frames[i].second, fresh.view->render(dpr)), "")
                << "dpr " << dpr << " frame " << i;
        }
    }
}

// A selection made and a card hovered right after pan steps that drew
// nothing new show as they do on a fresh canvas.
TEST(CanvasOverviewBackdrop, SelectionAndHoverDrawRightAfterAPanStep)
{
    const QList<CanvasElement> elements = backdropBoard();
    CanvasCamera camera = backdropCamera(QPointF(2400, 1600));
    CanvasHarness panned(elements, camera, kBackdropView);
    ASSERT_TRUE(panned.view->overviewMode());
    panned.view->render(1);
    for (int i = 0; i < 3; ++i) {
        camera.position -= QPointF(4, -3) / camera.zoom;
        panned.document.setCamera(camera);
        panned.view->render(1);
    }
    ASSERT_EQ(panned.view->backdropShifts(), 3);
    const QUuid selected = elements[310].id;
    const QUuid large = elements.back().id;
    panned.document.setSelection({ selected });
    const QPoint over = panned.viewPoint(QPointF(2300, 1500));
    facesMoveTo(panned, over);
    ASSERT_EQ(panned.view->hoveredCardID(), large);
    const QImage after = panned.view->render(1);

    CanvasHarness fresh(elements, camera, kBackdropView);
    fresh.document.setSelection({ selected });
    facesMoveTo(fresh, over);
    ASSERT_EQ(fresh.view->hoveredCardID(), large);
    EXPECT_EQ(pictureDifference(after, fresh.view->render(1)), "");
    // The selected block is outlined and the hovered card differs from
    // one not hovered, so both were drawn.
    CanvasHarness plain(elements, camera, kBackdropView);
    const QImage bare = plain.view->render(1);
    const QRect block = plain.view->cardViewRect(selected).value_or(QRectF()).toAlignedRect();
    EXPECT_NE(after.copy(block.adjusted(-2, -2, 2, 2)), bare.copy(block.adjusted(-2, -2, 2, 2)));
    EXPECT_NE(after, bare);
}

// No frame waits for the background work of the process (decoding pictures,
// say), though Qt's raster engine hands parts of large fills to a pool: a
// whole frame and a pan step, in the overview and with cards, are drawn
// while every thread of the background pool is busy.
TEST(CanvasFrames, DrawWhileEveryThreadOfTheSharedPoolIsBusy)
{
    QList<CanvasElement> elements = overviewNotes();
    for (int i = 0; i < 40; ++i)
        elements << imageAt(60.0 * (i % 8), 1600.0 + 130.0 * (i / 8), 120, 110, 1000 + i);
    for (const double zoom : { 0.25, 1.0 }) {
        CanvasCamera camera;
        camera.zoom = zoom;
        camera.position = zoom < 1 ? QPointF(900, 752) : QPointF(200, 1700);
        CanvasHarness h(elements, camera, QSize(1600, 1000));
        EXPECT_EQ(h.view->overviewMode(), zoom < 1);
        h.view->render();
        PoolHold hold(ProcessPools::background());
        // Another pixel ratio draws everything again; then a pan step.
        h.view->render(2.0);
        camera.position -= QPointF(8, 0) / zoom;
        h.document.setCamera(camera);
        h.view->render(2.0);
        EXPECT_TRUE(hold.release()) << "zoom " << zoom << ": a frame waited for background work";
    }
}
