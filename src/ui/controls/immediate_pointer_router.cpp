/*
 * Matches raw left presses and releases to registered control areas and runs their actions. A
 * press picks the control; mouse-down actions run there and consume it, while mouse-up controls
 * wait in pressedRegion_ for a nearby release. Releases stay unconsumed, so a button may still
 * emit its own click, and buttonAction() uses the recorded release timestamps and pending counts
 * to avoid running the action twice.
 */
#include "ui/controls/immediate_pointer_router.h"

#include "ui/controls/input_monitor.h"
#include "ui/controls/ui_interaction_trace.h"

#include <QLineF>

#include <algorithm>

namespace quorvel {

ImmediatePointerRouter& ImmediatePointerRouter::shared()
{
    // Allocated once and never deleted, so it outlives the static objects destroyed at exit.
    static ImmediatePointerRouter* router = new ImmediatePointerRouter;
    return *router;
}

ImmediatePointerRouter::ImmediatePointerRouter()
{
    InputMonitor::shared().add(InputMonitor::kControlPriority, this, [this](const InputEvent& event) {
        if (event.type != InputEvent::Type::LeftDown && event.type != InputEvent::Type::LeftUp)
            return false;
        return handle(event);
    });
}

void ImmediatePointerRouter::setRegion(const QUuid& id, QWidget* view, PointerActivationPhase phase, Action action)
{
    Region region { view, phase, std::move(action) };
    const auto at = index_.constFind(id);
    if (at != index_.cend()) {
        // Replacing in place keeps the control's position in the hit-test order.
        order_[*at].region = std::move(region);
        return;
    }
    index_.insert(id, order_.size());
    order_.push_back(Entry { id, std::move(region) });
}

const ImmediatePointerRouter::Region* ImmediatePointerRouter::find(const QUuid& id) const
{
    const auto at = index_.constFind(id);
    return at == index_.cend() ? nullptr : &order_[*at].region;
}

qint64 ImmediatePointerRouter::pendingButtonActions(const QUuid& id) const
{
    return pending_.value(id).count;
}

void ImmediatePointerRouter::prune()
{
    const auto dead = [](const Entry& e) { return !e.region.view; };
    if (std::none_of(order_.begin(), order_.end(), dead))
        return;
    // Erasing shifts later entries down, so the index is rebuilt: after the first of three goes,
    // positions 1 and 2 become 0 and 1.
    std::erase_if(order_, dead);
    index_.clear();
    for (std::size_t i = 0; i < order_.size(); ++i)
        index_.insert(order_[i].id, i);
}

bool ImmediatePointerRouter::containsControl(const InputEvent& event) const
{
    if (!event.window)
        return false;
    for (const Entry& entry : order_) {
        if (entry.region.view && eventHitsView(event, entry.region.view))
            return true;
    }
    return false;
}

bool ImmediatePointerRouter::handledPointer(const InputEvent& event) const
{
    if (event.isLeftDown())
        return lastRoutedMouseDown_ && lastRoutedMouseDown_->timestamp == event.timestamp
            && lastRoutedMouseDown_->window == event.window.data();
    if (event.isLeftUp())
        return routedReleases_.contains(event.timestamp);
    return false;
}

bool ImmediatePointerRouter::handle(const InputEvent& event)
{
    prune();
    if (event.isLeftDown()) {
        // A new press discards what an earlier press left behind if its release never arrived.
        pressedRegion_.reset();
        routedPressWindow_ = nullptr;
        if (!event.window)
            return false;
        for (const Entry& entry : order_) {
            // The first registered control under the pointer wins, since the loop returns once it
            // finds one.
            if (!entry.region.view || !eventHitsView(event, entry.region.view))
                continue;
            lastRoutedMouseDown_ = RoutedPress { event.timestamp, event.window.data() };
            routedPressWindow_ = event.window;
            if (entry.region.phase == PointerActivationPhase::MouseUp) {
                pressedRegion_ = PressedRegion { entry.id, event.windowPosition, event.window };
                // The press is left unconsumed so that the button sees it and can show itself
                // pressed.
                return false;
            }
            // The action may change the registry: run it from a copy.
            const Region region = entry.region;
            perform(entry.id, region, event);
            return true;
        }
        return false;
    }
    if (event.isLeftUp()) {
        // Records the release whenever it ends a routed press in the same window, even if no
        // action runs below. At 32 entries the oldest is dropped first.
        if (event.window && event.window == routedPressWindow_) {
            if (routedReleases_.size() >= kRoutedReleaseLimit)
                routedReleases_.removeFirst();
            routedReleases_.append(event.timestamp);
        }
        routedPressWindow_ = nullptr;
        // A count belongs to the release that routed it, whose button
        // callback (if any) came during that release: a later release starts
        // clean, so a leftover count never swallows a later click.
        pending_.clear();
        if (!pressedRegion_)
            return false;
        const PressedRegion pressed = *pressedRegion_;
        pressedRegion_.reset();
        if (!event.window || event.window != pressed.window)
            return false;
        // The distance must be under 5: a move of 3 across and 4 down is exactly 5 and cancels,
        // while 3 and 3 is about 4.24 and passes.
        if (QLineF(event.windowPosition, pressed.location).length() >= kClickSlop)
            return false;
        // Looked up again by id because the control may have been destroyed, moved or replaced
        // since the press.
        const Region* stored = find(pressed.id);
        if (!stored || !stored->view || !eventHitsView(event, stored->view))
            return false;
        const Region region = *stored;
        perform(pressed.id, region, event);
        return false;
    }
    return false;
}

void ImmediatePointerRouter::perform(const QUuid& id, const Region& region, const InputEvent& event)
{
    UIInteractionTrace::pointerRouted(event);
    // Only an action run on a release can meet the button's own callback
    // (for that same release); a consumed press never produces one.
    if (event.isLeftUp()) {
        PendingAction& pending = pending_[id];
        pending.count += 1;
        pending.release = event.timestamp;
    }
    // The id may refer into the registry, which the action can change, so it must not be read
    // after the action starts.
    const Action action = region.action;
    QWidget* view = region.view;
    if (action)
        action(view);
}

void ImmediatePointerRouter::buttonAction(const QUuid& id, const Action& fallback)
{
    const InputEvent* current = InputMonitor::shared().currentEvent();
    UIInteractionTrace::deferredButtonCallback(current);
    // Only a click delivered during a left release can duplicate routed work. Keyboard activation
    // has no such event and goes on to the fallback.
    if (current && current->isLeftUp()) {
        const auto pending = pending_.find(id);
        const bool pendingForThisRelease
            = pending != pending_.end() && pending->count > 0 && pending->release == current->timestamp;
        // Either sign is enough: a count added for this very release, or its timestamp among the
        // routed ones. The click then uses up one count and runs nothing.
        if (pendingForThisRelease || routedReleases_.contains(current->timestamp)) {
            if (pending != pending_.end()) {
                if (pending->count > 1)
                    pending->count -= 1;
                else
                    pending_.erase(pending);
            }
            return;
        }
    }
    // Reached when the router has not handled the click; a control without a live region passes a
    // null view.
    const Region* region = find(id);
    QWidget* view = region ? region->view.data() : nullptr;
    if (fallback)
        fallback(view);
}

} // namespace quorvel
