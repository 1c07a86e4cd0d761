// The canvas's raw input: what its event monitor sees of the window before
// any widget does, and the decisions the widget's own handlers then follow.
#include "ui/canvas/infinite_canvas_view.h"

#include "ui/canvas/canvas_event_monitor.h"
#include "ui/canvas/canvas_focus_view.h"
#include "media/image_crop_overlay.h"
#include "ui/controls/immediate_pointer_router.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace quorvel {

void InfiniteCanvasView::wireEventMonitor()
{
    eventMonitor_ = new CanvasEventMonitor(this);
    CanvasEventCallbacks callbacks;
    callbacks.magnify = [this](QPointF point, double factor) { magnify(point, factor); };
    callbacks.scroll = [this](QPointF point, QSizeF delta, bool command) { scroll(point, delta, command); };
    callbacks.spaceChanged = [this](bool pressed) {
        if (spaceDown_ == pressed)
            return;
        spaceDown_ = pressed;
        updateCursor();
    };
    callbacks.middlePan = [this](QSizeF translation, bool began, bool ended) {
        if (began)
            middlePanning_ = true;
        if (ended)
            middlePanning_ = false;
        updatePan(translation, began, ended);
    };
    callbacks.leftMouseDown = [this](QPointF point, bool, const InputEvent& event) {
        // The widget receives this press next; it acts on the board only
        // when no control took it.
        monitoredPress_ = MonitoredPress { event.timestamp, pressOnRegisteredControl(event), false, point };
    };
    callbacks.doubleClick = [this](QPointF point) {
        if (monitoredPress_ && monitoredPress_->point == point)
            monitoredPress_->doubleClick = true;
    };
    callbacks.cancelPan = [this] { cancelPan(); };
    callbacks.copyImages = [this] { return copySelection(); };
    callbacks.pasteImages = [this] { return paste(); };
    callbacks.cutImages = [this] { return cutSelection(); };
    callbacks.videoKey = [this](const InputEvent& event) {
        const bool press = event.type == InputEvent::Type::KeyDown;
        monitoredKey_ = MonitoredKey { event.timestamp, event.key, press };
        if (cropOverlay_->active())
            return false; // the crop overlay reads its keys as the widget gets them
        // A panel of the canvas's own that holds the keyboard (a swatch's
        // inspector, the note appearance panel) answers its keys first.
        if (QWidget* focus = window()->focusWidget(); focus && focus != this && isAncestorOf(focus)
            && !qobject_cast<CanvasFocusView*>(focus))
            return false;
        return handleKey(CanvasKeyInput { press, event.key, event.modifiers, event.autoRepeat, event.text });
    };
    eventMonitor_->setCallbacks(std::move(callbacks));
}

bool InfiniteCanvasView::pressOnRegisteredControl(const InputEvent& event) const
{
    const ImmediatePointerRouter& router = ImmediatePointerRouter::shared();
    if (router.handledPointer(event) || router.containsControl(event))
        return true;
    // Painted pins are registered too, but the annotation layer inside this
    // widget is what answers their press.
    if (controlRegions_.paintedAnnotationAt(event.positionIn(this)))
        return false;
    return controlRegions_.contains(event);
}

bool InfiniteCanvasView::monitorSawPress(const QMouseEvent& event) const
{
    return monitoredPress_ && monitoredPress_->timestamp == event.timestamp();
}

bool InfiniteCanvasView::monitorSawKey(const QKeyEvent& event, bool press) const
{
    return monitoredKey_ && monitoredKey_->timestamp == event.timestamp() && monitoredKey_->key == event.key()
        && monitoredKey_->press == press;
}

void InfiniteCanvasView::magnify(QPointF point, double factor)
{
    CanvasCamera camera = document_->camera();
    camera.zoomBy(factor, point, QSizeF(size()));
    setCamera(camera);
}

void InfiniteCanvasView::scroll(QPointF point, QSizeF delta, bool command)
{
    setCamera(CanvasCameraMoves::scrolled(document_->camera(), point, delta, command, QSizeF(size())));
}

} // namespace quorvel
