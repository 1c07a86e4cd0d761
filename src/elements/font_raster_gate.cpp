/*
 * Counts slots under one mutex and lets callers sleep on a condition variable until the count
 * falls below the limit. Each successful `acquire` needs exactly one `release`, which
 * `FontRasterSlot` ties to a scope; a failed one took nothing.
 */
#include "elements/font_raster_gate.h"

#include <chrono>

namespace quorvel {

namespace {
// Cancellation has no signal of its own: waiters look again this often.
constexpr std::chrono::milliseconds kRasterGateRecheck{10};
} // namespace

FontRasterGate& FontRasterGate::shared()
{
    static FontRasterGate gate;
    return gate;
}

FontRasterGate::FontRasterGate(int maximum)
    : maximum_(maximum)
{
}

bool FontRasterGate::acquire(const FontCancelCheck& cancelled)
{
    std::unique_lock lock(mutex_);
    while (active_ >= maximum_) {
        if (fontCancelled(cancelled))
            return false;
        condition_.wait_for(lock, kRasterGateRecheck);
    }
    // Asked even when a slot was free at once, so an already cancelled caller takes none.
    if (fontCancelled(cancelled))
        return false;
    ++active_;
    return true;
}

void FontRasterGate::release()
{
    {
        std::lock_guard lock(mutex_);
        --active_;
    }
    condition_.notify_all();
}

void FontRasterGate::wakeWaiters()
{
    condition_.notify_all();
}

int FontRasterGate::active() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

} // namespace quorvel
