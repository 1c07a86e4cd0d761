/*
 * Keeps a transparent child widget stretched over the viewport and gives it the keyboard on
 * request. A request sets a flag that lasts until focus is really taken: it is tried from a
 * zero-delay timer, queued at once if the view is visible and otherwise by the next show event.
 * Keys that reach the widget leave it as signals.
 */
#include "ui/canvas/canvas_focus_view.h"

#include "ui/canvas/canvas_selection_trace.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace quorvel {

CanvasFocusView::CanvasFocusView(QWidget* viewport)
    : QWidget(viewport)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    if (viewport) {
        setGeometry(viewport->rect());
        viewport->installEventFilter(this);
    }
}

bool CanvasFocusView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void CanvasFocusView::requestCanvasFocus()
{
    focusRequested_ = true;
    if (!isVisible())
        return; // waits until the view is shown in a window
    scheduleFocusStep();
}

void CanvasFocusView::applyPendingFocus()
{
    if (focusRequested_ && isVisible())
        scheduleFocusStep();
}

void CanvasFocusView::scheduleFocusStep()
{
    // After the current update of the widget tree.
    QPointer<CanvasFocusView> self(this);
    // Several steps may be queued at once; the first that succeeds clears the flag and the later
    // ones return early.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->focusRequested_ || !self->isVisible())
            return;
        self->setFocus(Qt::OtherFocusReason);
        if (self->window()->focusWidget() == self) {
            self->focusRequested_ = false;
            CanvasSelectionTrace::event("FocusApplied");
        }
        // Refused: the request stays pending for the next show or request.
    });
}

void CanvasFocusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyPendingFocus();
}

void CanvasFocusView::keyPressEvent(QKeyEvent* event)
{
    // Ignored before the signal, so that a receiver's accept() stands; the other order would undo
    // it.
    event->ignore();
    Q_EMIT keyPressed(event);
}

void CanvasFocusView::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
    Q_EMIT keyReleased(event);
}

} // namespace quorvel
