#pragma once

#include "ui/controls/input_event.h"
#include "ui/controls/input_monitor.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <optional>

namespace quorvel {

class CanvasFocusView;

// What the canvas does with the input its monitor delivers. Points are the
// viewport's own (origin top-left, y down).
struct CanvasEventCallbacks {
    // Pinch: the point under the pointer and the scale factor of this step.
    std::function<void(QPointF point, double factor)> magnify;
    // Wheel or trackpad scroll: point, delta in points (x right, y up as the
    // wheel turns), whether Ctrl is held.
    std::function<void(QPointF point, QSizeF delta, bool command)> scroll;
    // Space pressed (true, also for every auto-repeat) or released (false).
    std::function<void(bool pressed)> spaceChanged;
    // Middle-button drag: translation since the press; true on the press
    // that begins it; true on the release that ends it.
    std::function<void(QSizeF translation, bool began, bool ended)> middlePan;
    // A left press over the canvas, on the raw press before any widget saw
    // it; it is always passed on.
    std::function<void(QPointF point, bool command, const InputEvent& event)> leftMouseDown;
    // The second press of a double click (click count exactly 2).
    std::function<void(QPointF point)> doubleClick;
    // The canvas's window stopped being the active window.
    std::function<void()> cancelPan;
    // Ctrl+V / Ctrl+C / Ctrl+X: true when the canvas handled it.
    std::function<bool()> pasteImages;
    std::function<bool()> copyImages;
    std::function<bool()> cutImages;
    // Any key press or release in the canvas's window while no text input
    // has focus: true when the canvas handled it.
    std::function<bool(const InputEvent& event)> videoKey;
};

// Turns the application's raw input into the canvas's callbacks: pinch,
// scroll, space bar, middle-button pan, left press and double click, copy,
// paste and video keys of this canvas's window (and, for pointer events, of
// its viewport). It sees each event before any widget and decides whether
// the event is consumed or passed on; left presses are reported and always
// passed on, so controls over the canvas still get them. It also owns the
// canvas's keyboard focus target.
class CanvasEventMonitor : public QObject {
    Q_OBJECT

public:
    // Covers `viewport` (the canvas widget) with the focus target.
    explicit CanvasEventMonitor(QWidget* viewport);
    ~CanvasEventMonitor() override;

    // Replaced whenever the canvas's closures change; every event uses the
    // latest.
    void setCallbacks(CanvasEventCallbacks callbacks);

    // The canvas raises this counter when it wants the keyboard; a value
    // above 0 that differs from the last one asks for focus.
    void setFocusGeneration(int generation);
    int focusGeneration() const { return focusGeneration_; }

    CanvasFocusView* view() const { return view_; }

    // The viewport point of a pointer event, or nothing when it is not over
    // this canvas (another window, outside the viewport, empty viewport).
    std::optional<QPointF> canvasPoint(const InputEvent& event) const;

    // Handles one event; true when it is consumed.
    bool handle(const InputEvent& event);

    bool middlePanActive() const { return middlePanOrigin_.has_value(); }

private:
    bool sameWindow(const InputEvent& event) const;
    bool textInputFocused(const InputEvent& event) const;
    bool handleKey(const InputEvent& event);
    bool handleScroll(const InputEvent& event, QPointF point);
    void windowFocusChanged();

    CanvasEventCallbacks callbacks_;
    QPointer<CanvasFocusView> view_;
    std::optional<QPointF> middlePanOrigin_;
    int focusGeneration_ = 0;
    InputMonitor::Token token_ = 0;
    bool windowWasActive_ = false;
};

} // namespace quorvel
