// Renders the zoom panel and the dot grid to PNG files for a person to look
// at. Runs only when QUORVEL_SHOT_DIR names a folder.
#include "ui/controls/quorvel_button.h"
#include "ui/controls/immediate_button.h"
#include "ui/canvas/canvas_zoom_controls.h"
#include "ui/canvas/grid_background.h"

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// An unset variable and one set to nothing both give an empty string, so either skips the test
// below.
QString shotDir()
{
    return qEnvironmentVariable("QUORVEL_SHOT_DIR");
}

TEST(CanvasShots, GridAtThreeZoomsAndZoomPanel)
{
    if (shotDir().isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    QDir().mkpath(shotDir());
    // The switch is static, so it outlasts this test unless it is set back at the end.
    QuorvelButton::setReduceMotion(true);
    for (const double zoom : { 0.3, 1.0, 2.6 }) {
        // The image has 1280 × 800 pixels at a ratio of 2, so painting happens in 640 × 400
        // logical units and the size handed to the grid is the logical one.
        QImage image(QSize(640, 400) * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        QPainter painter(&image);
        CanvasCamera camera;
        camera.position = QPointF(37, -12);
        camera.zoom = zoom;
        GridBackground::paintGrid(painter, QSizeF(640, 400), camera, 2, Appearance::Light);
        painter.end();
        image.save(QDir(shotDir()).filePath(QStringLiteral("grid-zoom-%1.png").arg(zoom)));
    }
    {
        QImage image(QSize(320, 200), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        GridBackground::paintGrid(painter, QSizeF(320, 200), CanvasCamera {}, 1, Appearance::Dark);
        painter.end();
        image.save(QDir(shotDir()).filePath(QStringLiteral("grid-dark-dots-scale1.png")));
    }
    for (const bool selection : { true, false }) {
        GridBackground canvas;
        canvas.resize(520, 120);
        // The canvas is the parent and deletes the controls, so nothing here does.
        auto* controls = new CanvasZoomControls(&canvas);
        controls->setZoom(0.666);
        controls->setHasSelection(selection);
        controls->resize(controls->sizeHint());
        controls->move(20, 30);
        canvas.show();
        if (selection) {
            // The event goes straight to the button, so the hover needs no real pointer, and it
            // has been handled by the time the canvas is grabbed.
            QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
            QCoreApplication::sendEvent(controls->zoomInButton(), &enter);
        }
        canvas.grab().save(QDir(shotDir()).filePath(
            QStringLiteral("zoom-controls-%1.png").arg(selection ? "selection-hover-zoom-in" : "no-selection")));
    }
    QuorvelButton::setReduceMotion(false);
}

} // namespace
} // namespace quorvel::testing
