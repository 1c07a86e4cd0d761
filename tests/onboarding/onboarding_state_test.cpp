/*
 * Checks the stored first-run state: which tip is offered and when, when the welcome may appear,
 * the checklist flags, and how automated and scripted runs are recognised. The fixture's launch()
 * rebuilds the settings store and the state over one file, so values can be followed from one
 * launch to the next. The rules meet in nextTip, which weighs the board context, the on/off
 * switch, the retired tips and the time of the last one. Recording an event, showing a tip and
 * installing the sample can all add to the retired tips, and resetTips empties them. Tests pass
 * the current time in, so none has to wait.
 */
#include "onboarding/onboarding_checklist.h"
#include "onboarding/onboarding_state.h"
#include "platform/user_defaults.h"
#include "support/test_support.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

// A fixed UTC instant used as the present moment, so that gaps of a day can be tested to the
// millisecond whatever the machine's clock or time zone.
const QDateTime kNoon = QDateTime::fromSecsSinceEpoch(1'760'000'000, Qt::UTC);

// A state over its own settings file, re-created as a later launch would.
class OnboardingStateTest : public ::testing::Test {
protected:
    // The state is dropped first because it was built over the store that the next line replaces.
    // A reference returned by an earlier call is dangling after this one, so use the newest.
    OnboardingState& launch(bool automated = false)
    {
        state.reset();
        defaults = std::make_unique<UserDefaults>(file);
        state = std::make_unique<OnboardingState>(*defaults, automated);
        return *state;
    }

    // Reads the store directly and not through the state. The placeholder list keeps a missing key
    // apart from a stored empty list, which would otherwise compare alike.
    QStringList stored(const char* key) const
    {
        return defaults->readStringList(QString::fromLatin1(key)).value_or(QStringList {QStringLiteral("<absent>")});
    }

    // Order matters here: the file path is built from the folder, and members are destroyed in
    // reverse, so the state goes before the store it was built over and the folder goes last.
    testing::TempFolder folder;
    QString file = folder.file(QStringLiteral("Quorvel.conf"));
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<OnboardingState> state;
};

// The last two parameters are in another order than the fields they fill: sidebar comes before
// blocked here, while TipContext takes blocked first. Swapping them compiles without complaint
// because both are bool.
TipContext context(int elements, int selected, bool sidebar = false, bool blocked = false)
{
    return TipContext {elements, selected, blocked, sidebar};
}

// MARK: stored values

TEST_F(OnboardingStateTest, TheNineKeysReadBackAtTheNextLaunch)
{
    // On an empty file the tips switch is the one flag checked here that starts on.
    OnboardingState& first = launch();
    EXPECT_FALSE(first.welcomeSeen());
    EXPECT_TRUE(first.tipsEnabled());
    EXPECT_TRUE(first.retiredTips().isEmpty());
    EXPECT_FALSE(first.checklistEnabled());
    EXPECT_FALSE(first.lastTipShownAt());
    EXPECT_EQ(first.launchCount(), 0);
    first.setWelcomeSeen(true);
    first.setTipsEnabled(false);
    first.record(OnboardingEvent::SearchOpened);
    first.record(OnboardingEvent::AIOpened);
    first.setChecklistDismissed(true);
    first.enableChecklist();
    first.markSampleInstalled();
    // The extra 250 ms would be lost if the time were stored in whole seconds, and the comparison
    // after the relaunch would fail.
    const QDateTime shown = kNoon.addMSecs(250);
    first.markTipShown(QStringLiteral("metadata"), shown);
    first.countLaunch();
    first.countLaunch();
    // Written out before the next launch opens the same file. From that launch on, the reference
    // named first must not be used.
    defaults->sync();

    OnboardingState& second = launch();
    EXPECT_TRUE(second.welcomeSeen());
    EXPECT_FALSE(second.tipsEnabled());
    EXPECT_EQ(second.featuresUsed(), (QSet<QString> {QStringLiteral("aiOpened"), QStringLiteral("searchOpened")}));
    // Three calls lead to this set: the search event retires search, the sample retires annotate
    // and search, and showing the metadata tip retires metadata. Opening the AI adds a feature but
    // no retired tip.
    EXPECT_EQ(second.retiredTips(), (QSet<QString> {QStringLiteral("annotate"), QStringLiteral("search"), QStringLiteral("metadata")}));
    EXPECT_TRUE(second.checklistDismissed());
    EXPECT_TRUE(second.checklistEnabled());
    EXPECT_TRUE(second.sampleInstalled());
    EXPECT_EQ(second.lastTipShownAt(), std::optional(shown));
    EXPECT_EQ(second.launchCount(), 2);
    EXPECT_FALSE(second.welcomePresentedThisLaunch());
    // The sets are stored sorted.
    EXPECT_EQ(stored("onboarding.featuresUsed"), (QStringList {QStringLiteral("aiOpened"), QStringLiteral("searchOpened")}));
    EXPECT_EQ(stored("onboarding.retiredTips"),
              (QStringList {QStringLiteral("annotate"), QStringLiteral("metadata"), QStringLiteral("search")}));
}

TEST_F(OnboardingStateTest, TipsAreOnWhenTheStoredValueIsAbsentOrNotABoolean)
{
    struct Case {
        const char* name;
        std::optional<QJsonValue> stored;
        bool enabled;
    };
    // A real boolean false is the one stored value in this table that turns tips off. The text
    // "false", the number 0 and a list holding false are of the wrong type and fall back to the
    // default, which is on.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"text", QJsonValue(QStringLiteral("false")), true},
        {"number", QJsonValue(0), true},
        {"list", QJsonValue(QJsonArray {false}), true},
        {"false", QJsonValue(false), false},
        {"true", QJsonValue(true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            UserDefaults writer(file);
            // Clears what the previous case stored, so the cases do not depend on their order.
            writer.remove(QStringLiteral("onboarding.tipsEnabled"));
            if (c.stored)
                writer.setValue(QStringLiteral("onboarding.tipsEnabled"), *c.stored);
            // The writer is synced and leaves its scope before launch() reads the file, so the
            // state sees a finished write.
            writer.sync();
        }
        EXPECT_EQ(launch().tipsEnabled(), c.enabled);
    }
}

TEST_F(OnboardingStateTest, HandWrittenIniTextReadsAsAbsent)
{
    // A value another program wrote as bare INI text is not a typed value.
    {
        // The inner scope ends the life of this QSettings object, which writes its changes to
        // disk, before the state opens the file.
        QSettings raw(file, QSettings::IniFormat);
        raw.setValue(QStringLiteral("onboarding.welcomeSeen"), QStringLiteral("true"));
        raw.setValue(QStringLiteral("onboarding.retiredTips"), QStringLiteral("metadata"));
        raw.setValue(QStringLiteral("onboarding.launchCount"), QStringLiteral("7"));
    }
    OnboardingState& state = launch();
    // Each value reads as its default, false, empty and 0, and not as true, "metadata" or 7.
    EXPECT_FALSE(state.welcomeSeen());
    EXPECT_TRUE(state.retiredTips().isEmpty());
    EXPECT_EQ(state.launchCount(), 0);
}

TEST_F(OnboardingStateTest, TurningTipsOffSurvivesARestartThroughTheIniFile)
{
    launch().setTipsEnabled(false);
    defaults->sync();
    // Both objects are gone, state first, before the raw file is inspected, so the check sees what
    // a later process would find.
    state.reset();
    defaults.reset();
    // The value is held as the text of a JSON list with one element. This keeps a boolean false
    // distinct from the bare word, which the store does not accept as a typed value.
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("onboarding.tipsEnabled")).toString(), QStringLiteral("[false]"));
    OnboardingState& later = launch();
    EXPECT_FALSE(later.tipsEnabled());
    // One selected element would bring up the metadata tip if tips were on, so the empty result
    // comes from the switch.
    EXPECT_EQ(later.nextTip(context(1, 1), kNoon), std::nullopt);
}

// MARK: automated runs

TEST(OnboardingAutomatedRun, FlagsAndVariables)
{
    struct Case {
        const char* name;
        QHash<QString, QString> environment;
        QStringList arguments;
        bool automated;
    };
    const QString empty;
    // A flag has to equal a whole argument, so "--layout-lab=1" does not count.
    // QUORVEL_FORCE_ONBOARDING is decisive: with it set the run is not automated, whatever flag or
    // other variable is present, QUORVEL_SKIP_ONBOARDING included.
    const Case cases[] = {
        {"plain", {}, {QStringLiteral("quorvel")}, false},
        {"font lab", {}, {QStringLiteral("quorvel"), QStringLiteral("--font-lab"), QStringLiteral("x.ttf")}, true},
        {"layout lab", {}, {QStringLiteral("--layout-lab")}, true},
        {"mcp test app", {}, {QStringLiteral("--mcp-test-app")}, true},
        {"flag only as a whole argument", {}, {QStringLiteral("--layout-lab=1")}, false},
        {"QA workspace", {{QStringLiteral("QUORVEL_MCP_QA_WORKSPACE"), QStringLiteral("/tmp/w")}}, {}, true},
        {"test configuration", {{QStringLiteral("XCTestConfigurationFilePath"), empty}}, {}, true},
        {"skip", {{QStringLiteral("QUORVEL_SKIP_ONBOARDING"), empty}}, {}, true},
        {"force wins over a flag", {{QStringLiteral("QUORVEL_FORCE_ONBOARDING"), empty}}, {QStringLiteral("--layout-lab")}, false},
        {"force wins over a variable",
         {{QStringLiteral("QUORVEL_FORCE_ONBOARDING"), empty}, {QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("x")}}, {}, false},
        {"force with skip",
         {{QStringLiteral("QUORVEL_FORCE_ONBOARDING"), QStringLiteral("1")}, {QStringLiteral("QUORVEL_SKIP_ONBOARDING"), QStringLiteral("1")}},
         {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnboardingState::isAutomatedRun(c.environment, c.arguments), c.automated) << c.name;
}

TEST_F(OnboardingStateTest, AnAutomatedRunRecordsOffersAndClaimsNothingButStillStoresTheRest)
{
    OnboardingState& state = launch(true);
    // Events are dropped before they reach memory or the store, so a scripted session leaves no
    // trace of feature use.
    state.record(OnboardingEvent::SearchOpened);
    EXPECT_TRUE(state.featuresUsed().isEmpty());
    EXPECT_FALSE(defaults->contains(QStringLiteral("onboarding.featuresUsed")));
    EXPECT_EQ(state.nextTip(context(1, 1), kNoon), std::nullopt);
    EXPECT_FALSE(state.claimWelcome(true));
    // In an ordinary launch this call would mark the welcome as seen. Here the key stays absent,
    // so a later launch by a person is unaffected.
    EXPECT_FALSE(state.claimWelcome(false));
    EXPECT_FALSE(defaults->contains(QStringLiteral("onboarding.welcomeSeen")));
    // Direct changes are still stored in an automated run. Inbox and metadata are retired by name
    // here, and the sample adds annotate and search.
    state.retireTip(QStringLiteral("inbox"));
    state.markTipShown(QStringLiteral("metadata"), kNoon);
    state.markSampleInstalled();
    state.enableChecklist();
    EXPECT_EQ(stored("onboarding.retiredTips"),
              (QStringList {QStringLiteral("annotate"), QStringLiteral("inbox"), QStringLiteral("metadata"), QStringLiteral("search")}));
    EXPECT_TRUE(state.checklistEnabled());
    state.resetTips();
    EXPECT_TRUE(state.retiredTips().isEmpty());
}

// MARK: scripted runs

TEST(OnboardingQATest, ChoiceAndNoteCountParsing)
{
    // Values are matched exactly, so a capital letter or a leading space gives no choice at all.
    const auto choice = [](const char* value) {
        return OnboardingQA::choice({{QStringLiteral("QUORVEL_QA_ONBOARDING_CHOICE"), QString::fromLatin1(value)}});
    };
    EXPECT_EQ(choice("blank"), WelcomePath::BlankBoard);
    EXPECT_EQ(choice("sample"), WelcomePath::Sample);
    EXPECT_EQ(choice("inbox"), WelcomePath::Inbox);
    EXPECT_EQ(choice("Blank"), std::nullopt);
    EXPECT_EQ(choice(" sample"), std::nullopt);
    EXPECT_EQ(OnboardingQA::choice({}), std::nullopt);

    struct Case {
        const char* value;
        int count;
    };
    // The whole text must be one optional sign followed by decimal digits. Spaces, a second sign,
    // hex and exponent forms all give 0, and so does 99999999999, which does not fit a 32-bit int
    // and is not clamped. A negative number is passed through, so -2 stays -2.
    const Case cases[] = {{"3", 3},   {"+3", 3}, {"-2", -2}, {"3 ", 0},  {" 3", 0},         {"", 0},
                          {"+", 0},   {"-", 0},  {"++3", 0}, {"+-3", 0}, {"99999999999", 0}, {"0x10", 0},
                          {"12", 12}, {"1e2", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(OnboardingQA::noteCount({{QStringLiteral("QUORVEL_QA_ADD_NOTES"), QString::fromLatin1(c.value)}}), c.count)
            << '"' << c.value << '"';
    EXPECT_EQ(OnboardingQA::noteCount({}), 0);
}

// MARK: recording

TEST_F(OnboardingStateTest, RecordingWritesOnceAndRetiresItsTip)
{
    OnboardingState& state = launch();
    int changes = 0;
    QObject::connect(&state, &OnboardingState::changed, [&] { ++changes; });
    // One event changes both the features and the retired tips, yet the changed signal is expected
    // once.
    state.record(OnboardingEvent::MetadataOpened);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stored("onboarding.retiredTips"), QStringList {QStringLiteral("metadata")});
    // A repeat writes nothing: removing the key shows whether it was written.
    defaults->remove(QStringLiteral("onboarding.featuresUsed"));
    defaults->remove(QStringLiteral("onboarding.retiredTips"));
    state.record(OnboardingEvent::MetadataOpened);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(defaults->contains(QStringLiteral("onboarding.featuresUsed")));
    EXPECT_FALSE(defaults->contains(QStringLiteral("onboarding.retiredTips")));
    // Events that retire no tip store only the feature.
    state.record(OnboardingEvent::ElementAdded);
    // The first feature is back although its key was removed above. The state writes its whole set
    // from memory, and removing the key behind its back did not touch that.
    EXPECT_EQ(stored("onboarding.featuresUsed"), (QStringList {QStringLiteral("elementAdded"), QStringLiteral("metadataOpened")}));
    EXPECT_FALSE(defaults->contains(QStringLiteral("onboarding.retiredTips")));
    // After a reset the next occurrence is recorded and retires again.
    state.resetTips();
    // The reset emptied the set in memory too, so this counts as a first occurrence again.
    state.record(OnboardingEvent::MetadataOpened);
    EXPECT_EQ(stored("onboarding.retiredTips"), QStringList {QStringLiteral("metadata")});
}

TEST(OnboardingEventTest, RawValuesRoundTrip)
{
    // Listed in the order of allOnboardingEvents(), since the loop pairs the two by index. These
    // are also the strings kept in the settings file, so renaming one would orphan the use already
    // stored under it.
    const QStringList raw {QStringLiteral("elementAdded"),      QStringLiteral("noteAdded"),    QStringLiteral("imageAdded"),
                           QStringLiteral("elementSelected"),   QStringLiteral("annotationCreated"), QStringLiteral("searchOpened"),
                           QStringLiteral("inboxOpened"),       QStringLiteral("aiOpened"),     QStringLiteral("metadataOpened")};
    // Stops the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(allOnboardingEvents().size(), raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(toString(allOnboardingEvents()[i]), raw[i]);
        EXPECT_EQ(onboardingEventFromString(raw[i]), allOnboardingEvents()[i]);
    }
    // Lookup is case-sensitive: "aiopened" is not "aiOpened".
    for (const char* other : {"", "ElementAdded", "zoom", "aiopened"})
        EXPECT_EQ(onboardingEventFromString(QString::fromLatin1(other)), std::nullopt) << other;
}

// MARK: choosing tips

TEST_F(OnboardingStateTest, CatalogueOrderAndEligibility)
{
    const QList<TipDefinition>& tips = TipCatalog::all();
    // Ends the test if the catalogue has another size, before the fixed indexes below are used.
    ASSERT_EQ(tips.size(), 4);
    EXPECT_EQ(tips[0].id, QStringLiteral("metadata"));
    EXPECT_EQ(tips[1].id, QStringLiteral("annotate"));
    EXPECT_EQ(tips[2].id, QStringLiteral("search"));
    EXPECT_EQ(tips[3].id, QStringLiteral("inbox"));
    EXPECT_EQ(tips[0].title, QStringLiteral("Everything gets metadata"));
    EXPECT_EQ(tips[1].body, QStringLiteral("Press A, then click an element to leave a note that moves with it."));
    EXPECT_EQ(tips[2].body, QStringLiteral("Ctrl+F searches this board. Try “warm red” or color:#D8C7AE."));
    EXPECT_EQ(tips[3].body, QStringLiteral("Drop links, images and text on the tray icon to collect them in the Waiting Room."));

    OnboardingState& state = launch();
    struct Case {
        const char* name;
        TipContext context;
        QStringList retired;
        std::optional<QString> tip;
    };
    // Annotate is offered at two elements but not at one. Inbox needs the sidebar and more than
    // three elements: four with the sidebar gives it, while three with it and four without it give
    // nothing. The blocked case has a selection and four elements, so blocking alone explains the
    // empty result.
    const Case cases[] = {
        {"one element selected", context(1, 1), {}, QStringLiteral("metadata")},
        {"two, none selected", context(2, 0), {}, QStringLiteral("annotate")},
        {"one, none selected", context(1, 0), {}, std::nullopt},
        {"four, sidebar hidden, annotate retired", context(4, 0), {QStringLiteral("annotate")}, QStringLiteral("search")},
        {"three without annotate and search", context(3, 0, true), {QStringLiteral("annotate"), QStringLiteral("search")}, std::nullopt},
        {"four with the sidebar", context(4, 0, true), {QStringLiteral("annotate"), QStringLiteral("search")}, QStringLiteral("inbox")},
        {"four without the sidebar", context(4, 0, false), {QStringLiteral("annotate"), QStringLiteral("search")}, std::nullopt},
        {"blocked", context(4, 1, true, true), {}, std::nullopt},
        {"empty board", context(0, 0, true), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Clears the retired tips of the previous case, so each case starts from the full
        // catalogue.
        state.resetTips();
        for (const QString& id : c.retired)
            state.retireTip(id);
        // Asking does not mark the tip as shown. That is why the cases can share one moment
        // without the day's pause getting in the way.
        const std::optional<TipDefinition> tip = state.nextTip(c.context, kNoon);
        EXPECT_EQ(tip ? std::optional(tip->id) : std::nullopt, c.tip) << c.name;
    }
}

TEST_F(OnboardingStateTest, ADayPassesBetweenTips)
{
    OnboardingState& state = launch();
    const TipContext two = context(2, 0);
    // Showing a tip also retires it. That does not affect the table, since two elements without a
    // selection call for annotate and not for metadata.
    state.markTipShown(QStringLiteral("metadata"), kNoon);
    struct Case {
        const char* name;
        qint64 msecsAfter;
        bool offered;
    };
    // The limit is inclusive: 86,400,000 ms after the last tip the next is offered, one
    // millisecond earlier it is not. A moment before the last tip gives a negative gap and is
    // refused too.
    const Case cases[] = {
        {"at once", 0, false},
        {"86,399 s", 86'399'000, false},
        {"86,399.999 s", 86'399'999, false},
        {"86,400 s", 86'400'000, true},
        {"a week", 7 * 86'400'000LL, true},
        {"a last time in the future", -5'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state.nextTip(two, kNoon.addMSecs(c.msecsAfter)).has_value(), c.offered) << c.name;
    // A last time in the future waits until a day after it.
    state.markTipShown(QStringLiteral("inbox"), kNoon.addSecs(3600));
    EXPECT_FALSE(state.nextTip(two, kNoon.addSecs(86'400)));
    EXPECT_TRUE(state.nextTip(two, kNoon.addSecs(3600 + 86'400)));
    // Ten days later the waiting time is long over, so the switch alone holds the tip back.
    state.setTipsEnabled(false);
    EXPECT_FALSE(state.nextTip(two, kNoon.addSecs(10 * 86'400)));
}

TEST_F(OnboardingStateTest, ResettingTipsForgetsUseAndRetirementButNotTheWelcome)
{
    OnboardingState& state = launch();
    state.setWelcomeSeen(true);
    state.enableChecklist();
    state.setChecklistDismissed(true);
    state.markSampleInstalled();
    state.record(OnboardingEvent::NoteAdded);
    state.markTipShown(QStringLiteral("metadata"), kNoon);
    // Switched off first, so that finding tips on after the reset proves the reset did it.
    state.setTipsEnabled(false);
    state.countLaunch();
    state.resetTips();
    EXPECT_TRUE(state.tipsEnabled());
    EXPECT_TRUE(state.retiredTips().isEmpty());
    EXPECT_TRUE(state.featuresUsed().isEmpty());
    EXPECT_FALSE(state.checklistDismissed());
    EXPECT_FALSE(state.lastTipShownAt());
    // These keys are removed and not stored as empty or false, so the next launch finds the same
    // situation as on a first run.
    for (const char* key : {"onboarding.retiredTips", "onboarding.featuresUsed", "onboarding.checklistDismissed", "onboarding.lastTipShownAt"})
        EXPECT_FALSE(defaults->contains(QString::fromLatin1(key))) << key;
    // The switch is treated differently: it is written as true instead of being removed.
    EXPECT_EQ(defaults->boolean(QStringLiteral("onboarding.tipsEnabled")), true);
    // These four survive. The sample stays marked as installed even though the retirements it
    // caused are forgotten, so annotate and search can be offered again.
    EXPECT_TRUE(state.welcomeSeen());
    EXPECT_TRUE(state.checklistEnabled());
    EXPECT_TRUE(state.sampleInstalled());
    EXPECT_EQ(state.launchCount(), 1);
    // Metadata was shown at this very moment before the reset. It can be offered again at once
    // because its retirement and the last time are both gone, and asking twice gives the same tip.
    ASSERT_TRUE(state.nextTip(context(1, 1), kNoon));
    EXPECT_EQ(state.nextTip(context(1, 1), kNoon)->id, QStringLiteral("metadata"));
}

// MARK: the welcome and the sample

TEST_F(OnboardingStateTest, TheWelcomeIsClaimedOncePerLaunchUntilSeen)
{
    OnboardingState& first = launch();
    // The argument is true when the library has no content yet. A successful claim is remembered
    // for this launch and does not mark the welcome as seen; that takes setWelcomeSeen.
    EXPECT_TRUE(first.claimWelcome(true));
    EXPECT_TRUE(first.welcomePresentedThisLaunch());
    EXPECT_FALSE(first.claimWelcome(true)); // a second window of the same launch
    EXPECT_FALSE(first.welcomeSeen());
    OnboardingState& second = launch();
    EXPECT_TRUE(second.claimWelcome(true)); // never dismissed: offered again
    second.setWelcomeSeen(true);
    EXPECT_FALSE(launch().claimWelcome(true));
}

TEST_F(OnboardingStateTest, ALibraryWithContentNeverGetsTheWelcome)
{
    OnboardingState& state = launch();
    // A refused claim has an effect of its own here: with content present the welcome is stored as
    // seen, so the later claim fails even with true.
    EXPECT_FALSE(state.claimWelcome(false));
    EXPECT_TRUE(state.welcomeSeen());
    EXPECT_EQ(defaults->boolean(QStringLiteral("onboarding.welcomeSeen")), true);
    EXPECT_FALSE(state.claimWelcome(true));
}

TEST_F(OnboardingStateTest, TheSampleRetiresAnnotateAndSearch)
{
    OnboardingState& state = launch();
    state.markSampleInstalled();
    EXPECT_EQ(defaults->boolean(QStringLiteral("onboarding.sampleInstalled")), true);
    EXPECT_EQ(stored("onboarding.retiredTips"), (QStringList {QStringLiteral("annotate"), QStringLiteral("search")}));
    // Nothing is left to offer: annotate and search are retired, no element is selected for
    // metadata, and inbox needs the sidebar.
    EXPECT_EQ(state.nextTip(context(5, 0, false), kNoon), std::nullopt);
}

TEST_F(OnboardingStateTest, ChecklistFlags)
{
    OnboardingState& state = launch();
    state.enableChecklist();
    state.setChecklistDismissed(true);
    // Undoes the dismissal by removing its key, and leaves the checklist enabled.
    state.showChecklist();
    EXPECT_TRUE(state.checklistEnabled());
    EXPECT_FALSE(state.checklistDismissed());
    EXPECT_FALSE(defaults->contains(QStringLiteral("onboarding.checklistDismissed")));
    // Four features go in and two are counted, so the result is not simply the size of the set.
    EXPECT_EQ(OnboardingChecklist::completed({QStringLiteral("noteAdded"), QStringLiteral("elementAdded"),
                                              QStringLiteral("metadataOpened"), QStringLiteral("aiOpened")}),
              2);
}

} // namespace
} // namespace quorvel
