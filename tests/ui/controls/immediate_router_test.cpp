/*
 * Drives synthetic clicks and key presses at immediate buttons in a shown window, then checks how
 * often the action ran, whether the press still reached a widget, and what the shared pointer
 * router recorded. The fixture's buttons all report to one action counter, while a log keeps the
 * raw left-button events so that a test can hand them back to the router and ask how they were
 * treated. Router and input monitor are shared by the whole process, so what one test leaves in
 * them is there for the next.
 */
#include "ui/controls/immediate_anchored_button.h"
#include "ui/controls/immediate_button.h"
#include "ui/controls/immediate_pointer_router.h"
#include "ui/controls/input_monitor.h"

#include "support/input_driver.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// Every raw event, seen before anything can consume it.
class EventLog : public QObject {
public:
    EventLog()
    {
        InputMonitor::shared().add(InputMonitor::kObserverPriority, this, [this](const InputEvent& e) {
            if (e.isLeftDown() || e.isLeftUp())
                events.append(e);
            return false;
        });
    }
    QList<InputEvent> events;
};

// Presses that reach a widget itself.
class PressCounter : public QObject {
public:
    // Qt drops a destroyed filter object by itself, so a counter on the stack may go before the
    // widget it watches.
    explicit PressCounter(QWidget* target) { target->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt reports the second press of a double click as MouseButtonDblClick in place of a
        // press, so counting one type alone would miss it.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            ++presses;
        // False passes the event on to the target, so counting does not change what is delivered.
        return false;
    }
};

class RouterTest : public ::testing::Test {
protected:
    // The window owns the button, so a test may ignore the returned pointer or delete the button
    // early. Since each button made here raises the same counter, two buttons acting on one click
    // show up as 2.
    ImmediateButton* makeButton(PointerActivationPhase phase, QRect geometry = QRect(50, 50, 120, 40))
    {
        auto* button = new ImmediateButton(phase, window.get());
        button->setStyle(QuorvelButtonStyle { QuorvelButtonKind::Secondary, QuorvelButtonSize::Large,
            QuorvelButtonTone::OnLight });
        button->setText(QStringLiteral("Button"));
        button->setGeometry(geometry);
        button->setAction([this] { ++actions; });
        // A child created after its parent was shown stays hidden until it is shown itself.
        button->show();
        return button;
    }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        // A fatal failure in SetUp keeps the test body from running, so no test sends input to a
        // window that is not active.
        ASSERT_TRUE(showActive(window.get()));
    }

    // The driver is given window positions, while the label rectangle is in the button's own
    // coordinates, hence the mapping.
    QPointF labelCentre(ImmediateButton* button) const
    {
        return button->mapTo(window.get(), button->labelRect().center());
    }

    int actions = 0;
    InputDriver input;
    EventLog log;
    // Declared last and so destroyed first: the buttons go while the counter, the driver and the
    // log they may touch still exist.
    std::unique_ptr<QWidget> window;
};

struct ClickRow {
    const char* name;
    PointerActivationPhase phase;
    // Horizontal distance between press and release; unused when keyboard is set.
    double releaseDistance;
    bool keyboard;
    int expectedActions;
};

class RouterClicks : public RouterTest, public ::testing::WithParamInterface<ClickRow> {};

TEST_P(RouterClicks, ActionRunsExactlyOnceOrNotAtAll)
{
    const ClickRow row = GetParam();
    ImmediateButton* button = makeButton(row.phase);
    if (row.keyboard) {
        button->setFocusPolicy(Qt::StrongFocus);
        button->setFocus();
        // No pointer event is involved here, so the action has to come by the button's own path
        // and still run just once in both phases.
        input.key(window.get(), Qt::Key_Space, Qt::NoModifier, true);
        input.key(window.get(), Qt::Key_Space, Qt::NoModifier, false);
    } else {
        const QPointF at = labelCentre(button);
        input.nextGesture();
        input.press(window.get(), at);
        input.release(window.get(), at + QPointF(row.releaseDistance, 0));
    }
    EXPECT_EQ(actions, row.expectedActions);
    // Holds after every row: a routed action still counted for this button could cancel a later,
    // genuine click.
    EXPECT_EQ(ImmediatePointerRouter::shared().pendingButtonActions(button->id()), 0);
}

// For a mouse-up control the limit is exclusive: a release 4.9 away still acts, one at exactly 5
// does not. A mouse-down control has acted before the pointer moves, so the same 5 makes no
// difference to it.
INSTANTIATE_TEST_SUITE_P(Rows, RouterClicks,
    ::testing::Values(ClickRow { "DownInPlace", PointerActivationPhase::MouseDown, 0, false, 1 },
        ClickRow { "DownReleased5Away", PointerActivationPhase::MouseDown, 5, false, 1 },
        ClickRow { "UpInPlace", PointerActivationPhase::MouseUp, 0, false, 1 },
        ClickRow { "UpReleased4point9Away", PointerActivationPhase::MouseUp, 4.9, false, 1 },
        ClickRow { "UpReleased5Away", PointerActivationPhase::MouseUp, 5, false, 0 },
        ClickRow { "DownKeyboard", PointerActivationPhase::MouseDown, 0, true, 1 },
        ClickRow { "UpKeyboard", PointerActivationPhase::MouseUp, 0, true, 1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterTest, MouseDownControlActsOnThePressAndNoWidgetSeesIt)
{
    ImmediateButton* button = makeButton(PointerActivationPhase::MouseDown);
    PressCounter reached(button);
    const QPointF at = labelCentre(button);
    input.press(window.get(), at);
    EXPECT_EQ(actions, 1); // before the release
    input.release(window.get(), at);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(reached.presses, 0);
    // One press and one release. The release ran nothing, yet it must count as handled too, since
    // it belongs to a press that was consumed.
    ASSERT_EQ(log.events.size(), 2);
    EXPECT_TRUE(ImmediatePointerRouter::shared().handledPointer(log.events[0]));
    EXPECT_TRUE(ImmediatePointerRouter::shared().handledPointer(log.events[1]));
}

TEST_F(RouterTest, MouseUpControlLetsThePressThroughButClaimsIt)
{
    ImmediateButton* button = makeButton(PointerActivationPhase::MouseUp);
    PressCounter reached(button);
    const QPointF at = labelCentre(button);
    input.press(window.get(), at);
    EXPECT_EQ(actions, 0);
    // Unlike the mouse-down case, the widget sees this press; the router still marks it as
    // handled, so other observers can tell that a control claimed it.
    EXPECT_EQ(reached.presses, 1);
    ASSERT_EQ(log.events.size(), 1);
    EXPECT_TRUE(ImmediatePointerRouter::shared().handledPointer(log.events[0]));
    EXPECT_TRUE(ImmediatePointerRouter::shared().containsControl(log.events[0]));
    input.release(window.get(), at);
    EXPECT_EQ(actions, 1);
}

// A consumed press never brings the button's own callback, so a count left
// from it must not swallow the user's next click on the button's padding.
TEST_F(RouterTest, ClickOutsideTheLabelAfterARoutedPressStillActs)
{
    ImmediateButton* button = makeButton(PointerActivationPhase::MouseDown);
    input.click(window.get(), labelCentre(button));
    EXPECT_EQ(actions, 1);
    // Six in from the left edge at half height is on the button but beside its label, so the click
    // takes the button's own path. The check below stops the test if a style change ever stretches
    // the label over that point.
    const QPointF padding = button->mapTo(window.get(), QPointF(6, button->height() / 2.0));
    ASSERT_FALSE(button->labelRect().contains(button->mapFrom(window.get(), padding)));
    input.click(window.get(), padding);
    EXPECT_EQ(actions, 2);
    // The second padding click shows that the count stays right afterwards as well: 1 routed, then
    // 2, then 3.
    input.click(window.get(), padding);
    EXPECT_EQ(actions, 3);
}

TEST_F(RouterTest, DisabledControlSwallowsTheClick)
{
    for (const auto phase : { PointerActivationPhase::MouseDown, PointerActivationPhase::MouseUp }) {
        ImmediateButton* button = makeButton(phase);
        button->setEnabled(false);
        // Watches the window under the button, where a press refused by the disabled button could
        // end up. Zero is demanded for mouse-down only, because a mouse-up control lets its press
        // through.
        PressCounter behind(window.get());
        input.click(window.get(), labelCentre(button));
        EXPECT_EQ(actions, 0);
        if (phase == PointerActivationPhase::MouseDown) {
            EXPECT_EQ(behind.presses, 0);
        }
        // Both rounds use the same geometry, so a button left from the first would lie under the
        // second.
        delete button;
    }
}

TEST_F(RouterTest, DoubleClickRunsTheDoubleActionOnTheSecondClickOnly)
{
    for (const auto phase : { PointerActivationPhase::MouseDown, PointerActivationPhase::MouseUp }) {
        actions = 0;
        int doubles = 0;
        ImmediateButton* button = makeButton(phase);
        button->setDoubleAction([&] { ++doubles; });
        const QPointF at = labelCentre(button);
        // Three clicks give three outcomes: the first runs the action, the second the double
        // action, the third the action again, hence 2 and 1.
        input.click(window.get(), at);
        input.click(window.get(), at, true);
        input.click(window.get(), at, true);
        EXPECT_EQ(actions, 2);
        EXPECT_EQ(doubles, 1);
        // Must go before the round ends, as its double action refers to the local counter.
        delete button;
    }
}

TEST_F(RouterTest, ReleaseRunsTheRegionStoredAtReleaseTime)
{
    ImmediateButton* button = makeButton(PointerActivationPhase::MouseUp);
    int replaced = 0;
    const QPointF at = labelCentre(button);
    input.press(window.get(), at);
    // Swapped while the button is held: an action copied at press time would raise the old counter
    // instead of the new one.
    button->region()->setAction([&](QWidget*) { ++replaced; });
    input.release(window.get(), at);
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(replaced, 1);
}

TEST_F(RouterTest, RegionFollowsTheLabelWhenItChanges)
{
    ImmediateButton* button = makeButton(PointerActivationPhase::MouseDown, QRect(50, 50, 200, 40));
    button->setText(QStringLiteral("A much longer label"));
    QApplication::processEvents(); // the repaint
    // The region has whole-number geometry, so the label rectangle is rounded outwards to the
    // smallest integer rectangle that holds it.
    EXPECT_EQ(button->region()->geometry(), button->labelRect().toAlignedRect());
    input.click(window.get(), button->mapTo(window.get(), QPointF(button->labelRect().left() + 2, 20)));
    EXPECT_EQ(actions, 1);
}

TEST_F(RouterTest, OverlappingRegionsRunExactlyOne)
{
    makeButton(PointerActivationPhase::MouseDown, QRect(50, 50, 120, 40));
    makeButton(PointerActivationPhase::MouseDown, QRect(50, 50, 120, 40));
    // The centre of both buttons: 50 + 120 / 2 and 50 + 40 / 2.
    input.click(window.get(), QPointF(110, 70));
    EXPECT_EQ(actions, 1);
}

TEST_F(RouterTest, PressAwayFromControlsIsLeftAlone)
{
    makeButton(PointerActivationPhase::MouseDown);
    PressCounter behind(window.get());
    input.click(window.get(), QPointF(10, 10));
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(behind.presses, 1);
    ASSERT_EQ(log.events.size(), 2);
    EXPECT_FALSE(ImmediatePointerRouter::shared().handledPointer(log.events[0]));
    EXPECT_FALSE(ImmediatePointerRouter::shared().containsControl(log.events[0]));
    EXPECT_FALSE(ImmediatePointerRouter::shared().hasPressedRegion());
}

TEST_F(RouterTest, KeepsThe32NewestRoutedReleases)
{
    ImmediateButton* button = makeButton(PointerActivationPhase::MouseDown);
    QList<quint64> releases;
    for (int i = 0; i < 40; ++i) {
        input.click(window.get(), labelCentre(button));
        releases.append(log.events.last().timestamp);
    }
    EXPECT_EQ(actions, 40);
    // Of 40 releases the oldest 8 are dropped and 32 stay, oldest first. Going past the limit also
    // pushes out releases recorded by earlier tests, which is why the whole list can be compared.
    EXPECT_EQ(ImmediatePointerRouter::shared().routedReleases(), releases.mid(8));
}

TEST_F(RouterTest, RegionsOfDestroyedControlsLeaveTheRegistry)
{
    ImmediateButton* button = makeButton(PointerActivationPhase::MouseDown);
    const QPointF at = labelCentre(button);
    const int before = ImmediatePointerRouter::shared().regionCount();
    delete button;
    input.click(window.get(), at);
    EXPECT_EQ(actions, 0);
    // An upper bound rather than an exact count, so the check still holds if regions of other
    // controls leave as well.
    EXPECT_LE(ImmediatePointerRouter::shared().regionCount(), before - 1);
}

TEST_F(RouterTest, AnchoredButtonHandsItsLabelToTheAction)
{
    auto* button = new ImmediateAnchoredButton(window.get());
    button->setStyle(QuorvelIconButtonStyle {});
    button->setSymbol(QStringLiteral("ellipsis"));
    button->setGeometry(20, 20, 32, 32);
    button->show();
    QList<QWidget*> anchors;
    button->setAction([&](QWidget* anchor) { anchors.append(anchor); });
    // The pointer route and the programmatic one must both pass the same region widget, so that
    // whatever the action anchors lands in one place.
    input.click(window.get(), button->mapTo(window.get(), button->labelRect().center()));
    button->click(); // programmatic activation: the fallback
    ASSERT_EQ(anchors.size(), 2);
    EXPECT_EQ(anchors[0], button->region());
    EXPECT_EQ(anchors[1], button->region());
}

} // namespace
} // namespace quorvel::testing
