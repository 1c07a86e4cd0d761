/*
 * Covers tooltips from text to screen: splitting a title from its shortcut, placing and painting
 * the bubble, and the timing by which the shared controller shows and withdraws it. A control
 * schedules its content under an owner id, the controller waits out a delay on its clock, and a
 * cancel, a new schedule or user input withdraws the tooltip. The controller outlives each test,
 * so the fixture gives it a hand-driven clock and afterwards cancels what is left and puts the
 * system clock back.
 */
#include "ui/controls/quorvel_tooltip_bubble.h"
#include "ui/controls/quorvel_tooltip_content.h"
#include "ui/controls/quorvel_tooltip_controller.h"
#include "ui/controls/quorvel_tooltip_modifier.h"

#include "support/input_driver.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// A shortcut is recognised in parentheses at the very end of the text, which is why the one in the
// middle of a title stays put. The caps come in a fixed order whatever the text says: ⇧⌘2 gives
// Ctrl, Shift, 2. A single letter counts as a key and is put in upper case, while a longer word
// such as beta does not count.
TEST(TooltipContent, ShortcutsInParenthesesBecomeKeyCaps)
{
    const struct {
        const char16_t* text;
        const char16_t* title;
        QStringList keys;
    } cases[] = {
        { u"Fit selection (⇧⌘2)", u"Fit selection", { "Ctrl", "Shift", "2" } },
        { u"Actual size (⌘0)", u"Actual size", { "Ctrl", "0" } },
        { u"Capture frame as image (⌥⌘C)", u"Capture frame as image", { "Ctrl", "Alt", "C" } },
        { u"Close (⎋)", u"Close", { "Esc" } },
        { u"Zoom (⌘+)", u"Zoom", { "Ctrl", "+" } },
        { u"Tool (k)", u"Tool", { "K" } },
        { u"Modifiers only (⇧⌘)", u"Modifiers only", { "Ctrl", "Shift" } },
        { u"Delete (⌘⌫)", u"Delete", { "Ctrl", "Backspace" } },
        // Not shortcuts: shown whole, no caps.
        { u"Open the file (beta)", u"Open the file (beta)", {} },
        { u"Fit (⌘1) selection", u"Fit (⌘1) selection", {} },
        { u"Plain title", u"Plain title", {} },
        { u"Empty ()", u"Empty ()", {} },
    };
    for (const auto& c : cases) {
        const QuorvelTooltipContent content(QString::fromUtf16(c.text));
        EXPECT_EQ(content.title, QString::fromUtf16(c.title)) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(content.keys, c.keys) << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(TooltipContent, SeparateShortcutWins)
{
    const QuorvelTooltipContent content(QStringLiteral(u"Fit selection (⇧⌘2)"), QStringLiteral(u"⌘-"));
    // With a shortcut given separately, the text is not searched at all, so its parentheses stay
    // in the title.
    EXPECT_EQ(content.title, QStringLiteral(u"Fit selection (⇧⌘2)"));
    EXPECT_EQ(content.keys, (QStringList { "Ctrl", "-" }));
    // An empty separate shortcut counts as none.
    EXPECT_EQ(QuorvelTooltipContent(QStringLiteral(u"Undo (⌘Z)"), QString()).keys, (QStringList { "Ctrl", "Z" }));
}

// ⌘ normally becomes Ctrl, but when ⌃ is present too it has taken Ctrl already, so ⌘ turns into
// Super. What follows the modifiers forms one cap however long it is: ⌘⇧ab ends in AB, not in A
// and B.
TEST(TooltipContent, KeyCapsFromShortcutTexts)
{
    const struct {
        const char16_t* shortcut;
        QStringList keys;
    } cases[] = {
        { u"⌘⇧f", { "Ctrl", "Shift", "F" } },
        { u"⇧⌘F", { "Ctrl", "Shift", "F" } },
        { u"⌃⌥⇧⌘", { "Ctrl", "Alt", "Shift", "Super" } },
        { u"Space", { "Space" } },
        { u"k", { "K" } },
        { u"⎋", { "Esc" } },
        { u"⌘⇧ab", { "Ctrl", "Shift", "AB" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuorvelTooltipContent::keysFrom(QString::fromUtf16(c.shortcut)), c.keys)
            << QString::fromUtf16(c.shortcut).toStdString();
}

TEST(TooltipPlacement, AboveTheControlBelowNearTheTopInsetAtTheSides)
{
    const QRectF screen(0, 0, 1000, 800);
    const QSizeF size(100, 30);
    // Centred on the control and 2 above it: x = 500 - 50 = 450, y = 400 - 30 - 2 = 368.
    EXPECT_EQ(QuorvelTooltipController::placement(QRectF(450, 400, 100, 20), size, screen), QPointF(450, 368));
    // Above would start at 10 - 32 = -22, off the screen, so it goes 2 below the control's lower
    // edge: 30 + 2 = 32.
    EXPECT_EQ(QuorvelTooltipController::placement(QRectF(450, 10, 100, 20), size, screen), QPointF(450, 32));
    // Centring would give 10 - 50 = -40; the inset at the side holds it at 4.
    EXPECT_EQ(QuorvelTooltipController::placement(QRectF(0, 400, 20, 20), size, screen), QPointF(4, 368));
    // Centring would give 940; the limit is 1000 - 100 - 4 = 896. By the same formula a bubble
    // 1100 wide gets 1000 - 1100 - 4 = -104, because the right-hand limit has the last word over
    // the left-hand 4.
    EXPECT_EQ(QuorvelTooltipController::placement(QRectF(980, 400, 20, 20), size, screen), QPointF(896, 368));
    // Wider than the screen: the right-hand inset wins.
    EXPECT_EQ(QuorvelTooltipController::placement(QRectF(0, 400, 20, 20), QSizeF(1100, 30), screen).x(), -104);
}

TEST(TooltipBubble, WithoutTranslucencyTheBubbleFillsItsWindowOpaquely)
{
    QuorvelTooltipContent content;
    content.title = QStringLiteral("Add Note");
    content.keys = { QStringLiteral("N") };
    for (const bool translucent : { true, false }) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        QuorvelTooltipBubble bubble(nullptr, translucent);
        bubble.setContent(content);
        EXPECT_EQ(bubble.isTranslucent(), translucent);
        EXPECT_EQ(bubble.testAttribute(Qt::WA_TranslucentBackground), translucent);
        QImage image(bubble.size(), QImage::Format_ARGB32_Premultiplied);
        // The image starts out clear, so a corner pixel is opaque afterwards just when the bubble
        // itself painted it.
        image.fill(Qt::transparent);
        bubble.render(&image);
        // Pictures are written for viewing only when the variable names a directory; the checks do
        // not depend on them.
        if (const QString shots = qEnvironmentVariable("QUORVEL_SHOT_DIR"); !shots.isEmpty())
            image.save(shots + (translucent ? QStringLiteral("/tooltip-translucent.png") : QStringLiteral("/tooltip-opaque.png")));
        // A window without a compositor shows its clear pixels black: the
        // opaque bubble leaves none, corners included.
        const int cornerAlpha = qAlpha(image.pixel(0, 0));
        EXPECT_EQ(cornerAlpha, translucent ? 0 : 255);
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), translucent ? 0 : 255);
    }
}

TEST(TooltipBubble, LongTitlesWrapWithinThreeHundredPoints)
{
    QuorvelTooltipBubble bubble;
    bubble.setContent(QuorvelTooltipContent(QString(QStringLiteral("A rather long tooltip title ")).repeated(6),
        QStringLiteral(u"⇧⌘K")));
    const auto layout = bubble.layout();
    EXPECT_LE(layout.bubble.width(), QuorvelTooltipBubble::kMaxWidth);
    // Taller than two lines, so the title really wrapped and was not merely cut off at the width
    // limit.
    EXPECT_GT(layout.title.height(), QFontMetricsF(QuorvelTooltipBubble::titleFont()).height() * 2);
    // Fatal, because the next check reads the first cap. The three are Ctrl, Shift and K.
    ASSERT_EQ(layout.caps.size(), 3);
    // The caps sit on the first line.
    EXPECT_LT(layout.caps[0].bottom(), layout.title.top() + QFontMetricsF(QuorvelTooltipBubble::titleFont()).height() + 4);
}

class TooltipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shared between fixture and controller, so advancing it here moves the controller's time
        // as well.
        clock = std::make_shared<ManualClock>();
        controller().setClock(clock);
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        a = control(QRect(100, 150, 40, 30));
        b = control(QRect(150, 150, 40, 30));
        ASSERT_TRUE(showActive(window.get()));
    }

    void TearDown() override
    {
        // Cancelled without an owner, which withdraws whatever is shown or waiting. This comes
        // before the clock is changed, so nothing timed on the manual clock is carried over to the
        // system one.
        controller().cancel();
        controller().setClock(Clock::system());
    }

    QWidget* control(QRect geometry)
    {
        auto* w = new QWidget(window.get());
        w->setGeometry(geometry);
        return w;
    }

    static QuorvelTooltipController& controller() { return QuorvelTooltipController::shared(); }

    // Moves the clock by hand and then lets Qt deliver what is queued, so delays are tested
    // exactly and without sleeping.
    void wait(double seconds)
    {
        clock->advance(seconds);
        QApplication::processEvents();
    }

    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<QWidget> window;
    // Both belong to the window and are destroyed with it.
    QWidget* a;
    QWidget* b;
    QUuid ownerA = QUuid::createUuid();
    QUuid ownerB = QUuid::createUuid();
    InputDriver input;
};

TEST_F(TooltipTest, ColdDelayThenWarmDelay)
{
    controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
    // The cold delay is 0.55 s: nothing at 0.54, visible after 0.01 more.
    wait(0.54);
    EXPECT_FALSE(controller().isVisible());
    wait(0.01);
    ASSERT_TRUE(controller().isVisible());
    EXPECT_EQ(controller().shownContent().title, QStringLiteral("A"));

    // Straight on to B while A shows: 0.04 s.
    controller().schedule(ownerB, QuorvelTooltipContent(QStringLiteral("B")), b);
    // Scheduling B takes A down at once, so nothing is visible during the short wait.
    EXPECT_FALSE(controller().isVisible());
    wait(0.04);
    EXPECT_EQ(controller().shownContent().title, QStringLiteral("B"));
    EXPECT_TRUE(controller().isVisible());

    // Within 0.4 s of hiding: still warm; after that: cold again.
    controller().cancel(ownerB);
    // Time counts from the cancel above. At 0.39 the controller is still warm and 0.04 is enough;
    // after 0.41 further down it is cold again.
    wait(0.39);
    controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
    wait(0.04);
    EXPECT_TRUE(controller().isVisible());
    controller().cancel(ownerA);
    wait(0.41);
    controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
    wait(0.04);
    EXPECT_FALSE(controller().isVisible());
    // 0.04 + 0.51 completes the full cold delay of 0.55.
    wait(0.51);
    EXPECT_TRUE(controller().isVisible());
}

TEST_F(TooltipTest, LeavingEarlyShowsNothingAndOnlyTheOwnerCancels)
{
    controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
    controller().cancel(ownerA);
    // Well past the longest delay, so a show that was still pending would have happened by now.
    wait(1);
    EXPECT_FALSE(controller().isVisible());

    controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
    controller().schedule(ownerB, QuorvelTooltipContent(QStringLiteral("B")), b);
    // B's schedule has taken over, so A's id no longer matches and the late cancel must do
    // nothing. Cancelling without comparing owners would lose B's tooltip whenever the pointer
    // moves straight from one control to the next.
    controller().cancel(ownerA); // A's exit arrives after B's entry
    wait(1);
    EXPECT_TRUE(controller().isVisible());
    EXPECT_EQ(controller().shownContent().title, QStringLiteral("B"));
}

TEST_F(TooltipTest, EmptyTitleLeavesTheVisibleTooltipAlone)
{
    controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
    wait(0.55);
    // A schedule with a title would have taken A down at once; an empty one must neither replace
    // the visible tooltip nor hide it.
    controller().schedule(ownerB, QuorvelTooltipContent(QString()), b);
    wait(1);
    EXPECT_TRUE(controller().isVisible());
    EXPECT_EQ(controller().shownContent().title, QStringLiteral("A"));
}

TEST_F(TooltipTest, RemovedOrHiddenControlGetsNoTooltip)
{
    controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
    // Deleted during the delay, so the controller has to notice that its target is gone before it
    // shows anything. The member must not be used after this.
    delete a;
    wait(1);
    EXPECT_FALSE(controller().isVisible());
    controller().schedule(ownerB, QuorvelTooltipContent(QStringLiteral("B")), b);
    // Hides the control through its window; the control itself is never told to hide, so its
    // actual visibility is what counts.
    window->hide();
    wait(1);
    EXPECT_FALSE(controller().isVisible());
}

TEST_F(TooltipTest, ClickKeyAndScrollWithdrawButStillArrive)
{
    struct Arrivals : QObject {
        int presses = 0, keys = 0, wheels = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The comparison yields 0 or 1, which is added to the count.
            presses += e->type() == QEvent::MouseButtonPress;
            keys += e->type() == QEvent::KeyPress;
            wheels += e->type() == QEvent::Wheel;
            // Passes the event on, so the window is still handled normally while being counted.
            return false;
        }
    } arrivals;
    // Key events go to the focused widget, so the window must be able to take focus for the key
    // press to arrive at this filter.
    window->setFocusPolicy(Qt::StrongFocus);
    window->setFocus();
    window->installEventFilter(&arrivals);
    const std::function<void()> actions[] = {
        [&] { input.click(window.get(), QPointF(10, 10)); },
        [&] { input.key(window.get(), Qt::Key_A, Qt::NoModifier, true, false, QStringLiteral("a")); },
        [&] { input.wheel(window.get(), QPointF(10, 10), QPoint(0, 120)); },
        [&] { input.nextGesture(); input.press(window.get(), QPointF(10, 10), Qt::RightButton); input.release(window.get(), QPointF(10, 10), Qt::RightButton); },
    };
    for (const auto& act : actions) {
        // Each action is tried twice, once against a visible tooltip and once against a pending
        // one. No time passes between the second schedule and the action, so the show is surely
        // still waiting.
        controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
        wait(0.55);
        ASSERT_TRUE(controller().isVisible());
        act();
        EXPECT_FALSE(controller().isVisible());
        // A pending show is cancelled too.
        controller().schedule(ownerA, QuorvelTooltipContent(QStringLiteral("A")), a);
        act();
        EXPECT_FALSE(controller().hasPendingShow());
    }
    // Two of the four actions press a button and each runs twice, giving 4; the key and the wheel
    // come to 2 each.
    EXPECT_EQ(arrivals.presses, 4);
    EXPECT_EQ(arrivals.keys, 2);
    EXPECT_EQ(arrivals.wheels, 2);
}

TEST_F(TooltipTest, HoveringAControlShowsItsTooltip)
{
    quorvelHelp(a, QStringLiteral(u"Zoom in"), QStringLiteral(u"⌘+"));
    // Inside the first control, which spans 100 to 139 across and 150 to 179 down.
    input.move(window.get(), QPointF(120, 160));
    wait(0.55);
    ASSERT_TRUE(controller().isVisible());
    EXPECT_EQ(controller().shownContent().keys, (QStringList { "Ctrl", "+" }));
    // Placed above the control, inside the screen.
    const QRect panel = controller().panel()->geometry();
    EXPECT_LE(panel.bottom(), a->mapToGlobal(QPoint(0, 0)).y());
    // The panel must neither take activation nor receive the pointer; otherwise showing it could
    // pull focus from the window or end the very hover that brought it up.
    EXPECT_TRUE(controller().panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(controller().panel()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    // Off the control: the tooltip goes at once, with no delay to wait out.
    input.move(window.get(), QPointF(10, 10));
    EXPECT_FALSE(controller().isVisible());
}

} // namespace
} // namespace quorvel::testing
