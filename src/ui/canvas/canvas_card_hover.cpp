/*
 * Tracks which card lies under the pointer by filtering the canvas's events, and emits
 * hoveredChanged() when that changes. A move records the position and, unless the canvas is busy,
 * runs the hit test. The filter sees a move before the canvas does, so the canvas can collect that
 * result through takeMoveHit().
 */
#include "ui/canvas/canvas_card_hover.h"

#include <QMouseEvent>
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

// An empty outer optional means no stored answer for this point; an empty inner one means the test
// ran and found nothing.
std::optional<std::optional<QUuid>> CanvasCardHover::takeMoveHit(QPointF point)
{
    if (!moveHit_ || moveHit_->point != point)
        return std::nullopt;
    const std::optional<QUuid> element = moveHit_->element;
    moveHit_.reset();
    return element;
}

bool CanvasCardHover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != canvas_)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        // Recorded even while busy, so a later refresh() starts from the latest position.
        pointer_ = move->position();
        // A hit kept from an earlier move must never answer for this one.
        moveHit_.reset();
        if (move->buttons() != Qt::NoButton || (probe_.busy && probe_.busy()))
            break;
        if (probe_.hitAt && probe_.isCard) {
            const std::optional<QUuid> element = probe_.hitAt(*pointer_);
            moveHit_ = MoveHit { *pointer_, element };
            setHovered(element && probe_.isCard(*element) ? element : std::nullopt);
        } else {
            setHovered(probe_.cardAt(*pointer_));
        }
        break;
    }
    case QEvent::Leave:
    case QEvent::Hide:
        pointer_.reset();
        setHovered(std::nullopt);
        break;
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
    // Stored before the signal, so receivers calling hovered() see the new card.
    hovered_ = id;
    Q_EMIT hoveredChanged(before, hovered_);
}

} // namespace quorvel
