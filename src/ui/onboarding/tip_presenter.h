#pragma once

#include "onboarding/onboarding_event.h"
#include "platform/clock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class OnboardingState;

// Decides when a window shows a tip: waits for the window to settle, retries
// while it is busy, asks the onboarding state for the next tip, shows it
// and hides it after 14 seconds or when the user acts. A tip counts as shown
// only once its control is on screen.
class TipPresenter : public QObject {
    Q_OBJECT

public:
    static constexpr double kFirstWait = 0.9;
    static constexpr double kRetryInterval = 1.5;
    static constexpr int kRetries = 9;
    static constexpr double kShownFor = 14;

    // `anchorShown` tells whether a tip's control is on screen now.
    TipPresenter(OnboardingState& state, std::function<bool(TipAnchor)> anchorShown, std::shared_ptr<Clock> clock = nullptr,
                 QObject* parent = nullptr);
    ~TipPresenter() override;

    const std::optional<TipDefinition>& current() const { return current_; }
    bool checking() const { return pending_.has_value(); }
    // How many times the last check asked for the window's state.
    int attempts() const { return attempts_; }

    // Schedules a check; `context` is asked at check time. A tip on screen
    // is never replaced.
    void evaluate(std::function<TipContext()> context);
    // Cancels the check and the timer and hides the tip.
    void dismiss();
    // Tips off until they are reset; hides the tip.
    void turnOffTips();

Q_SIGNALS:
    void currentChanged();

private:
    void check();
    void cancel(std::optional<Clock::TimerId>& timer);

    OnboardingState& state_;
    std::function<bool(TipAnchor)> anchorShown_;
    std::shared_ptr<Clock> clock_;
    std::function<TipContext()> context_;
    std::optional<TipDefinition> current_;
    std::optional<Clock::TimerId> pending_;
    std::optional<Clock::TimerId> hideTimer_;
    int attempts_ = 0;
};

} // namespace quorvel
