#include "ui/canvas/canvas_card_hover.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWidget>

namespace quorvel {

CanvasCardHover::CanvasCardHover(QWidget* canvas, Probe probe)
    : QObject(canvas)
    , canvas_(canvas)
    , probe_(std::move(probe))
{
    canvas->installEventFilter(this);
}

void CanvasCardHover::refresh()
{
    if (!pointer_ || (probe_.busy && probe_.busy()))
        return;
    setHovered(probe_.cardAt(*pointer_));
}

bool CanvasCardHover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != canvas_)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        pointer_ = move->position();
        if (move->buttons() == Qt::NoButton && !(probe_.busy && probe_.busy()))
            setHovered(probe_.cardAt(*pointer_));
        break;
    }
    case QEvent::Leave:
    case QEvent::Hide:
        pointer_.reset();
        setHovered(std::nullopt);
        break;
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const auto tip = probe_.tipAt(help->pos())) {
            QToolTip::showText(help->globalPos(), tip->text, canvas_, tip->area.toAlignedRect());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void CanvasCardHover::setHovered(const std::optional<QUuid>& id)
{
    if (id == hovered_)
        return;
    const std::optional<QUuid> before = hovered_;
    hovered_ = id;
    Q_EMIT hoveredChanged(before, hovered_);
}

} // namespace quorvel
