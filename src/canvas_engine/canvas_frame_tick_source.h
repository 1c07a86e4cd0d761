#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace quorvel {

class Clock;

// A source of display refreshes. While started it calls the sink once per
// refresh with the time, in seconds on a monotonic scale, at which the
// upcoming frame will be shown. The sink may be called from any thread.
class CanvasFrameTickSource {
public:
    using Sink = std::function<void(double presentationTime)>;

    virtual ~CanvasFrameTickSource() = default;
    // False when the source cannot run; it then never calls the sink.
    virtual bool start(Sink sink) = 0;
    virtual void stop() = 0;
};

// Refreshes at a fixed rate, timed by a Clock: the system clock (QTimer) in
// the application, a ManualClock in tests. Ticks fall on whole multiples of
// the refresh period, so a late timer skips refreshes instead of drifting.
class ClockFrameTickSource final : public CanvasFrameTickSource {
public:
    ClockFrameTickSource(std::shared_ptr<Clock> clock, double refreshRate);
    ~ClockFrameTickSource() override;

    bool start(Sink sink) override;
    void stop() override;

    double period() const { return period_; }

    // The primary screen's refresh rate, 60 Hz when it is unknown.
    static double screenRefreshRate();

private:
    void arm();
    void fire();

    std::shared_ptr<Clock> clock_;
    double period_;
    Sink sink_;
    QObject context_;
    bool running_ = false;
    quint64 timer_ = 0;
};

} // namespace quorvel
