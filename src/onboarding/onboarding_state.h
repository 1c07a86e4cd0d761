#pragma once

#include "onboarding/onboarding_event.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

namespace quorvel {

class UserDefaults;

// The process-wide memory of onboarding: whether the welcome was seen, the
// features tried, the retired tips and the last tip's time, whether tips are
// on, whether the sample board was installed and the checklist's two flags.
// Every value lives in the user settings under an "onboarding." key and is
// written in the same call that changes it. In an automated run recording,
// offering tips and claiming the welcome do nothing.
class OnboardingState : public QObject {
    Q_OBJECT

public:
    static constexpr double kTipCooldown = 86'400;

    // One instance per settings file, over the standard settings, whose
    // `automated` is isAutomatedRun() when it is made.
    static OnboardingState& shared();

    OnboardingState(UserDefaults& defaults, bool automated, QObject* parent = nullptr);

    // Environment hooks and flags of automated runs.
    static bool isAutomatedRun();
    static bool isAutomatedRun(const QHash<QString, QString>& environment, const QStringList& arguments);

    bool automated() const { return automated_; }
    bool welcomePresentedThisLaunch() const { return welcomePresentedThisLaunch_; }
    bool welcomeSeen() const { return welcomeSeen_; }
    bool tipsEnabled() const { return tipsEnabled_; }
    const QSet<QString>& retiredTips() const { return retiredTips_; }
    const QSet<QString>& featuresUsed() const { return featuresUsed_; }
    bool checklistDismissed() const { return checklistDismissed_; }
    bool checklistEnabled() const { return checklistEnabled_; }
    bool sampleInstalled() const { return sampleInstalled_; }
    const std::optional<QDateTime>& lastTipShownAt() const { return lastTipShownAt_; }
    qint64 launchCount() const { return launchCount_; }

    // The three flags callers set directly; each is written at once.
    void setWelcomeSeen(bool seen);
    void setTipsEnabled(bool enabled);
    void setChecklistDismissed(bool dismissed);

    // Notes the first use of a feature and retires the tips tied to it.
    void record(OnboardingEvent event);
    void retireTip(const QString& id);
    // The tip to show now, if any; changes nothing.
    std::optional<TipDefinition> nextTip(const TipContext& context, const QDateTime& now) const;
    // Retires the shown tip and starts the cooldown.
    void markTipShown(const QString& id, const QDateTime& now);
    // Tips back on; used features, retired tips, the dismissal and the last
    // tip time forgotten.
    void resetTips();
    // Whether the caller should present the welcome now.
    bool claimWelcome(bool libraryIsEmpty);
    void markSampleInstalled();
    void enableChecklist();
    void showChecklist();
    // Once per launch, by the application.
    void countLaunch();

Q_SIGNALS:
    // Any published value changed.
    void changed();

private:
    void writeSet(const QString& key, const QSet<QString>& values);

    UserDefaults& defaults_;
    bool automated_ = false;
    bool welcomePresentedThisLaunch_ = false;
    bool welcomeSeen_ = false;
    bool tipsEnabled_ = true;
    QSet<QString> retiredTips_;
    QSet<QString> featuresUsed_;
    bool checklistDismissed_ = false;
    bool checklistEnabled_ = false;
    bool sampleInstalled_ = false;
    std::optional<QDateTime> lastTipShownAt_;
    qint64 launchCount_ = 0;
};

// What a scripted run that does want onboarding asks for, read from the
// environment once: the welcome path to take without showing the welcome,
// and how many test notes the blank first board gets.
namespace OnboardingQA {
const QHash<QString, QString>& env();
std::optional<WelcomePath> choice();
int noteCount();
// The same, from a given environment.
std::optional<WelcomePath> choice(const QHash<QString, QString>& environment);
int noteCount(const QHash<QString, QString>& environment);
} // namespace OnboardingQA

} // namespace quorvel
