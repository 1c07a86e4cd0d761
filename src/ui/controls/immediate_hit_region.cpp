/*
 * Keeps a control's entry in the pointer router current: construction and each change of phase or
 * action register it again under the same id.
 */
#include "ui/controls/immediate_hit_region.h"

namespace quorvel {

ImmediateHitRegion::ImmediateHitRegion(const QUuid& id, PointerActivationPhase phase,
    ImmediatePointerRouter::Action action, QWidget* parent)
    : QWidget(parent)
    , id_(id)
    , phase_(phase)
    , action_(std::move(action))
{
    // The widget only marks an area; mouse events pass through to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    store();
}

void ImmediateHitRegion::setPhase(PointerActivationPhase phase)
{
    phase_ = phase;
    store();
}

void ImmediateHitRegion::setAction(ImmediatePointerRouter::Action action)
{
    action_ = std::move(action);
    store();
}

void ImmediateHitRegion::store()
{
    ImmediatePointerRouter::shared().setRegion(id_, this, phase_, action_);
}

} // namespace quorvel
