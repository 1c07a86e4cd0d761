#pragma once

#include <QObject>

class QWidget;

namespace quorvel {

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
