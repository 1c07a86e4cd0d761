/*
 * Offers one action through two routes, the raw press caught by the hit region and the button's
 * own click, with the router deciding whether a click still needs to run it.
 */
#include "ui/controls/immediate_anchored_button.h"

#include <QPointer>

namespace quorvel {

ImmediateAnchoredButton::ImmediateAnchoredButton(QWidget* parent)
    : QuorvelButton(parent)
    , id_(QUuid::createUuid())
{
    // The router keeps a copy of this callback, so it holds the button weakly.
    QPointer<ImmediateAnchoredButton> self(this);
    auto run = [self](QWidget* anchor) {
        if (self && self->action_)
            self->action_(anchor);
    };
    region_ = new ImmediateHitRegion(id_, PointerActivationPhase::MouseDown, run, this);
    connect(this, &QAbstractButton::clicked, this, [this, run] { ImmediatePointerRouter::shared().buttonAction(id_, run); });
}

void ImmediateAnchoredButton::resizeEvent(QResizeEvent* event)
{
    QuorvelButton::resizeEvent(event);
    region_->setGeometry(labelRect().toAlignedRect());
}

void ImmediateAnchoredButton::paintEvent(QPaintEvent* event)
{
    const QRect label = labelRect().toAlignedRect();
    if (region_->geometry() != label)
        region_->setGeometry(label);
    QuorvelButton::paintEvent(event);
}

} // namespace quorvel
