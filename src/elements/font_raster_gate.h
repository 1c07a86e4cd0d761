#pragma once

#include "elements/font_render_key.h"

#include <condition_variable>
#include <mutex>

namespace quorvel {

// The process-wide limit of simultaneous specimen rasterizations, shared by
// the render service's workers and every direct caller of the renderer.
class FontRasterGate {
public:
    static constexpr int kMaxActive = 2;

    static FontRasterGate& shared();

    explicit FontRasterGate(int maximum = kMaxActive);

    // Blocks until a slot is free; false, without a slot, once `cancelled`
    // says so (it is asked again at every wake-up, at least every few
    // milliseconds, so a cancelled waiter leaves promptly).
    bool acquire(const FontCancelCheck& cancelled = {});
    void release();
    // Wakes every waiter so that each asks its cancellation again.
    void wakeWaiters();

    int active() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    int active_ = 0;
    int maximum_;
};

// Holds one slot of a gate for a scope.
class FontRasterSlot {
public:
    FontRasterSlot(FontRasterGate& gate, const FontCancelCheck& cancelled)
        : gate_(gate)
        , held_(gate.acquire(cancelled))
    {
    }
    ~FontRasterSlot()
    {
        if (held_)
            gate_.release();
    }
    FontRasterSlot(const FontRasterSlot&) = delete;
    FontRasterSlot& operator=(const FontRasterSlot&) = delete;
    bool held() const { return held_; }

private:
    FontRasterGate& gate_;
    bool held_;
};

} // namespace quorvel
