#pragma once

#include <QWidget>

namespace quorvel {

// The canvas's keyboard focus target: an invisible widget over the whole
// viewport that takes no clicks but can take the keyboard away from a text
// field when the canvas asks for it.
class CanvasFocusView : public QWidget {
    Q_OBJECT

public:
    explicit CanvasFocusView(QWidget* viewport);

    // Asks for keyboard focus now, or as soon as the view is shown in a
    // window. The request is carried out on the next turn of the event loop.
    void requestCanvasFocus();
    bool focusRequested() const { return focusRequested_; }

Q_SIGNALS:
    // Keys that reach the focused canvas; a receiver that handles one
    // accepts it, otherwise it goes on to the parents.
    void keyPressed(QKeyEvent* event);
    void keyReleased(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void applyPendingFocus();
    void scheduleFocusStep();

    bool focusRequested_ = false;
};

} // namespace quorvel
