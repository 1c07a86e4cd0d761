#include "canvas_engine/canvas_frame_tick_source.h"

#include "platform/clock.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace quorvel {

namespace {

constexpr double fallbackRefreshRate = 60;

} // namespace

ClockFrameTickSource::ClockFrameTickSource(std::shared_ptr<Clock> clock, double refreshRate)
    : clock_(std::move(clock))
    , period_(1.0 / (refreshRate > 0 && std::isfinite(refreshRate) ? refreshRate : fallbackRefreshRate))
{
}

ClockFrameTickSource::~ClockFrameTickSource()
{
    stop();
}

double ClockFrameTickSource::screenRefreshRate()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fallbackRefreshRate;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 0;
    return rate > 0 && std::isfinite(rate) ? rate : fallbackRefreshRate;
}

bool ClockFrameTickSource::start(Sink sink)
{
    if (!clock_)
        return false;
    sink_ = std::move(sink);
    if (!running_) {
        running_ = true;
        arm();
    }
    return true;
}

void ClockFrameTickSource::stop()
{
    if (!running_)
        return;
    running_ = false;
    clock_->cancel(timer_);
    sink_ = nullptr;
}

// The next refresh boundary strictly after now (a millionth of a period of
// slack keeps a timer that fires exactly on a boundary from re-arming for
// that same boundary).
void ClockFrameTickSource::arm()
{
    const double now = clock_->monotonicSeconds();
    const double next = (std::floor(now / period_ + 1e-6) + 1) * period_;
    timer_ = clock_->schedule(next - now, &context_, [this] { fire(); });
}

void ClockFrameTickSource::fire()
{
    if (!running_)
        return;
    const double now = clock_->monotonicSeconds();
    // The frame that the refresh now under way will show.
    const double shown = (std::floor(now / period_ + 1e-6) + 1) * period_;
    arm();
    // A copy: the sink may stop or restart this source.
    const Sink sink = sink_;
    if (sink)
        sink(shown);
}

} // namespace quorvel
