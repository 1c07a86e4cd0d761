/*
 * Keeps a transparent child stretched over its control by filtering the control's resize events,
 * and hands that child to the registry as the area to test.
 */
#include "ui/canvas/canvas_control_hit_region.h"

#include <QEvent>

namespace quorvel {

CanvasControlHitRegion::CanvasControlHitRegion(QWidget* control, CanvasControlRegions* regions, const CanvasControl& kind)
    : QWidget(control)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control->rect());
    lower();
    control->installEventFilter(this);
    // A child created under an already visible parent stays hidden until shown, and a hidden
    // region does not count as a hit.
    show();
    registerIn(regions, kind);
}

void CanvasControlHitRegion::registerIn(CanvasControlRegions* regions, const CanvasControl& kind)
{
    if (regions)
        regions->registerView(this, kind);
}

bool CanvasControlHitRegion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel
