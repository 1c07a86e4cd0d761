/*
 * Tests the arithmetic that links a camera, made of a canvas position at the middle of the view
 * and a zoom, to view coordinates. Zooming by a factor, to a value or to the next stop must keep
 * the canvas point under the anchor in place and the zoom between 0.02 and 4. Fitting derives both
 * values from the union of rectangles, the viewport and a margin. The mapping behind it all is
 * view = (canvas - position) * zoom + viewport / 2, and CoordinateTransform is checked in both
 * directions.
 */
#include "document/canvas_camera.h"
#include "values/canvas_element.h"
#include "document/coordinate_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const QSizeF kViewport(800, 600);
// Must stay half of kViewport: zooming about the centre leaves the position alone, and several
// tests depend on that.
const QPointF kCentre(400, 300);

CanvasCamera cameraAt(QPointF position, double zoom)
{
    CanvasCamera camera;
    camera.position = position;
    camera.zoom = zoom;
    return camera;
}

CanvasElement elementAt(QRectF rect)
{
    return CanvasElement(rect.topLeft(), rect.size(), 1, CanvasElementKind::note(QStringLiteral("x")));
}

TEST(CameraZoomBy, IgnoresFactorsThatAreNotPositiveFinite)
{
    // Zero, negative, infinite and NaN factors must leave position and zoom both untouched, since
    // one NaN in the camera would spread to every later mapping.
    for (double factor : {0.0, -1.0, kInfinity, kNaN}) {
        CanvasCamera camera = cameraAt(QPointF(10, 20), 1.5);
        camera.zoomBy(factor, QPointF(0, 0), kViewport);
        EXPECT_EQ(camera.position, QPointF(10, 20)) << factor;
        EXPECT_EQ(camera.zoom, 1.5) << factor;
    }
}

TEST(CameraZoomBy, KeepsTheCanvasPointUnderTheAnchor)
{
    CanvasCamera camera = cameraAt(QPointF(10, 20), 1);
    camera.zoomBy(2, kCentre, kViewport);
    EXPECT_EQ(camera.zoom, 2);
    EXPECT_EQ(camera.position, QPointF(10, 20));

    CanvasCamera offCentre = cameraAt(QPointF(10, 20), 0.8);
    // The anchor is 250 right of the centre, so going from zoom 0.8 to 1.36 has to shift x by 250
    // / 0.8 - 250 / 1.36, about 128.7.
    const QPointF anchor(650, 120);
    const QPointF before = CoordinateTransform { offCentre, kViewport }.canvasPoint(anchor);
    offCentre.zoomBy(1.7, anchor, kViewport);
    const QPointF after = CoordinateTransform { offCentre, kViewport }.canvasPoint(anchor);
    EXPECT_NEAR(after.x(), before.x(), 1e-9);
    EXPECT_NEAR(after.y(), before.y(), 1e-9);

    CanvasCamera atLimit = cameraAt(QPointF(5, 5), 4);
    // The shift must be computed from the clamped zoom. Using the requested 8 would move the
    // camera although the zoom stays at 4.
    atLimit.zoomBy(2, QPointF(0, 0), kViewport);
    EXPECT_EQ(atLimit.zoom, 4);
    EXPECT_EQ(atLimit.position, QPointF(5, 5)) << "a clamped zoom must not move the camera";
}

TEST(CameraSetZoom, ClampsAndMovesAboutTheAnchor)
{
    CanvasCamera camera = cameraAt(QPointF(0, 0), 0.5);
    camera.setZoom(1, QPointF(500, 300), kViewport);
    EXPECT_EQ(camera.zoom, 1);
    EXPECT_DOUBLE_EQ(camera.position.x(), 100); // 100 / 0.5 - 100 / 1
    EXPECT_DOUBLE_EQ(camera.position.y(), 0);

    struct Case { double target; double expected; };
    // Positive targets are clamped to the nearest limit, but zero, negative and NaN targets end at
    // 1 instead of the minimum.
    for (const Case& c : { Case { 10, 4 }, Case { 0.001, 0.02 }, Case { 0, 1 }, Case { -2, 1 }, Case { kNaN, 1 } }) {
        CanvasCamera fresh;
        fresh.setZoom(c.target, kCentre, kViewport);
        EXPECT_EQ(fresh.zoom, c.expected) << c.target;
    }
}

TEST(CameraStepZoom, MovesToTheNeighbouringStop)
{
    struct Case { double from; double direction; double expected; };
    // A zoom within about a thousandth of a stop counts as being on it: 0.9995 steps up to 1.25,
    // while 0.95 goes to 1. At either end the step stays at the limit, and direction 0 steps down
    // like a negative one.
    const Case cases[] = {
        { 1, 1, 1.25 }, { 0.95, 1, 1 }, { 0.9995, 1, 1.25 }, { 3.9995, 1, 4 }, { 4, 1, 4 },
        { 1, -1, 0.75 }, { 1.0005, -1, 0.75 }, { 0.02, -1, 0.02 }, { 0.0205, -1, 0.02 }, { 1, 0, 0.75 },
        { 0.02, 1, 0.033 }, { 2.5, 1, 3 }, { 2.5, -1, 2 },
    };
    for (const Case& c : cases) {
        CanvasCamera camera = cameraAt(QPointF(0, 0), c.from);
        camera.stepZoom(c.direction, kCentre, kViewport);
        EXPECT_DOUBLE_EQ(camera.zoom, c.expected) << "from " << c.from << " direction " << c.direction;
    }
}

TEST(CameraStepZoom, StopsAreAscendingAndEndAtTheLimits)
{
    EXPECT_EQ(CanvasCamera::zoomStops.size(), 18u);
    EXPECT_EQ(CanvasCamera::zoomStops.front(), CanvasCamera::minimumZoom);
    EXPECT_EQ(CanvasCamera::zoomStops.back(), CanvasCamera::maximumZoom);
    // The order must be strict, because a repeated stop would make a step that changes nothing.
    for (std::size_t i = 1; i < CanvasCamera::zoomStops.size(); ++i)
        EXPECT_LT(CanvasCamera::zoomStops[i - 1], CanvasCamera::zoomStops[i]);
}

TEST(CameraFit, ChoosesTheZoomThatShowsTheUnion)
{
    struct Case {
        const char* name;
        QList<QRectF> rects;
        QSizeF viewport;
        double margin;
        QPointF position;
        double zoom;
    };
    // Zoom is the smaller of (viewport - 2 * margin) / union size per axis, then clamped. In the
    // first case the union is 1000 by 500, so 656 / 1000 = 0.656 beats 456 / 500 = 0.912. The very
    // wide union would need 0.00156 and stops at 0.02. When the margins exceed the viewport, one
    // point of room is kept, giving 1 / 10 = 0.1.
    const Case cases[] = {
        { "width decides", { QRectF(0, 0, 600, 200), QRectF(400, 300, 600, 200) }, QSizeF(800, 600), 72,
          QPointF(500, 250), 0.656 },
        { "height decides", { QRectF(-100, -50, 100, 1000) }, QSizeF(800, 600), 72, QPointF(-50, 450), 0.456 },
        { "zero-sized element", { QRectF(30, 40, 0, 0) }, QSizeF(800, 600), 72, QPointF(30, 40), 4 },
        { "very wide union", { QRectF(0, 0, 100000, 10) }, QSizeF(300, 300), 72, QPointF(50000, 5), 0.02 },
        { "margin beyond half the viewport", { QRectF(0, 0, 10, 10) }, QSizeF(100, 100), 80, QPointF(5, 5), 0.1 },
        // QRectF::united would drop the zero-sized rectangle and centre on the other one.
        { "empty rectangle counts", { QRectF(0, 0, 0, 0), QRectF(100, 100, 100, 100) }, QSizeF(800, 600), 0,
          QPointF(100, 100), 3 },
    };
    for (const Case& c : cases) {
        // The starting camera differs from every expected result, so a fit that did nothing could
        // not pass.
        CanvasCamera camera = cameraAt(QPointF(7, 7), 2);
        camera.fitRects(c.rects, c.viewport, c.margin);
        EXPECT_DOUBLE_EQ(camera.position.x(), c.position.x()) << c.name;
        EXPECT_DOUBLE_EQ(camera.position.y(), c.position.y()) << c.name;
        EXPECT_NEAR(camera.zoom, c.zoom, 1e-12) << c.name;
    }
}

TEST(CameraFit, ElementsFitByTheirUnrotatedRectangles)
{
    QList<CanvasElement> elements { elementAt(QRectF(0, 0, 500, 500)), elementAt(QRectF(500, 0, 500, 500)) };
    // Turned by 45 degrees, a 500-point square spans about 707, which would alter the union. The
    // expected 0.656 holds for the plain 1000 by 500 area.
    elements[0].rotation = 45;
    CanvasCamera camera;
    camera.fit(elements, QSizeF(800, 600), 72);
    EXPECT_NEAR(camera.zoom, 0.656, 1e-12);
    EXPECT_EQ(camera.position, QPointF(500, 250));
}

TEST(CameraFit, ResetsWithNothingToShowAndKeepsTheCameraForBrokenRectangles)
{
    // A viewport without area resets the camera to the origin at zoom 1, just as an empty element
    // list does.
    for (const QSizeF& viewport : { QSizeF(0, 600), QSizeF(800, 0), QSizeF(-5, 600) }) {
        CanvasCamera camera = cameraAt(QPointF(7, 7), 2);
        camera.fitRects({ QRectF(0, 0, 10, 10) }, viewport, 72);
        EXPECT_EQ(camera.position, QPointF(0, 0));
        EXPECT_EQ(camera.zoom, 1);
    }
    CanvasCamera empty = cameraAt(QPointF(7, 7), 2);
    empty.fit({}, kViewport, 72);
    EXPECT_EQ(empty.position, QPointF(0, 0));
    EXPECT_EQ(empty.zoom, 1);

    for (const QRectF& broken : { QRectF(0, 0, kInfinity, 10), QRectF(kNaN, 0, 10, 10), QRectF(0, 0, 10, kNaN) }) {
        CanvasCamera camera = cameraAt(QPointF(7, 7), 2);
        // One non-finite rectangle is enough to abandon the fit, even beside a valid one. The
        // camera then stays as it was and is not reset.
        camera.fitRects({ QRectF(0, 0, 10, 10), broken }, kViewport, 72);
        EXPECT_EQ(camera.position, QPointF(7, 7));
        EXPECT_EQ(camera.zoom, 2);
    }
}

TEST(CoordinateTransform, MapsPointsBothWays)
{
    const CanvasCamera cameras[] = { cameraAt(QPointF(0, 0), 1), cameraAt(QPointF(-250.5, 1300.25), 0.033),
        cameraAt(QPointF(12, -7), 4), cameraAt(QPointF(1e6, -1e6), 0.67) };
    const QPointF points[] = { QPointF(0, 0), QPointF(123.5, -88), QPointF(-1e4, 3e4) };
    for (const CanvasCamera& camera : cameras) {
        const CoordinateTransform transform { camera, QSizeF(1024, 768) };
        // The middle of the viewport maps to the camera position exactly, whatever the zoom.
        EXPECT_EQ(transform.canvasPoint(QPointF(512, 384)), camera.position);
        for (const QPointF& point : points) {
            const QPointF back = transform.canvasPoint(transform.viewPoint(point));
            // The allowed error grows with the coordinate, as rounding does, but never drops below
            // 1e-6 for points near zero.
            EXPECT_NEAR(back.x(), point.x(), 1e-6 * std::max(1.0, std::abs(point.x())));
            EXPECT_NEAR(back.y(), point.y(), 1e-6 * std::max(1.0, std::abs(point.y())));
        }
    }
    const CoordinateTransform transform { cameraAt(QPointF(100, 50), 2), QSizeF(800, 600) };
    // (110 - 100) * 2 + 400 = 420 and (45 - 50) * 2 + 300 = 290.
    EXPECT_EQ(transform.viewPoint(QPointF(110, 45)), QPointF(420, 290));
}

TEST(CoordinateTransform, MapsRectangles)
{
    const CoordinateTransform transform { cameraAt(QPointF(100, 50), 2), QSizeF(800, 600) };
    EXPECT_EQ(transform.viewRect(QRectF(100, 50, 30, 10)), QRectF(400, 300, 60, 20));

    const QRectF whole = transform.canvasRect(QRectF(0, 0, 800, 600));
    // At zoom 2 the view of 800 by 600 covers half as much canvas on each axis, centred on the
    // camera.
    EXPECT_EQ(whole.size(), QSizeF(400, 300));
    EXPECT_EQ(whole.center(), QPointF(100, 50));
    EXPECT_EQ(transform.canvasRect(transform.viewRect(QRectF(-20, 70, 15, 5))), QRectF(-20, 70, 15, 5));
}

} // namespace
} // namespace quorvel
