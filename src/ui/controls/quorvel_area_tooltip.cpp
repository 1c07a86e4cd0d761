#include "ui/controls/quorvel_area_tooltip.h"

#include "ui/controls/quorvel_tooltip_controller.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QWidget>

namespace quorvel {

QuorvelAreaTooltip::QuorvelAreaTooltip(QWidget* host, Probe probe)
    : QObject(host)
    , host_(host)
    , probe_(std::move(probe))
    , id_(QUuid::createUuid())
{
    host->installEventFilter(this);
}

QuorvelAreaTooltip::~QuorvelAreaTooltip()
{
    QuorvelTooltipController::shared().cancel(id_);
}

void QuorvelAreaTooltip::follow(const std::optional<Tip>& tip)
{
    if (tip == current_)
        return;
    current_ = tip;
    // Moving from one painted control straight to the next shows the next
    // one after the short delay, as between two widgets.
    if (tip && host_)
        QuorvelTooltipController::shared().schedule(id_, tip->content, host_, tip->area);
    else
        QuorvelTooltipController::shared().cancel(id_);
}

bool QuorvelAreaTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != host_ || !probe_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        // A held button belongs to a press or drag, which withdrew any tip.
        if (move->buttons() != Qt::NoButton)
            break;
        std::optional<Tip> tip = probe_(move->position());
        if (pressedArea_ && tip && tip->area == *pressedArea_)
            break;
        pressedArea_.reset();
        follow(tip);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // As over a button widget: a pressed control explains itself again
        // only once the pointer has left it (its tip may have changed with
        // the press), and one the press took away never shows a late tip.
        const std::optional<Tip> pressed = probe_(static_cast<QMouseEvent*>(event)->position());
        pressedArea_ = pressed ? std::optional<QRectF>(pressed->area) : std::nullopt;
        follow(std::nullopt);
        break;
    }
    case QEvent::Leave:
    case QEvent::Hide:
        follow(std::nullopt);
        break;
    case QEvent::ToolTip:
        // The shared tooltip stands in for Qt's own over painted controls;
        // elsewhere the host's own handling goes on.
        if (probe_(static_cast<QHelpEvent*>(event)->pos()))
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
