#pragma once

#include <QObject>

class QInputEvent;
class QWidget;

namespace quorvel {

// Points of interest on the interaction path, logged in the
// "com.quorvel.canvas.PointsOfInterest" category for profiling.
class UIInteractionTrace {
public:
    // A user action on a named control ("SidebarToggle", "OpenBoard", …).
    static void action(const char* name);
    // How long ago the input event happened, in milliseconds, never negative.
    static double eventAgeMs(const QInputEvent& event);
};

// Watches one window's left mouse presses and releases and the opening and
// closing of its menus; it never consumes or alters an event.
class WindowInteractionTraceMonitor : public QObject {
public:
    explicit WindowInteractionTraceMonitor(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
};

} // namespace quorvel
