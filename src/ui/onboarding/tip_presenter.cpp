/*
 * Runs a tip's life on two timers: one leads to the next check, the other hides the tip shown.
 * evaluate() starts the checks, and check() either retries, gives up or makes a tip current;
 * dismiss() ends both timers. Views follow through currentChanged, emitted after current_ has been
 * updated.
 */
#include "ui/onboarding/tip_presenter.h"

#include "onboarding/onboarding_state.h"

namespace quorvel {

TipPresenter::TipPresenter(OnboardingState& state, std::function<bool(TipAnchor)> anchorShown, std::shared_ptr<Clock> clock,
                           QObject* parent)
    : QObject(parent)
    , state_(state)
    , anchorShown_(std::move(anchorShown))
    , clock_(clock ? std::move(clock) : Clock::system())
{
}

TipPresenter::~TipPresenter()
{
    cancel(pending_);
    cancel(hideTimer_);
}

void TipPresenter::cancel(std::optional<Clock::TimerId>& timer)
{
    if (timer)
        clock_->cancel(*timer);
    timer.reset();
}

void TipPresenter::evaluate(std::function<TipContext()> context)
{
    // A request made while a tip shows is dropped, not queued.
    if (current_)
        return;
    cancel(pending_);
    context_ = std::move(context);
    attempts_ = 0;
    pending_ = clock_->schedule(kFirstWait, this, [this] { check(); });
}

void TipPresenter::check()
{
    pending_.reset();
    if (current_ || !context_)
        return;
    ++attempts_;
    const TipContext context = context_();
    const QDateTime now = clock_->now();
    std::optional<TipDefinition> tip;
    bool blocked = context.blocked;
    if (!blocked) {
        tip = state_.nextTip(context, now);
        // With no tip due, the checks end without a retry.
        if (!tip)
            return;
        // A tip whose control is off screen would be retired unseen: wait
        // for it as for a busy window.
        blocked = !anchorShown_ || !anchorShown_(tip->anchor);
    }
    if (blocked) {
        // The first check comes after 0.9 s and up to nine retries follow 1.5 s apart, so the
        // tenth and last runs about 14.4 s after evaluate().
        if (attempts_ <= kRetries)
            pending_ = clock_->schedule(kRetryInterval, this, [this] { check(); });
        return;
    }
    state_.markTipShown(tip->id, now);
    current_ = tip;
    Q_EMIT currentChanged();
    // A previous timer is replaced.
    hideTimer_.reset();
    hideTimer_ = clock_->schedule(kShownFor, this, [this] {
        hideTimer_.reset();
        dismiss();
    });
}

void TipPresenter::dismiss()
{
    cancel(hideTimer_);
    cancel(pending_);
    if (!current_)
        return;
    current_.reset();
    Q_EMIT currentChanged();
}

void TipPresenter::turnOffTips()
{
    // Tips are switched off first, so listeners to the dismissal already see the new setting.
    state_.setTipsEnabled(false);
    dismiss();
}

} // namespace quorvel
