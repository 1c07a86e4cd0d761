/*
 * Turns raw mouse events into an action, a double-click action or a drag. Each left press starts
 * fresh state, and the press or the release, as the phase says, passes through fire, which picks
 * the callback. Callbacks may be left unset.
 */
#include "ui/workspace/sidebar_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

SidebarButton::SidebarButton(Phase phase, QWidget* parent)
    : QWidget(parent)
    , phase_(phase)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void SidebarButton::setHighlighted(bool highlighted, const QColor& colour)
{
    highlighted_ = highlighted;
    highlight_ = colour;
    update();
}

// Without a doubleAction the second click runs action again, so quick clicks on a plain button are
// not lost.
void SidebarButton::fire(bool secondClick)
{
    if (!isEnabled())
        return;
    if (secondClick && doubleAction)
        doubleAction();
    else if (action)
        action();
}

void SidebarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = true;
    secondClick_ = false;
    dragged_ = false;
    pressPosition_ = event->position().toPoint();
    if (phase_ == Phase::MouseDown)
        fire(false);
}

// Qt sends this event in place of the second press, so the press state has to be set here too.
void SidebarButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    pressed_ = true;
    secondClick_ = true;
    dragged_ = false;
    if (phase_ == Phase::MouseDown)
        fire(true);
}

void SidebarButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release can arrive without a press counted here, for example after a drag cleared
    // pressed_; it must not act.
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    if (phase_ == Phase::MouseUp && !dragged_ && rect().contains(event->position().toPoint()))
        fire(secondClick_);
    secondClick_ = false;
}

void SidebarButton::mouseMoveEvent(QMouseEvent* event)
{
    if (pressed_ && dragAction && !dragged_ && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
        // Both flags are set before the callback, which may run its own event loop until the drop;
        // afterwards neither a release nor another move acts again.
        dragged_ = true;
        pressed_ = false;
        dragAction();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SidebarButton::paintEvent(QPaintEvent*)
{
    if (!highlighted_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, highlight_);
}

} // namespace quorvel
