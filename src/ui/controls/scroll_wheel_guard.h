#pragma once

#include <QObject>

class QWidget;

namespace quorvel {

// Keeps a value control inside a scrolling panel (a combo box, slider or
// spin box) from changing when the wheel passes over it while the panel
// scrolls: until the control has keyboard focus (a click or Tab gives it),
// its wheel turns scroll the nearest scroll area around it instead.
class ScrollWheelGuard : public QObject {
    Q_OBJECT

public:
    // Guards `control` for as long as it lives.
    static void install(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace quorvel
