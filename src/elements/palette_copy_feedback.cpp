/*
 * Raises a flag at a copy and lets one clock timer lower it again, emitting the change both times.
 */
#include "elements/palette_copy_feedback.h"

namespace quorvel {

PaletteCopyFeedback::PaletteCopyFeedback(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , clock_(clock ? std::move(clock) : Clock::system())
{
}

PaletteCopyFeedback::~PaletteCopyFeedback()
{
    if (timer_)
        clock_->cancel(timer_);
}

void PaletteCopyFeedback::copied()
{
    if (didCopy_)
        return;
    didCopy_ = true;
    Q_EMIT changed(true);
    timer_ = clock_->schedule(duration, this, [this] {
        // Zero means no timer is pending, so the destructor does not cancel one that has fired.
        timer_ = 0;
        didCopy_ = false;
        Q_EMIT changed(false);
    });
}

} // namespace quorvel
