/*
 * Checks the registry that decides whether a press lies on one of the canvas's controls. The tests
 * put plain widgets at known places in a window, register them under a CanvasControl key, and
 * query the registry with hand-built press events, so no real input is sent. An answer depends on
 * the event's window, its position and the state of the widget at that moment. Keys differ in what
 * a second registration does: annotation and media keys gather views, while notes, resize corners
 * and the toolbar keep the latest. The registry does not own the widgets, and deleted ones stop
 * counting.
 */
#include "ui/canvas/canvas_control_hit_region.h"
#include "ui/canvas/canvas_control_regions.h"

#include "support/input_driver.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// A window with controls placed at known window coordinates.
class RegionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        window->show();
    }

    // The parent owns the widget, though a test may delete it earlier. A child added to a window
    // that is already shown stays hidden until its own show call, hence the call here. The
    // geometry is relative to the parent, so for a direct child of the window it is also the
    // window position.
    QWidget* control(QRect geometry, QWidget* in = nullptr)
    {
        auto* w = new QWidget(in ? in : window.get());
        w->setGeometry(geometry);
        w->show();
        return w;
    }

    // Fills in the type, window and position, and leaves the other fields at their defaults.
    InputEvent pressAt(QPointF at, QWidget* in = nullptr) const
    {
        InputEvent event;
        event.type = InputEvent::Type::LeftDown;
        event.window = in ? in : window.get();
        event.windowPosition = at;
        return event;
    }

    // Declared before the window and so destroyed after it: controls, and a hit region that was
    // given a pointer to this registry, go away while it still exists.
    CanvasControlRegions regions;
    std::unique_ptr<QWidget> window;
};

TEST_F(RegionsTest, EmptyRegistryAnswersFalse)
{
    EXPECT_FALSE(regions.contains(pressAt({ 10, 10 })));
    EXPECT_FALSE(regions.containsMedia(pressAt({ 10, 10 }), QUuid::createUuid()));
}

// Minimum edges are inside, maximum edges outside.
TEST_F(RegionsTest, EdgesOfAControlArea)
{
    // The area runs from x = 100 up to but not including 140, and from y = 50 up to but not
    // including 70. Positions are fractional, so 139.99 is inside although the last whole pixel is
    // 139.
    regions.registerView(control(QRect(100, 50, 40, 20)), CanvasControl::toolbar());
    const struct {
        QPointF at;
        bool inside;
    } cases[] = {
        { { 100, 50 }, true },     // top-left corner (minimum x and y)
        { { 139.99, 69.99 }, true },
        { { 140, 60 }, false },    // right edge (maximum x)
        { { 120, 70 }, false },    // bottom edge (maximum y)
        { { 99.99, 60 }, false },
        { { 120, 49.99 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(regions.contains(pressAt(c.at)), c.inside) << c.at.x() << "," << c.at.y();
}

TEST_F(RegionsTest, AnotherWindowNeverHits)
{
    regions.registerView(control(QRect(0, 0, 100, 100)), CanvasControl::zoom());
    QWidget other;
    other.resize(400, 300);
    other.show();
    // The hit in the right window comes first, so the two misses below can only be due to the
    // event's window.
    EXPECT_TRUE(regions.contains(pressAt({ 10, 10 })));
    EXPECT_FALSE(regions.contains(pressAt({ 10, 10 }, &other)));
    InputEvent windowless = pressAt({ 10, 10 });
    windowless.window = nullptr;
    EXPECT_FALSE(regions.contains(windowless));
}

TEST_F(RegionsTest, ControlTakenOutOfItsWindowStopsCounting)
{
    QWidget* view = control(QRect(0, 0, 100, 100));
    regions.registerView(view, CanvasControl::header());
    // The widget is now a top-level window of its own, so the test owns it and deletes it at the
    // end.
    view->setParent(nullptr); // alive, but no longer in the window
    EXPECT_FALSE(regions.contains(pressAt({ 10, 10 })));
    delete view;
}

TEST_F(RegionsTest, AnnotationAndMediaKeysKeepEveryView)
{
    const QUuid key = QUuid::createUuid();
    QWidget* a = control(QRect(0, 0, 10, 10));
    QWidget* b = control(QRect(50, 0, 10, 10));
    regions.registerView(a, CanvasControl::annotation(key));
    // Registering the same view twice under one key is allowed and does not disturb the other view
    // of that key.
    regions.registerView(a, CanvasControl::annotation(key));
    regions.registerView(b, CanvasControl::annotation(key));
    EXPECT_TRUE(regions.contains(pressAt({ 5, 5 })));
    EXPECT_TRUE(regions.contains(pressAt({ 55, 5 })));

    const QUuid element = QUuid::createUuid();
    QWidget* m1 = control(QRect(0, 100, 10, 10));
    QWidget* m2 = control(QRect(50, 100, 10, 10));
    regions.registerView(m1, CanvasControl::media(element));
    regions.registerView(m2, CanvasControl::media(element));
    EXPECT_TRUE(regions.containsMedia(pressAt({ 5, 105 }), element));
    EXPECT_TRUE(regions.containsMedia(pressAt({ 55, 105 }), element));
}

TEST_F(RegionsTest, LatestViewWinsForNotesCornersAndFixedSlots)
{
    const QUuid element = QUuid::createUuid();
    QWidget* first = control(QRect(0, 0, 10, 10));
    QWidget* second = control(QRect(50, 0, 10, 10));
    regions.registerView(first, CanvasControl::note(element));
    // The second registration under the same note replaces the first, so only the area from x = 50
    // to 60 answers.
    regions.registerView(second, CanvasControl::note(element));
    EXPECT_FALSE(regions.contains(pressAt({ 5, 5 })));
    EXPECT_TRUE(regions.contains(pressAt({ 55, 5 })));

    QWidget* h1 = control(QRect(0, 100, 10, 10));
    QWidget* h2 = control(QRect(50, 100, 10, 10));
    QWidget* h3 = control(QRect(100, 100, 10, 10));
    regions.registerView(h1, CanvasControl::resize(element, ResizeCorner::TopLeft));
    regions.registerView(h2, CanvasControl::resize(element, ResizeCorner::TopLeft));
    // A resize key is the element together with the corner. This one has another corner, so it
    // stands beside h2, while h2 replaced h1.
    regions.registerView(h3, CanvasControl::resize(element, ResizeCorner::BottomRight));
    EXPECT_FALSE(regions.contains(pressAt({ 5, 105 })));
    EXPECT_TRUE(regions.contains(pressAt({ 55, 105 })));
    EXPECT_TRUE(regions.contains(pressAt({ 105, 105 })));

    QWidget* t1 = control(QRect(0, 200, 10, 10));
    QWidget* t2 = control(QRect(50, 200, 10, 10));
    // The toolbar key has no id, so there is a single slot for it and t2 takes the place of t1.
    regions.registerView(t1, CanvasControl::toolbar());
    regions.registerView(t2, CanvasControl::toolbar());
    EXPECT_FALSE(regions.contains(pressAt({ 5, 205 })));
    EXPECT_TRUE(regions.contains(pressAt({ 55, 205 })));
}

TEST_F(RegionsTest, DeadOwnersArePrunedAtTheNextRegistrationOfTheirKind)
{
    const QUuid key = QUuid::createUuid();
    QWidget* pin = control(QRect(0, 0, 10, 10));
    regions.registerView(pin, CanvasControl::annotation(key));
    delete pin;
    // The key stays (empty) until the next annotation registration…
    EXPECT_EQ(regions.annotationKeyCount(), 1);
    // A leftover key does no harm to hit tests, because its view is gone.
    EXPECT_FALSE(regions.contains(pressAt({ 5, 5 })));
    // …a registration into another map leaves it alone…
    regions.registerView(control(QRect(200, 0, 10, 10)), CanvasControl::media(QUuid::createUuid()));
    EXPECT_EQ(regions.annotationKeyCount(), 1);
    // …and the next annotation registration drops it.
    regions.registerView(control(QRect(300, 0, 10, 10)), CanvasControl::annotation(QUuid::createUuid()));
    // Still 1, but for a different key: the dead one was dropped as the new one came in. Without
    // the pruning the count would be 2.
    EXPECT_EQ(regions.annotationKeyCount(), 1);

    const QUuid element = QUuid::createUuid();
    QWidget* handle = control(QRect(0, 100, 10, 10));
    regions.registerView(handle, CanvasControl::resize(element, ResizeCorner::TopRight));
    delete handle;
    EXPECT_EQ(regions.resizeElementCount(), 1);
    // The same trade in the resize map: one dead element leaves and one live element enters.
    regions.registerView(control(QRect(50, 100, 10, 10)), CanvasControl::resize(QUuid::createUuid(), ResizeCorner::TopLeft));
    EXPECT_EQ(regions.resizeElementCount(), 1);

    QWidget* note = control(QRect(0, 150, 10, 10));
    // The element id was used for a resize handle above. Notes are counted separately, so using it
    // again here does not mix the two.
    regions.registerView(note, CanvasControl::note(element));
    delete note;
    regions.registerView(control(QRect(50, 150, 10, 10)), CanvasControl::note(QUuid::createUuid()));
    EXPECT_EQ(regions.noteKeyCount(), 1);
}

TEST_F(RegionsTest, MediaTestOnlySeesThatElementsMediaControls)
{
    const QUuid mine = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    // A media control of another element and a control that is not media: neither may answer for
    // mine, though the toolbar still counts in the general test.
    regions.registerView(control(QRect(0, 0, 10, 10)), CanvasControl::media(other));
    regions.registerView(control(QRect(50, 0, 10, 10)), CanvasControl::toolbar());
    EXPECT_FALSE(regions.containsMedia(pressAt({ 5, 5 }), mine));
    EXPECT_FALSE(regions.containsMedia(pressAt({ 55, 5 }), mine));
    EXPECT_TRUE(regions.contains(pressAt({ 55, 5 })));
}

TEST_F(RegionsTest, HitRegionCoversItsControlAndDiesWithIt)
{
    QWidget* button = control(QRect(20, 20, 30, 30));
    // The region registers itself with the registry it is given, so no registerView call is
    // needed. It lies over the button and must let mouse events through, or the button could not
    // be pressed.
    auto* region = new CanvasControlHitRegion(button, &regions, CanvasControl::zoom());
    EXPECT_TRUE(region->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(regions.contains(pressAt({ 49, 49 })));
    // The button now reaches from x = 20 to 80. The point at 79 hits without a new registration,
    // so the region follows the size of its control.
    button->resize(60, 30);
    EXPECT_TRUE(regions.contains(pressAt({ 79, 49 })));
    // Re-registered under a new key, it counts under both.
    const QUuid element = QUuid::createUuid();
    region->registerIn(&regions, CanvasControl::media(element));
    EXPECT_TRUE(regions.containsMedia(pressAt({ 25, 25 }), element));
    // Takes the region with it, which ends the hits at this point under both keys.
    delete button;
    EXPECT_FALSE(regions.contains(pressAt({ 25, 25 })));
}

} // namespace
} // namespace quorvel::testing
