/*
 * Watches key presses across the application and turns a few of them into the caller's actions.
 * eventFilter passes each press to handle, which checks the panel, window, focus and modifiers
 * before it looks at the key. Returning true swallows the press; false lets Qt deliver it as
 * usual.
 */
#include "ui/search/reference_search_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace quorvel {

namespace {

bool searchKeysTextFocus(QWidget* window)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window)
        return false;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus))
        return true;
    // A read-only view takes no typing, so it does not count as a text field and Space still
    // previews there.
    if (auto* edit = qobject_cast<QTextEdit*>(focus))
        return !edit->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    return false;
}

} // namespace

ReferenceSearchKeys::ReferenceSearchKeys(QWidget* panel, Actions actions)
    : QObject(panel)
    , panel_(panel)
    , actions_(std::move(actions))
{
    if (qApp)
        qApp->installEventFilter(this);
}

ReferenceSearchKeys::~ReferenceSearchKeys()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ReferenceSearchKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    return handle(watched, key->key(), key->modifiers());
}

bool ReferenceSearchKeys::handle(QObject* receiver, int key, Qt::KeyboardModifiers modifiers)
{
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!panel_ || !widget || !panel_->isVisible() || widget->window() != panel_->window())
        return false;
    // A press travels up from the focus widget to its parents: act once,
    // where it starts.
    QWidget* focus = QApplication::focusWidget();
    // When nothing has the focus, the window itself takes its place as the one receiver that
    // counts.
    if (focus ? widget != focus : widget != panel_->window())
        return false;
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key) {
    case Qt::Key_Down:
        // The press is swallowed even with no action set, so it never reaches the focused widget.
        if (actions_.move)
            actions_.move(1);
        return true;
    case Qt::Key_Up:
        if (actions_.move)
            actions_.move(-1);
        return true;
    case Qt::Key_Return:
        if (actions_.activate)
            actions_.activate();
        return true;
    case Qt::Key_Space:
        if (searchKeysTextFocus(panel_->window()))
            return false;
        if (actions_.preview)
            actions_.preview();
        return true;
    default:
        return false;
    }
}

} // namespace quorvel
