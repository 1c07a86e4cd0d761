#include "canvas_view_fixture.h"

#include "ui/canvas/canvas_focus_view.h"

#include <QBackingStore>
#include <QPaintEvent>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A board of small notes and palettes (nothing that decodes later, so every
// frame is final as soon as it is painted) on a grid of 100 × 80 point
// cells, shown zoomed out as the overview.
QList<CanvasElement> panScrollBoard()
{
    QList<CanvasElement> elements;
    const int columns = 36;
    for (int i = 0; i < columns * 24; ++i) {
        const QPointF at((i % columns) * 100.0, (i / columns) * 80.0);
        const QColor colour = QColor::fromHsv((i * 37) % 360, 160, 210);
        if (i % 2 == 0) {
            CanvasElement e = testing::noteAt(at.x(), at.y(), 64, 48, i, QStringLiteral("n"));
            e.noteStyle.background = NoteColor { colour.redF(), colour.greenF(), colour.blueF() };
            elements << e;
        } else {
            elements << CanvasElement(at, QSizeF(64, 48), i,
                CanvasElementKind::palette(PaletteData::make(QStringLiteral("P"),
                    { Color { 0.9, 0.4, 0.3, 1 }, Color { colour.redF(), colour.greenF(), colour.blueF(), 1 } })));
        }
    }
    return elements;
}

// A quarter is exact in binary: a pan of whole view points moves the
// camera by an exact amount.
CanvasCamera panScrollCamera()
{
    CanvasCamera camera;
    camera.zoom = 0.25;
    camera.position = QPointF(1700, 960);
    return camera;
}

// The region each paint event of a widget covered since the last `take()`.
class PanScrollPaints final : public QObject {
public:
    explicit PanScrollPaints(QWidget* widget) { widget->installEventFilter(this); }
    QRegion take() { return std::exchange(painted_, QRegion()); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted_ += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    QRegion painted_;
};

// Paints what is pending, as the event loop's next update does.
void panScrollFlush()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// What the window's backing store holds: the pixels a person sees.
QImage panScrollScreen(QWidget* window)
{
    QPaintDevice* device = window->backingStore() ? window->backingStore()->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return {};
    return static_cast<const QImage*>(device)->copy(QRect(QPoint(0, 0), window->size()))
        .convertToFormat(QImage::Format_RGB32);
}

qint64 panScrollArea(const QRegion& region)
{
    qint64 area = 0;
    for (const QRect& r : region)
        area += qint64(r.width()) * r.height();
    return area;
}

int panScrollDiffering(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

// The window of a fresh canvas at `camera`, painted once.
QImage panScrollFreshScreen(const QList<CanvasElement>& elements, const CanvasCamera& camera,
    const std::function<void(testing::CanvasHarness&)>& prepare = {})
{
    testing::CanvasHarness fresh(elements, camera);
    if (prepare)
        prepare(fresh);
    fresh.view->update();
    panScrollFlush();
    return panScrollScreen(fresh.view.get());
}

// A pan by whole view points at overview zoom moves the pixels already on
// screen: each step paints only the strip it uncovers (with a few pixels
// along the seam) and the places of the child widgets, which stay where
// they are; after all the steps the window shows what a fresh canvas at the
// same camera shows.
TEST(CanvasOverviewPanScroll, APanPaintsOnlyTheUncoveredStripAndEndsOnAFreshFrame)
{
    const QList<CanvasElement> elements = panScrollBoard();
    struct Case {
        QPoint step; // view points the board moves by
        int steps;
        bool selects;
        // A long step brings in what lay under and beyond the children too:
        // its strip is not bounded as closely.
        bool bounded = true;
    };
    const Case cases[] = {
        { { 3, 0 }, 12, false },
        { { -3, 0 }, 12, false },
        { { 0, 5 }, 8, false },
        { { 0, -7 }, 6, false },
        { { 6, -2 }, 8, true },
        { { -1, 1 }, 24, false },
        { { 240, 0 }, 2, true, false },
        { { 0, -150 }, 2, false, false },
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("step %1,%2").arg(c.step.x()).arg(c.step.y());
        CanvasCamera camera = panScrollCamera();
        testing::CanvasHarness h(elements, camera);
        ASSERT_TRUE(h.view->overviewMode()) << qPrintable(name);
        ASSERT_FALSE(h.view->compactIDs().isEmpty()) << qPrintable(name);
        const QSet<QUuid> selection { elements[37 * 3].id, elements[36 * 5 + 8].id };
        if (c.selects)
            h.document.setSelection(selection);
        panScrollFlush();
        PanScrollPaints paints(h.view.get());
        QList<std::pair<QWidget*, QRect>> children;
        // The keyboard's focus target lies over the whole canvas and draws
        // nothing.
        for (QWidget* child : h.view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow() && child->isVisible() && !qobject_cast<CanvasFocusView*>(child))
                children.append({ child, child->geometry() });
        }
        ASSERT_FALSE(children.isEmpty()) << qPrintable(name);

        const QRect view = h.view->rect();
        for (int i = 0; i < c.steps; ++i) {
            camera.position -= QPointF(c.step) / camera.zoom;
            h.document.setCamera(camera);
            panScrollFlush();
            const QRegion painted = paints.take();
            // The strip the pan uncovered, and what may be painted beside
            // it: bands a few pixels wide along both edges it crosses, and
            // each child's place before and after the pixels moved.
            const QRegion uncovered = QRegion(view) - view.translated(c.step);
            QRegion allowed = QRegion(view) - view.translated(c.step).intersected(view).adjusted(6, 6, -6, -6);
            // A pan that is not along an axis may also paint the rows of
            // the children across the view.
            const bool diagonal = c.step.x() != 0 && c.step.y() != 0;
            for (const auto& [child, geometry] : children) {
                allowed += QRegion(geometry) + geometry.translated(c.step);
                if (diagonal)
                    allowed += QRect(0, geometry.top(), view.width(), geometry.height());
            }
            EXPECT_TRUE((uncovered - painted).isEmpty()) << qPrintable(name) << " step " << i;
            EXPECT_LT(panScrollArea(painted), panScrollArea(uncovered) + panScrollArea(QRegion(view)) / 8)
                << qPrintable(name) << " step " << i;
            if (c.bounded) {
                EXPECT_TRUE((painted - allowed).isEmpty())
                    << qPrintable(name) << " step " << i << ": painted " << panScrollArea(painted) << " of "
                    << panScrollArea(QRegion(view)) << " pixels";
            }
        }
        for (const auto& [child, geometry] : children)
            EXPECT_EQ(child->geometry(), geometry) << qPrintable(name);
        EXPECT_EQ(panScrollDiffering(panScrollScreen(h.view.get()),
                      panScrollFreshScreen(elements, camera,
                          [&](testing::CanvasHarness& fresh) {
                              if (c.selects)
                                  fresh.document.setSelection(selection);
                          })),
            0)
            << qPrintable(name);
    }
}

// Anything but a pan by whole view points of a board with nothing fixed on
// screen paints the whole view, and ends on the frame a fresh canvas shows.
TEST(CanvasOverviewPanScroll, OtherChangesPaintTheWholeView)
{
    const QList<CanvasElement> elements = panScrollBoard();
    struct Case {
        const char* name;
        // Changes the board or its view; the camera it leaves is compared.
        std::function<void(testing::CanvasHarness&, CanvasCamera&)> change;
        // Brings a fresh canvas to the same state besides the camera.
        std::function<void(testing::CanvasHarness&)> prepare;
        // Shown before the change: something the canvas keeps on screen.
        std::function<void(testing::CanvasHarness&)> before = {};
    };
    const QRectF box(120, 140, 200, 90);
    const QList<CanvasElement> withAdded
        = elements + QList<CanvasElement> { testing::noteAt(1650, 930, 64, 48, 5000, QStringLiteral("a")) };
    const Case cases[] = {
        { "a pan by part of a pixel",
            [](testing::CanvasHarness& h, CanvasCamera& camera) {
                camera.position -= QPointF(2.5, 0) / camera.zoom;
                h.document.setCamera(camera);
            },
            {} },
        { "a zoom",
            [](testing::CanvasHarness& h, CanvasCamera& camera) {
                camera.zoom = 0.2;
                h.document.setCamera(camera);
            },
            {} },
        { "a pan under a box selection",
            [](testing::CanvasHarness& h, CanvasCamera& camera) {
                camera.position -= QPointF(4, 0) / camera.zoom;
                h.document.setCamera(camera);
            },
            [&](testing::CanvasHarness& fresh) { fresh.document.setBoxSelection(box); },
            [&](testing::CanvasHarness& h) { h.document.setBoxSelection(box); } },
        { "a pan with an element added",
            [&](testing::CanvasHarness& h, CanvasCamera& camera) {
                h.document.setElements(withAdded);
                camera.position -= QPointF(4, 0) / camera.zoom;
                h.document.setCamera(camera);
            },
            [&](testing::CanvasHarness& fresh) { fresh.document.setElements(withAdded); } },
    };
    for (const Case& c : cases) {
        CanvasCamera camera = panScrollCamera();
        testing::CanvasHarness h(elements, camera);
        ASSERT_TRUE(h.view->overviewMode()) << c.name;
        if (c.before)
            c.before(h);
        panScrollFlush();
        PanScrollPaints paints(h.view.get());
        c.change(h, camera);
        panScrollFlush();
        EXPECT_TRUE((QRegion(h.view->rect()) - paints.take()).isEmpty()) << c.name;
        EXPECT_EQ(panScrollDiffering(panScrollScreen(h.view.get()), panScrollFreshScreen(elements, camera, c.prepare)), 0)
            << c.name;
    }
}

} // namespace
} // namespace quorvel
