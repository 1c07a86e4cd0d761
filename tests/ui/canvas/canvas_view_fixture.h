/*
 * Gives the canvas tests a real view to drive, with time under their control. CanvasHarness builds
 * a document, an interaction engine over its elements and a view over both, and one manual clock
 * serves the engine's frame ticks as well as the view. Its mouse helpers send events in view
 * points, settle() then steps the clock until the engine's motion ends, and tests read the outcome
 * from the document or the view. The free functions build elements and encoded images as input.
 * PoolHold stands apart: it occupies a thread pool so that a test can tell whether drawing waited
 * for it.
 */
#pragma once

#include "canvas_engine/canvas_frame_tick_source.h"
#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "support/test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace quorvel::testing {

// Keeps every thread of a pool busy until `release()`: drawing done
// meanwhile that waited for work on the pool could only end once a thread
// let go by itself, after a long wait, and `release()` then answers false.
class PoolHold {
public:
    // Queues one blocking task per thread and returns only when each has begun, so from then on
    // the pool has no free thread. With a maximum of 4 threads, 4 tasks start and acquire(4) waits
    // for all of them.
    explicit PoolHold(QThreadPool* pool)
        : pool_(pool)
        , threads_(pool->maxThreadCount())
    {
        for (int i = 0; i < threads_; ++i) {
            // The tasks use this object's semaphores and counter through `this`, so it must
            // outlive them; release(), which the destructor also calls, waits for that.
            pool_->start([this] {
                started_.release();
                // A permit within 20 seconds counts the thread as held to the end. After a timeout
                // the thread goes free without being counted, so a caller blocked on the pool gets
                // going again and the total falls short.
                if (release_.tryAcquire(1, 20000))
                    ++heldToTheEnd_;
            });
        }
        started_.acquire(threads_);
    }
    ~PoolHold() { release(); }
    bool release()
    {
        // The permits are handed out once; a further call, such as the destructor's, only works
        // out the same answer again.
        if (!released_) {
            released_ = true;
            release_.release(threads_);
            // The count is complete only when the tasks have ended, so this wait must come before
            // the comparison below.
            pool_->waitForDone();
        }
        return heldToTheEnd_.load() == threads_;
    }

private:
    QThreadPool* const pool_;
    const int threads_;
    QSemaphore started_;
    QSemaphore release_;
    std::atomic<int> heldToTheEnd_ { 0 };
    bool released_ = false;
};

inline CanvasElement noteAt(double x, double y, double w = 160, double h = 96, qint64 z = 0,
    const QString& text = QStringLiteral("Hello"))
{
    CanvasElement e(QPointF(x, y), QSizeF(w, h), z, CanvasElementKind::note(text));
    e.noteStyle.wrapWidth = w;
    return e;
}

// The encoded bytes (PNG unless told) of a plain image of one colour.
inline QByteArray pngBytes(int w, int h, QColor colour, const char *format = "PNG")
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray jpegBytes(int w, int h, QColor colour)
{
    return pngBytes(w, h, colour, "JPEG");
}

// The asset has an id and a size but no encoded bytes, which is enough for tests of geometry and
// gestures.
inline CanvasElement imageAt(double x, double y, double w = 160, double h = 120, qint64 z = 0)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.pixelSize = QSizeF(w, h);
    return CanvasElement(QPointF(x, y), QSizeF(w, h), z, CanvasElementKind::image(asset));
}

// A canvas of 800 × 600 over a document, its engine's frames driven by a
// manual clock.
struct CanvasHarness {
    explicit CanvasHarness(QList<CanvasElement> elements, CanvasCamera camera = {}, QSize size = QSize(800, 600))
        : document(std::move(elements))
    {
        // The camera is set before the view exists, so the view's first frame already uses it.
        document.setCamera(camera);
        interaction = std::make_unique<CanvasInteraction>(document.elements(),
            std::make_unique<ClockFrameTickSource>(clock, 60.0));
        InfiniteCanvasView::Options options;
        options.interaction = interaction.get();
        options.clock = clock;
        view = std::make_unique<InfiniteCanvasView>(&document, options);
        view->resize(size);
        view->show();
        QApplication::processEvents();
    }
    ~CanvasHarness()
    {
        // The view was given a raw pointer to the interaction, so it has to go first.
        view.reset();
        interaction.reset();
    }

    // Runs the engine's frames until the drag motion has settled.
    void settle()
    {
        // At most 600 frames of 1/60 second, which is 10 seconds on the manual clock; the bound
        // ends the loop even if the motion never settles.
        for (int i = 0; i < 600 && interaction->motion(); ++i) {
            clock->advance(1.0 / 60.0);
            QApplication::processEvents();
        }
    }

    QPoint viewPoint(QPointF canvasPoint) const
    {
        // Rounds to a whole view point, so a press may land up to half a point from the exact
        // position on each axis.
        return view->frame().transform().viewPoint(canvasPoint).toPoint();
    }

    void press(QPoint p, Qt::KeyboardModifiers mods = {}) { QTest::mousePress(view.get(), Qt::LeftButton, mods, p); }
    void move(QPoint p)
    {
        // A move changes no button, hence NoButton, but reports the left one as held, which marks
        // it as part of a drag.
        QMouseEvent event(QEvent::MouseMove, QPointF(p), view->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
            Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }
    void release(QPoint p) { QTest::mouseRelease(view.get(), Qt::LeftButton, {}, p); }
    void drag(QPoint from, QPoint to, int steps = 8)
    {
        press(from);
        // Equal steps along the line: 64 points in 8 steps move 8 at a time, and the last step, i
        // == steps, lands exactly on `to`.
        for (int i = 1; i <= steps; ++i)
            move(from + (to - from) * i / steps);
        release(to);
    }

    // Members are built in this order and destroyed in reverse; the clock and the document come
    // first because the engine and the view are made from them.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CanvasDocument document;
    std::unique_ptr<CanvasInteraction> interaction;
    std::unique_ptr<InfiniteCanvasView> view;
};

// Answers null for an unknown id. Callers that dereference the result at once rely on the element
// still being in the document.
inline const CanvasElement* find(const CanvasDocument& document, const QUuid& id)
{
    for (const CanvasElement& e : document.elements()) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

} // namespace quorvel::testing
