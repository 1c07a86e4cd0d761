/*
 * Runs the actions of registered on-screen controls straight from the input monitor's left-button
 * events, ahead of the widgets' own button callbacks. A press is matched against the regions in
 * registration order and either runs the action at once or is remembered until its release. Each
 * routed release is noted by timestamp, and buttonAction consults those notes so that one click
 * does not run both the routed action and the button's fallback. The whole scheme therefore relies
 * on a button's callback arriving while its release is still the monitor's current event.
 */
#include "app/controls/immediate_pointer_router.h"

#include "app/controls/input_monitor.h"
#include "app/controls/ui_interaction_trace.h"

#include <QLineF>

namespace quorvel {

ImmediatePointerRouter& ImmediatePointerRouter::shared()
{
    // Allocated once and never deleted, so the monitor handler that captures this object stays
    // valid until the process ends.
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
    // Setting a known id again replaces its view, phase and action but keeps its place in the
    // order, which decides who wins where regions overlap.
    if (!regions_.contains(id))
        order_.append(id);
    regions_.insert(id, Region { view, phase, std::move(action) });
}

qint64 ImmediatePointerRouter::pendingButtonActions(const QUuid& id) const
{
    return pending_.value(id).count;
}

void ImmediatePointerRouter::prune()
{
    // The order list and the region table are trimmed together, so an id whose view is gone leaves
    // neither behind.
    for (auto it = order_.begin(); it != order_.end();) {
        const auto region = regions_.constFind(*it);
        if (region == regions_.cend() || !region->view) {
            regions_.remove(*it);
            it = order_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ImmediatePointerRouter::containsControl(const InputEvent& event) const
{
    if (!event.window)
        return false;
    for (const QUuid& id : order_) {
        const auto region = regions_.constFind(id);
        if (region != regions_.cend() && region->view && eventHitsView(event, region->view))
            return true;
    }
    return false;
}

bool ImmediatePointerRouter::handledPointer(const InputEvent& event) const
{
    // A press is recognised by timestamp and window together, a release by timestamp alone.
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
        // A new press discards whatever an earlier one left, so a press whose release never
        // arrived cannot pair with a later release.
        pressedRegion_.reset();
        routedPressWindow_ = nullptr;
        if (!event.window)
            return false;
        for (const QUuid& id : std::as_const(order_)) {
            const Region region = regions_.value(id);
            if (!region.view || !eventHitsView(event, region.view))
                continue;
            lastRoutedMouseDown_ = RoutedPress { event.timestamp, event.window.data() };
            routedPressWindow_ = event.window;
            if (region.phase == PointerActivationPhase::MouseUp) {
                pressedRegion_ = PressedRegion { id, event.windowPosition, event.window };
                // The press is left unconsumed, so the widget still gets it and shows its own
                // pressed state; the action waits for the release.
                return false;
            }
            perform(id, region, event);
            return true;
        }
        return false;
    }
    if (event.isLeftUp()) {
        // Noted before the distance and hit checks below, so the button callback of a routed click
        // stays suppressed even when those checks reject the release and no action runs.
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
        // Straight-line distance from the press: a move of 3 across and 4 down counts as 5.
        if (QLineF(event.windowPosition, pressed.location).length() >= kClickSlop)
            return false;
        const auto region = regions_.constFind(pressed.id);
        if (region == regions_.cend() || !region->view || !eventHitsView(event, region->view))
            return false;
        perform(pressed.id, *region, event);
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
        // Counted before the action runs, so a button callback arriving during the action already
        // finds the entry.
        PendingAction& pending = pending_[id];
        pending.count += 1;
        pending.release = event.timestamp;
    }
    // Copied first because on a release the region is a reference into the table, which the action
    // may change by setting regions.
    const Action action = region.action;
    QWidget* view = region.view;
    if (action)
        action(view);
}

void ImmediatePointerRouter::buttonAction(const QUuid& id, const Action& fallback)
{
    const InputEvent* current = InputMonitor::shared().currentEvent();
    UIInteractionTrace::deferredButtonCallback(current);
    if (current && current->isLeftUp()) {
        const auto pending = pending_.find(id);
        const bool pendingForThisRelease
            = pending != pending_.end() && pending->count > 0 && pending->release == current->timestamp;
        // The release was already routed, so the fallback is skipped and one pending count is used
        // up: 2 becomes 1, and 1 removes the entry.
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
    // Reached for callbacks outside a routed release, such as a keyboard activation. The fallback
    // receives a null view when the id is unknown or its view is gone.
    const auto region = regions_.constFind(id);
    QWidget* view = region != regions_.cend() ? region->view.data() : nullptr;
    if (fallback)
        fallback(view);
}

} // namespace quorvel
