/*
 * Lets handlers register for a cancellation that happens once, with mutex_ deciding whether a
 * handler is stored or run at once.
 */
#include "media/cancel_flag.h"

#include <vector>

namespace quorvel {

void CancelFlag::cancel()
{
    std::map<HandlerId, std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel))
            return;
        // Taken out under the lock but called after it, so a handler may itself call removeHandler
        // without deadlocking.
        handlers.swap(handlers_);
    }
    for (auto& [id, handler] : handlers)
        handler();
}

CancelFlag::HandlerId CancelFlag::onCancel(std::function<void()> handler)
{
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_acquire)) {
            const HandlerId id = nextId_++;
            handlers_.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    return 0;
}

void CancelFlag::removeHandler(HandlerId id)
{
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
}

} // namespace quorvel
