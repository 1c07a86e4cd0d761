/*
 * Keeps onboarding progress in memory, loaded from the user settings at construction, and decides
 * when the welcome and the tips may appear. The setters change the member, write the setting and
 * then emit changed(), so a listener reading back sees the new value. Using a feature can retire a
 * tip, and so does showing one, which also starts a waiting time. nextTip() only chooses, so its
 * caller has to report the display through markTipShown(). The functions at the end read the
 * choices of scripted runs from environment variables.
 */
#include "onboarding/onboarding_state.h"

#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMutex>
#include <QProcessEnvironment>

#include <algorithm>
#include <map>
#include <memory>

namespace quorvel {

namespace {

const QString kWelcomeSeen = QStringLiteral("onboarding.welcomeSeen");
const QString kTipsEnabled = QStringLiteral("onboarding.tipsEnabled");
const QString kRetiredTips = QStringLiteral("onboarding.retiredTips");
const QString kFeaturesUsed = QStringLiteral("onboarding.featuresUsed");
const QString kChecklistDismissed = QStringLiteral("onboarding.checklistDismissed");
const QString kChecklistEnabled = QStringLiteral("onboarding.checklistEnabled");
const QString kSampleInstalled = QStringLiteral("onboarding.sampleInstalled");
const QString kLastTipShownAt = QStringLiteral("onboarding.lastTipShownAt");
const QString kLaunchCount = QStringLiteral("onboarding.launchCount");

// A missing list reads as an empty set, and repeated entries collapse into one.
QSet<QString> storedSet(const UserDefaults& defaults, const QString& key)
{
    const QStringList list = defaults.readStringList(key).value_or(QStringList());
    return QSet<QString>(list.cbegin(), list.cend());
}

QHash<QString, QString> processEnvironment()
{
    QHash<QString, QString> values;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        values.insert(name, environment.value(name));
    return values;
}

} // namespace

OnboardingState& OnboardingState::shared()
{
    // Keyed by the settings file, as the standard settings are, so a test
    // that points the data folder elsewhere gets a state of its own.
    static QMutex mutex;
    static std::map<QString, std::unique_ptr<OnboardingState>> instances;
    UserDefaults& defaults = UserDefaults::standard();
    // Held over both lookup and creation, so two threads asking for a new path at once get the
    // same instance. The state's own members are not covered by it.
    QMutexLocker lock(&mutex);
    // For a new path operator[] inserts a null pointer, which the test below fills. Each state
    // sits behind its own pointer, so adding another path never moves one already handed out.
    auto& instance = instances[defaults.filePath()];
    if (!instance)
        instance = std::make_unique<OnboardingState>(defaults, isAutomatedRun());
    return *instance;
}

OnboardingState::OnboardingState(UserDefaults& defaults, bool automated, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , automated_(automated)
{
    // The fallbacks are what a new user gets: tips on, the other flags off, both sets empty, no
    // last tip time and a launch count of 0.
    welcomeSeen_ = defaults_.boolean(kWelcomeSeen).value_or(false);
    tipsEnabled_ = defaults_.boolean(kTipsEnabled).value_or(true);
    retiredTips_ = storedSet(defaults_, kRetiredTips);
    featuresUsed_ = storedSet(defaults_, kFeaturesUsed);
    checklistDismissed_ = defaults_.boolean(kChecklistDismissed).value_or(false);
    checklistEnabled_ = defaults_.boolean(kChecklistEnabled).value_or(false);
    sampleInstalled_ = defaults_.boolean(kSampleInstalled).value_or(false);
    lastTipShownAt_ = defaults_.readDate(kLastTipShownAt);
    launchCount_ = defaults_.readInt(kLaunchCount).value_or(0);
}

bool OnboardingState::isAutomatedRun()
{
    return isAutomatedRun(processEnvironment(), QCoreApplication::arguments());
}

bool OnboardingState::isAutomatedRun(const QHash<QString, QString>& environment, const QStringList& arguments)
{
    // Tested first, so it wins over each flag and variable below. Only its presence counts: even
    // an empty value forces onboarding on.
    if (environment.contains(QStringLiteral("QUORVEL_FORCE_ONBOARDING")))
        return false;
    for (const char* flag : {"--font-lab", "--layout-lab", "--mcp-test-app"}) {
        if (arguments.contains(QLatin1String(flag)))
            return true;
    }
    // Presence decides here too, so QUORVEL_SKIP_ONBOARDING=0 still marks the run as automated.
    for (const char* name : {"QUORVEL_MCP_QA_WORKSPACE", "XCTestConfigurationFilePath", "QUORVEL_SKIP_ONBOARDING"}) {
        if (environment.contains(QLatin1String(name)))
            return true;
    }
    return false;
}

void OnboardingState::setWelcomeSeen(bool seen)
{
    welcomeSeen_ = seen;
    defaults_.setValue(kWelcomeSeen, seen);
    Q_EMIT changed();
}

void OnboardingState::setTipsEnabled(bool enabled)
{
    tipsEnabled_ = enabled;
    defaults_.setValue(kTipsEnabled, enabled);
    Q_EMIT changed();
}

void OnboardingState::setChecklistDismissed(bool dismissed)
{
    checklistDismissed_ = dismissed;
    defaults_.setValue(kChecklistDismissed, dismissed);
    Q_EMIT changed();
}

void OnboardingState::writeSet(const QString& key, const QSet<QString>& values)
{
    // A QSet has no stable order; sorting makes equal sets produce the same stored array.
    QStringList sorted(values.cbegin(), values.cend());
    std::sort(sorted.begin(), sorted.end());
    defaults_.setValue(key, QJsonArray::fromStringList(sorted));
}

void OnboardingState::record(OnboardingEvent event)
{
    if (automated_)
        return;
    const QString raw = toString(event);
    // Only a first use goes further, so repeated use causes no writes and no signals. After
    // resetTips() the next use counts as the first again.
    if (featuresUsed_.contains(raw))
        return;
    featuresUsed_.insert(raw);
    writeSet(kFeaturesUsed, featuresUsed_);
    // Limits the second write to events that retire something. SearchOpened saves "searchOpened"
    // and retires "search", while NoteAdded matches no tip and saves only the feature set.
    bool retired = false;
    for (const TipDefinition& tip : TipCatalog::all()) {
        if (tip.retiredBy == event && !retiredTips_.contains(tip.id)) {
            retiredTips_.insert(tip.id);
            retired = true;
        }
    }
    if (retired)
        writeSet(kRetiredTips, retiredTips_);
    // Emitted once, after both sets are updated, so listeners never see the feature recorded with
    // its tip still open.
    Q_EMIT changed();
}

void OnboardingState::retireTip(const QString& id)
{
    // Makes a repeated call silent, which lets markTipShown() and markSampleInstalled() call this
    // without checking first.
    if (retiredTips_.contains(id))
        return;
    retiredTips_.insert(id);
    writeSet(kRetiredTips, retiredTips_);
    Q_EMIT changed();
}

std::optional<TipDefinition> OnboardingState::nextTip(const TipContext& context, const QDateTime& now) const
{
    if (automated_ || !tipsEnabled_ || context.blocked)
        return std::nullopt;
    if (lastTipShownAt_) {
        // A last time in the future also waits, until a day after it.
        const double since = double(lastTipShownAt_->msecsTo(now)) / 1000.0;
        // Times are compared in seconds. A tip shown 23 hours ago gives 82,800, below 86,400, so
        // none is offered; at exactly 24 hours the wait is over.
        if (since < kTipCooldown)
            return std::nullopt;
    }
    for (const TipDefinition& tip : TipCatalog::all()) {
        // Catalogue order is the priority: with five elements, none selected and "annotate"
        // retired, the answer is "search".
        if (!retiredTips_.contains(tip.id) && tip.eligible(context))
            return tip;
    }
    return std::nullopt;
}

void OnboardingState::markTipShown(const QString& id, const QDateTime& now)
{
    // Being shown is enough to retire a tip, so each is offered once until resetTips(), whether or
    // not its feature was tried.
    retireTip(id);
    lastTipShownAt_ = now;
    defaults_.setDate(kLastTipShownAt, now);
}

void OnboardingState::resetTips()
{
    // Members and settings are all reset before the single signal at the end. The welcome, sample
    // and checklist-enabled flags and the launch count keep their values.
    retiredTips_.clear();
    featuresUsed_.clear();
    tipsEnabled_ = true;
    checklistDismissed_ = false;
    lastTipShownAt_.reset();
    defaults_.remove(kRetiredTips);
    defaults_.remove(kFeaturesUsed);
    defaults_.remove(kChecklistDismissed);
    defaults_.remove(kLastTipShownAt);
    defaults_.setValue(kTipsEnabled, true);
    Q_EMIT changed();
}

bool OnboardingState::claimWelcome(bool libraryIsEmpty)
{
    // The per-launch flag is not saved. If the welcome is presented but setWelcomeSeen(true) never
    // follows, it can be claimed again at the next launch.
    if (automated_ || welcomeSeen_ || welcomePresentedThisLaunch_)
        return false;
    if (libraryIsEmpty) {
        welcomePresentedThisLaunch_ = true;
        return true;
    }
    // A library that already has content settles the matter for later launches too: emptying it
    // afterwards does not bring the welcome up.
    setWelcomeSeen(true);
    return false;
}

void OnboardingState::markSampleInstalled()
{
    sampleInstalled_ = true;
    defaults_.setValue(kSampleInstalled, true);
    Q_EMIT changed();
    // These ids must match the catalogue's. Each call emits changed() again if its tip was still
    // open, so listeners can get up to three signals.
    retireTip(QStringLiteral("annotate"));
    retireTip(QStringLiteral("search"));
}

void OnboardingState::enableChecklist()
{
    if (checklistEnabled_)
        return;
    checklistEnabled_ = true;
    defaults_.setValue(kChecklistEnabled, true);
    Q_EMIT changed();
}

// Unlike enableChecklist(), this also lifts an earlier dismissal, and it writes and signals even
// when both flags were already right.
void OnboardingState::showChecklist()
{
    checklistEnabled_ = true;
    checklistDismissed_ = false;
    defaults_.setValue(kChecklistEnabled, true);
    defaults_.remove(kChecklistDismissed);
    Q_EMIT changed();
}

void OnboardingState::countLaunch()
{
    ++launchCount_;
    // A double holds whole numbers exactly up to 2^53, far beyond any launch count. No changed()
    // is emitted here.
    defaults_.setValue(kLaunchCount, double(launchCount_));
}

// MARK: scripted runs

namespace OnboardingQA {

const QHash<QString, QString>& env()
{
    // Taken at the first call; later changes to the environment are not seen.
    static const QHash<QString, QString> snapshot = processEnvironment();
    return snapshot;
}

std::optional<WelcomePath> choice(const QHash<QString, QString>& environment)
{
    const QString value = environment.value(QStringLiteral("QUORVEL_QA_ONBOARDING_CHOICE"));
    if (value == u"blank")
        return WelcomePath::BlankBoard;
    if (value == u"sample")
        return WelcomePath::Sample;
    if (value == u"inbox")
        return WelcomePath::Inbox;
    return std::nullopt;
}

int noteCount(const QHash<QString, QString>& environment)
{
    // Base 10 with an optional sign and nothing else around it.
    const QString text = environment.value(QStringLiteral("QUORVEL_QA_ADD_NOTES"));
    const qsizetype digits = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    // Catches an unset or empty variable and a lone sign, none of which has a digit.
    if (text.size() == digits)
        return 0;
    // Needed because toInt() accepts surrounding white space: " 12" has to give 0 here.
    for (qsizetype i = digits; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return 0;
    }
    bool ok = false;
    // Only a plus is stripped, so "+7" gives 7 and "-3" gives -3; callers can receive a negative
    // count. A number too large for int clears ok and gives 0.
    const int value = (text.startsWith(u'+') ? text.mid(1) : text).toInt(&ok, 10);
    return ok ? value : 0;
}

std::optional<WelcomePath> choice()
{
    return choice(env());
}

int noteCount()
{
    return noteCount(env());
}

} // namespace OnboardingQA

} // namespace quorvel
