#pragma once

#include "canvas_engine/canvas_frame_tick_source.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// Turns display refreshes into ticks on the main thread, each carrying the
// time step since the previous delivered tick. The main thread never holds
// more than one pending tick: a slow frame makes the clock skip refreshes
// instead of piling them up. Ticks queued before a stop are discarded, also
// when a new start follows before they run, and the first tick after a
// start carries 1/60 s.
class CanvasFrameClock final : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(double dt)>;

    // Refreshes at the screen's rate, timed by the system clock.
    explicit CanvasFrameClock(QObject* parent = nullptr);
    explicit CanvasFrameClock(std::unique_ptr<CanvasFrameTickSource> source, QObject* parent = nullptr);
    ~CanvasFrameClock() override;

    // Stores the callback (replacing any earlier one) and starts the source
    // unless it runs; a running clock keeps its timing.
    void start(Callback callback);
    void stop();

    bool isRunning() const { return running_; }
    bool hasCallback() const { return static_cast<bool>(callback_); }
    quint64 generation() const;
    bool tickPending() const;

    static constexpr double firstStep = 1.0 / 60.0;

private:
    // Called by the source, possibly off the main thread.
    void enqueue(double time);
    void deliver(quint64 generation, double time);

    std::unique_ptr<CanvasFrameTickSource> source_;
    bool running_ = false;
    mutable std::mutex lock_;
    bool enqueued_ = false;  // guarded by lock_
    quint64 generation_ = 0; // guarded by lock_
    Callback callback_;
    std::optional<double> previousTime_;
};

} // namespace quorvel
