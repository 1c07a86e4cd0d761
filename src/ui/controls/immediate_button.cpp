/*
 * Runs a button's action from the pointer router, or from its own click when the router has not
 * handled it. Both routes end in routedStep(), which picks the single or double action from the
 * input event being processed. The hit region is moved to the label on resize, paint, polish and
 * layout requests, so presses are tested against its present place.
 */
#include "ui/controls/immediate_button.h"

#include "ui/controls/input_monitor.h"

#include <QEvent>
#include <QPointer>

namespace quorvel {

ImmediateButton::ImmediateButton(PointerActivationPhase phase, QWidget* parent)
    : QuorvelButton(parent)
    , id_(QUuid::createUuid())
{
    QPointer<ImmediateButton> self(this);
    region_ = new ImmediateHitRegion(id_, phase, [self](QWidget*) {
        if (self)
            self->routedStep();
    }, this);
    placeRegion();
    connect(this, &QAbstractButton::clicked, this, [this] {
        QPointer<ImmediateButton> button(this);
        ImmediatePointerRouter::shared().buttonAction(id_, [button](QWidget*) {
            if (button)
                button->routedStep();
        });
    });
}

void ImmediateButton::setPhase(PointerActivationPhase phase)
{
    region_->setPhase(phase);
}

void ImmediateButton::routedStep()
{
    if (!isEnabled())
        return;
    const InputEvent* current = InputMonitor::shared().currentEvent();
    // Without a current pointer event, as with keyboard activation, the plain action runs. A third
    // click has count 3 and also runs the plain action.
    if (doubleAction_ && current && (current->isLeftDown() || current->isLeftUp()) && current->clickCount == 2) {
        doubleAction_();
        return;
    }
    if (action_)
        action_();
}

void ImmediateButton::placeRegion()
{
    const QRect label = labelRect().toAlignedRect();
    if (region_->geometry() != label)
        region_->setGeometry(label);
}

void ImmediateButton::resizeEvent(QResizeEvent* event)
{
    QuorvelButton::resizeEvent(event);
    placeRegion();
}

void ImmediateButton::paintEvent(QPaintEvent* event)
{
    placeRegion();
    QuorvelButton::paintEvent(event);
}

bool ImmediateButton::event(QEvent* event)
{
    // The base class deletes this object here, so no member may be touched afterwards.
    if (event->type() == QEvent::DeferredDelete)
        return QuorvelButton::event(event);
    const bool result = QuorvelButton::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Polish)
        placeRegion();
    return result;
}

} // namespace quorvel
