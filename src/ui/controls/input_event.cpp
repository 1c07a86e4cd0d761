#include "ui/controls/input_event.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cmath>

namespace quorvel {

QPointF InputEvent::positionIn(const QWidget* view) const
{
    if (!view || !window)
        return windowPosition;
    if (view == window)
        return windowPosition;
    return view->mapFrom(window.data(), windowPosition);
}

bool boundsContain(const QWidget* view, const QPointF& p)
{
    if (!view || p.x() < 0 || p.y() < 0 || p.x() >= view->width() || p.y() >= view->height())
        return false;
    // A masked view takes presses only inside its mask, as Qt hands them out.
    const QRegion mask = view->mask();
    return mask.isEmpty() || mask.contains(QPoint(int(std::floor(p.x())), int(std::floor(p.y()))));
}

QWidget* inputWindowOf(const QWidget* view)
{
    if (!view || !view->isVisible())
        return nullptr;
    return view->window();
}

bool eventHitsView(const InputEvent& event, const QWidget* view)
{
    const QWidget* window = event.window.data();
    if (!window || !view || !view->isVisible())
        return false;
    // One walk up to the window, both checking that the view lies in it and
    // adding up the offsets that map the event into the view.
    QPointF p = event.windowPosition;
    const QWidget* w = view;
    for (; w != window; w = w->parentWidget()) {
        if (!w || w->isWindow())
            return false;
        p -= QPointF(w->pos());
    }
    return boundsContain(view, p);
}

bool isTextInput(const QWidget* widget)
{
    if (!widget)
        return false;
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || widget->testAttribute(Qt::WA_InputMethodEnabled);
}

} // namespace quorvel
