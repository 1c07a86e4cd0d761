#pragma once

#include "ai/access/ai_access_level.h"
#include "onboarding/onboarding_checklist.h"
#include "platform/clock.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace quorvel {

class ImmediateButton;
class OnboardingState;

// The sidebar's getting-started card: six first steps, each ticked off once
// its feature has been used anywhere. Shown once the welcome is dismissed or
// Help's "Getting Started" is chosen; it can be collapsed or hidden, and
// hides itself three seconds after the last step is done.
class GettingStartedCard : public QWidget {
    Q_OBJECT

public:
    static constexpr double kAutoHideDelay = 3;
    static const QString& hideHelp();

    GettingStartedCard(OnboardingState& state, std::function<void()> onOpenInbox, std::function<void()> onOpenAI,
                       std::shared_ptr<Clock> clock = nullptr, QWidget* parent = nullptr);
    ~GettingStartedCard() override;

    // Whether the card shows at all: not in an automated run, enabled and not
    // dismissed.
    bool shouldShow() const;
    bool collapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    int done() const;
    QString headerTitle() const;
    QString countText() const;
    // The row of an item (a button for the Waiting Room and AI rows).
    QWidget* row(OnboardingEvent event) const;
    // The workspace's AI access level, which the "See AI access" row names
    // (none: the row's own words, which hold while access is off).
    void setAIAccessLevel(std::optional<AIAccessLevel> level);
    static QString aiAccessDetail(std::optional<AIAccessLevel> level);
    ImmediateButton* toggleButton() const { return toggle_; }
    ImmediateButton* hideButton() const { return hide_; }
    bool autoHidePending() const { return autoHide_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    QWidget* makeRow(const OnboardingChecklist::Item& item, bool done, int width);
    QWidget* makeRowAt(const OnboardingChecklist::Item& item, bool done, int width);
    void followCompletion();

    OnboardingState& state_;
    std::function<void()> onOpenInbox_;
    std::function<void()> onOpenAI_;
    std::shared_ptr<Clock> clock_;
    bool collapsed_ = false;
    ImmediateButton* toggle_ = nullptr;
    ImmediateButton* hide_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<QPair<OnboardingEvent, QWidget*>> rows_;
    std::optional<Clock::TimerId> autoHide_;
    bool wasComplete_ = false;
    int builtWidth_ = -1;
    QSet<QString> builtFor_;
    std::optional<AIAccessLevel> aiLevel_;
    std::optional<AIAccessLevel> builtAILevel_;
};

} // namespace quorvel
