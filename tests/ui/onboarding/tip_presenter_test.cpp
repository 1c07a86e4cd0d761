/*
 * Tests the tips at three levels: when one appears and goes, where its bubble and arrow belong,
 * and how they look on real widgets. Time comes from a manual clock, so the delays, retries and
 * timeouts are checked to a hundredth of a second without waiting. A test hands the presenter a
 * function that describes the window, then advances the clock; the presenter calls that function
 * when a check is due and either shows a tip, tries again later or gives up. Shown tips are
 * recorded in the onboarding state, which limits what may appear next, so a test that needs a
 * second tip must reset that state or use a new one.
 */
#include "ui/onboarding/tip_host.h"
#include "ui/onboarding/tip_presenter.h"

#include "support/input_driver.h"
#include "support/pixel_contrast.h"
#include "support/test_support.h"
#include "ui/controls/quorvel_style.h"

#include "ui/controls/immediate_button.h"
#include "onboarding/onboarding_state.h"
#include "platform/user_defaults.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// Runs the presenter without widgets: whether a tip's control is on screen is answered by a plain
// bool. Members are built in declaration order, so the defaults, the clock and the state exist
// before the presenter that uses them, and outlive it on the way down.
class TipTest : public ::testing::Test {
protected:
    TipTest()
        : state(defaults, false)
        , presenter(state, [this](TipAnchor) { return anchorOnScreen; }, clock)
    {
    }

    // The returned function keeps its own copy of the context but reports through the fixture, so
    // each question from the presenter raises the count and leaves its time. That is how the tests
    // tell one check from a series of retries.
    std::function<TipContext()> contextOf(TipContext context)
    {
        return [this, context] {
            ++asked;
            askedAt.append(clock->monotonicSeconds());
            return context;
        };
    }

    TempFolder folder;
    UserDefaults defaults {folder.file(QStringLiteral("Quorvel.conf"))};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    OnboardingState state;
    // Read through the fixture at each question, so a test can flip it while a check is still
    // pending.
    bool anchorOnScreen = true;
    TipPresenter presenter;
    int asked = 0;
    QList<double> askedAt;
};

// The first context makes the metadata tip eligible; the second keeps the presenter asking again.
const TipContext kOneSelected {1, 1, false, true};
const TipContext kBusy {3, 1, true, true};

TEST_F(TipTest, WaitsNineTenthsOfASecondThenShowsTheFirstEligibleTip)
{
    presenter.evaluate(contextOf(kOneSelected));
    // 0.89 s must bring no question at all, and 0.01 s more brings exactly one: the context is
    // read when the delay ends, not when evaluate is called.
    clock->advance(0.89);
    EXPECT_EQ(asked, 0);
    clock->advance(0.01);
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(presenter.current());
    EXPECT_EQ(presenter.current()->id, QStringLiteral("metadata"));
    // Being shown is enough to retire a tip; nobody has dismissed it yet. The recorded time is the
    // start of the cooldown tested at the end.
    EXPECT_TRUE(state.retiredTips().contains(QStringLiteral("metadata")));
    EXPECT_EQ(state.lastTipShownAt(), std::optional(clock->now()));
    // A shown tip is never replaced.
    presenter.evaluate(contextOf({2, 0, false, true}));
    // The second evaluate must not restart the hiding timer either: 5 + 8.99 s is 13.99 s after
    // the tip appeared, and the last 0.01 s makes the full 14.
    clock->advance(5);
    EXPECT_EQ(presenter.current()->id, QStringLiteral("metadata"));
    // Hidden by its timer 14 s after it appeared.
    clock->advance(8.99);
    EXPECT_TRUE(presenter.current());
    clock->advance(0.01);
    EXPECT_FALSE(presenter.current());
    // The day's cooldown holds the next one back.
    presenter.evaluate(contextOf({2, 0, false, true}));
    // One second is longer than the 0.9 s delay, so a tip held back only by the delay would have
    // appeared by now.
    clock->advance(1);
    EXPECT_FALSE(presenter.current());
}

TEST_F(TipTest, ABusyWindowIsAskedTenTimesUntilFourteenPointFourSeconds)
{
    // Times are measured from here, so the test does not depend on where the manual clock starts.
    const double start = clock->monotonicSeconds();
    presenter.evaluate(contextOf(kBusy));
    // The questions fall at 0.9 s, 2.4 s and so on up to 0.9 + 1.5 * 9 = 14.4 s. Advancing to 30 s
    // leaves ample room for an eleventh, which must not come.
    clock->advance(30);
    ASSERT_EQ(asked, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(askedAt[i] - start, 0.9 + 1.5 * i, 1e-9);
    EXPECT_FALSE(presenter.checking());
    EXPECT_FALSE(presenter.current());
    // Giving up costs no tip: it stays available for a later evaluation.
    EXPECT_TRUE(state.retiredTips().isEmpty());
}

TEST_F(TipTest, NoEligibleTipEndsTheCheckWithoutRetrying)
{
    presenter.evaluate(contextOf({1, 0, false, false}));
    // Unlike a busy window, one with nothing to show is asked once; 20 s would cover the whole
    // series of retries.
    clock->advance(20);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(presenter.current());
}

TEST_F(TipTest, ATipWhoseControlIsOffScreenIsNeitherShownNorRetired)
{
    anchorOnScreen = false;
    presenter.evaluate(contextOf(kOneSelected));
    // Covers the checks at 0.9 s and 2.4 s, both of which find the control off screen.
    clock->advance(3);
    EXPECT_FALSE(presenter.current());
    EXPECT_TRUE(state.retiredTips().isEmpty());
    EXPECT_FALSE(state.lastTipShownAt());
    // It waits as for a busy window, and shows once the control is there.
    anchorOnScreen = true;
    // The next retry is due at 3.9 s and the clock now reaches 4.5 s, so the tip comes from the
    // evaluation already running, with no new call to evaluate.
    clock->advance(1.5);
    ASSERT_TRUE(presenter.current());
    EXPECT_EQ(presenter.current()->id, QStringLiteral("metadata"));
}

TEST_F(TipTest, DismissAndTurnOff)
{
    presenter.evaluate(contextOf(kOneSelected));
    clock->advance(0.9);
    ASSERT_TRUE(presenter.current());
    presenter.dismiss();
    EXPECT_FALSE(presenter.current());
    // Dismissing must also cancel the 14 s hiding timer; one left behind could fire while a later
    // tip is up.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    // Without the reset the metadata tip would still be retired and the day's cooldown running, so
    // the next evaluation would show nothing.
    state.resetTips();
    presenter.evaluate(contextOf(kOneSelected));
    clock->advance(0.9);
    ASSERT_TRUE(presenter.current());
    presenter.turnOffTips();
    EXPECT_FALSE(presenter.current());
    EXPECT_FALSE(state.tipsEnabled());
    EXPECT_EQ(defaults.boolean(QStringLiteral("onboarding.tipsEnabled")), false);
}

// MARK: placement

TEST(TipPlacementTest, BelowInTheUpperHalfClampedAndPointingAtTheAnchor)
{
    struct Case {
        const char* name;
        QRectF anchor;
        QSizeF area;
        bool below;
        double bubbleCentre;
    };
    // The bubble is 250 wide and keeps 12 from the sides, so its centre stays between 125 + 12 =
    // 137 and the width minus 137, which is 863 for 1000. In the 200 wide window the right limit,
    // 200 - 137 = 63, lies below the left one and wins.
    const Case cases[] = {
        {"upper middle", QRectF(480, 100, 40, 30), QSizeF(1000, 700), true, 500},
        {"lower half", QRectF(480, 600, 40, 30), QSizeF(1000, 700), false, 500},
        {"near the left edge", QRectF(10, 100, 20, 20), QSizeF(1000, 700), true, 137},
        {"near the right edge", QRectF(970, 600, 20, 20), QSizeF(1000, 700), false, 863},
        {"narrow window", QRectF(100, 50, 20, 20), QSizeF(200, 400), true, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TipPlacement placement = TipPlacement::make(c.anchor, c.area, 80);
        EXPECT_EQ(placement.below, c.below);
        EXPECT_DOUBLE_EQ(placement.bubble.center().x(), c.bubbleCentre);
        EXPECT_EQ(placement.bubble.width(), 250);
        // Only the bubble is clamped. Near the left edge its centre moves to 137 while the arrow
        // stays on the anchor's centre at 20.
        EXPECT_DOUBLE_EQ(placement.arrow.center().x(), c.anchor.center().x());
        if (c.below) {
            // QRectF::bottom() is top + height, without the minus one of QRect, so edges can be
            // compared directly: the first case gives 100 + 30 + 12 = 142.
            EXPECT_DOUBLE_EQ(placement.bubble.top(), c.anchor.bottom() + 12);
            EXPECT_DOUBLE_EQ(placement.arrow.bottom(), placement.bubble.top());
        } else {
            EXPECT_DOUBLE_EQ(placement.bubble.bottom(), c.anchor.top() - 12);
            EXPECT_DOUBLE_EQ(placement.arrow.top(), placement.bubble.bottom());
        }
    }
}

// Adds a real window with a control low on its left side, where the bubble has to go above and be
// pushed inwards. The widgets belong to this class and so are destroyed before the presenter in
// the base class.
class TipHostTest : public TipTest {
protected:
    void SetUp() override
    {
        content = std::make_unique<QWidget>();
        content->resize(1000, 700);
        anchor = new QWidget(content.get());
        anchor->setGeometry(20, 600, 30, 24);
        host = new TipHost(presenter, content.get());
        host->setAnchor(TipAnchor::Metadata, [this] { return anchor; });
        content->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(content.get()));
    }

    std::unique_ptr<QWidget> content;
    QWidget* anchor = nullptr;
    TipHost* host = nullptr;
    InputDriver input;
};

TEST_F(TipHostTest, TheBubbleSitsAboveALowAnchorAndGotItRetiresIt)
{
    // With reduced motion the bubble only fades: it stands where it goes.
    const ScopedEnvironment reduce("QUORVEL_REDUCE_MOTION", QStringLiteral("1"));
    presenter.evaluate(contextOf(kOneSelected));
    clock->advance(0.9);
    ASSERT_TRUE(presenter.current());
    // Lets posted layout and show events run before any geometry is read.
    QApplication::processEvents();
    TipBubble* bubble = host->bubble();
    ASSERT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->findChild<QLabel*>(QStringLiteral("tip.title"))->text(), QStringLiteral("Everything gets metadata"));
    EXPECT_EQ(bubble->accessibleName(), QStringLiteral("Tip: Everything gets metadata"));
    EXPECT_EQ(TipBubble::announcement(*presenter.current()),
              QStringLiteral("Tip: Everything gets metadata. Colors, text in images and source are extracted automatically. "
                             "Press Ctrl+I for details."));
    // Above the anchor, pushed off the left edge, the arrow still on the anchor.
    EXPECT_EQ(bubble->x(), 137 - 125);
    // QRect::bottom() is one less than the true lower edge, hence the + 1. The bubble ends at 588,
    // which is 12 above the anchor's top.
    EXPECT_EQ(bubble->geometry().bottom() + 1, 600 - 12);
    EXPECT_FALSE(host->arrow()->pointingUp());
    EXPECT_EQ(host->arrow()->x(), 35 - 6); // 12 wide, centred on the anchor's centre
    EXPECT_TRUE(content->rect().contains(bubble->geometry()));
    // The wrapped body fits inside the bubble.
    const QLabel* body = bubble->findChild<QLabel*>(QStringLiteral("tip.body"));
    // A wrapped label needs more height the narrower it is, so the height is checked against the
    // width it really got.
    EXPECT_GE(body->height(), body->heightForWidth(body->width()));

    ImmediateButton* gotIt = bubble->findChild<ImmediateButton*>(QStringLiteral("tip.dismiss"));
    ASSERT_TRUE(gotIt);
    EXPECT_EQ(gotIt->text(), QStringLiteral("Got it"));
    // Worked out before the press, because the press hides the bubble and the release still needs
    // the same spot.
    const QPointF at = gotIt->mapTo(content.get(), QPointF(gotIt->rect().center()));
    input.nextGesture();
    input.press(content.get(), at);
    // The tip goes on the press; the release then arrives where the bubble no longer is and must
    // change nothing.
    EXPECT_FALSE(presenter.current());
    EXPECT_FALSE(bubble->isVisible());
    input.release(content.get(), at);
    EXPECT_TRUE(state.retiredTips().contains(QStringLiteral("metadata")));
}

// The sidebar's dark chrome, which the tip's arrow often points into.
class DarkSidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QuorvelStyle::chromeGradient(QRectF(rect())));
    }
};

TEST_F(TipTest, TheArrowShowsOnTheDarkSidebarPointingEitherWay)
{
    const ScopedEnvironment reduce("QUORVEL_REDUCE_MOTION", QStringLiteral("1"));
    struct Case {
        const char* name;
        QRect anchor;
        bool up;
    };
    // In a window 700 high the first anchor is near the top, so the bubble goes below and the
    // arrow points up; the second is the reverse.
    const Case cases[] = {{"below a high anchor", QRect(60, 40, 30, 24), true},
                          {"above a low anchor", QRect(60, 600, 30, 24), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DarkSidebar content;
        content.resize(280, 700);
        auto* anchor = new QWidget(&content);
        anchor->setGeometry(c.anchor);
        // Each case shows the same tip. With shared state the first showing would retire it and
        // start the cooldown, so the second case would never see an arrow.
        UserDefaults caseDefaults {folder.file(QStringLiteral("%1.conf").arg(c.up))};
        OnboardingState caseState(caseDefaults, false);
        TipPresenter casePresenter(caseState, [](TipAnchor) { return true; }, clock);
        // Declared after the content widget and so destroyed before it, while the widget it was
        // given still exists.
        TipHost host(casePresenter, &content);
        host.setAnchor(TipAnchor::Metadata, [anchor] { return anchor; });
        content.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
        casePresenter.evaluate(contextOf(kOneSelected));
        clock->advance(0.9);
        ASSERT_TRUE(casePresenter.current());
        QApplication::processEvents();
        TipArrow* arrow = host.arrow();
        ASSERT_TRUE(arrow->isVisible());
        EXPECT_EQ(arrow->pointingUp(), c.up);
        // Between the bubble and the anchor the arrow stands on the sidebar
        // alone: its edge must stand out from it.
        const QImage shot = content.grab().toImage();
        const QRect area = arrow->geometry();
        // The ground is sampled one pixel left of the arrow at its middle height, because the
        // sidebar is a gradient and has no single colour to compare with.
        const QColor ground = shot.pixelColor(area.left() - 1, area.center().y());
        EXPECT_GE(strongestContrast(shot, area, ground), 60) << "ground " << ground.name().toStdString();
        if (const QString shots = qEnvironmentVariable("QUORVEL_SHOT_DIR"); !shots.isEmpty()) {
            // Only when a folder is named in the environment: saves the arrow with 40 pixels
            // around it, eight times enlarged. The added 640 is 8 * 80 for the two margins, so the
            // proportions stay true.
            QDir().mkpath(shots);
            shot.copy(area.adjusted(-40, -40, 40, 40)).scaled(area.width() * 8 + 640, area.height() * 8 + 640)
                .save(QDir(shots).filePath(QStringLiteral("tip-arrow-%1.png").arg(c.up ? "up" : "down")));
        }
    }
}

} // namespace
} // namespace quorvel::testing
