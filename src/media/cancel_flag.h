#pragma once

#include "platform/process_pools.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel {

// Cooperative cancellation shared between a caller and the work it started.
// Handlers run once, on the thread that cancels, outside the flag's lock.
class CancelFlag {
public:
    using HandlerId = quint64;

    static std::shared_ptr<CancelFlag> make() { return std::make_shared<CancelFlag>(); }

    // Work also ends when the process stops its pools on the way out.
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire) || ProcessPools::stopping(); }
    void cancel();

    // Runs `handler` at cancellation; at once when already cancelled (then
    // the id is 0).
    HandlerId onCancel(std::function<void()> handler);
    void removeHandler(HandlerId id);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    HandlerId nextId_ = 1;
    std::map<HandlerId, std::function<void()>> handlers_;
};

inline bool isCancelled(const std::shared_ptr<CancelFlag>& flag) { return flag && flag->isCancelled(); }

} // namespace quorvel
