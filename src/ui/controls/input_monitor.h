#pragma once

#include "ui/controls/input_event.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// The application's one input monitor: a single event filter on the
// application that reads each raw event once, where its window first
// receives it (before any widget sees it), and hands it to the registered
// handlers in order of priority. A handler that answers true consumes the
// event: later handlers and every widget never see it.
//
// Qt delivers an input event first to its QWindow, then to the widget under
// the pointer (or the focus widget) and again to each parent that ignores
// it; handling the first stop only makes every event count exactly once.
// A key press reaches the focus widget first as a shortcut override, before
// menu shortcuts are tried; the monitor reads the key there, so a handler
// can take Ctrl+C before the menu's Copy does.
class InputMonitor : public QObject {
    Q_OBJECT

public:
    // Handlers with a lower priority run first.
    enum Priority {
        kObserverPriority = 0,   // sees everything, never consumes (tooltips)
        kControlPriority = 100,  // the immediate pointer router
        kCanvasPriority = 200,   // canvas event monitors
    };

    using Handler = std::function<bool(const InputEvent&)>;
    using Token = quint64;

    static InputMonitor& shared();

    // The handler lives until removed or until `owner` is destroyed.
    Token add(int priority, QObject* owner, Handler handler);
    void remove(Token token);

    // The input event Qt is delivering now (any kind), for controls that
    // must tell a click from a keyboard activation; none outside input.
    const InputEvent* currentEvent() const { return hasCurrent_ ? &current_ : nullptr; }

    // Runs the handlers for an event built by hand, as if it had arrived.
    bool dispatch(const InputEvent& event);

    // Creates the click counter's state afresh (tests).
    void resetClickCount();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InputMonitor();

    struct Entry {
        Token token;
        int priority;
        QPointer<QObject> owner;
        bool hasOwner;
        Handler handler;
    };

    bool readPointer(QObject* watched, QEvent* event, InputEvent& out);
    bool readKey(QObject* watched, QEvent* event, InputEvent& out);
    int countClick(const InputEvent& press);

    std::vector<Entry> entries_;
    Token nextToken_ = 1;
    InputEvent current_;
    bool hasCurrent_ = false;
    quint64 currentGeneration_ = 0;

    // The last press, for click counting.
    QPointer<QWidget> lastPressWindow_;
    QPointF lastPressPosition_;
    Qt::MouseButton lastPressButton_ = Qt::NoButton;
    quint64 lastPressTimestamp_ = 0;
    int lastClickCount_ = 0;
    bool consumedLastPress_ = false;

    // The key press read at its shortcut override, so that the key press
    // that follows is neither read twice nor let through when consumed.
    struct OverriddenKey {
        quint64 timestamp;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool consumed;
    };
    std::optional<OverriddenKey> overridden_;
};

} // namespace quorvel
