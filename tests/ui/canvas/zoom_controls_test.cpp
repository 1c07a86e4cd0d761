/*
 * Drives the zoom controls as a user would, with pointer input sent to a small window that holds
 * them. The actions are replaced by functions that append their name to a list, so a test can tell
 * which button acted, when and how often. Other tests read the percent text, the tooltips and the
 * size hint directly, and one checks the area that the panel claims from the canvas. The tooltip
 * controller is shared by the process, so the test that gives it a manual clock has to put the
 * system clock back.
 */
#include "ui/canvas/canvas_zoom_controls.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_tooltip_controller.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/canvas/canvas_control_hit_region.h"

#include "support/input_driver.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

TEST(ZoomLabel, RoundsHalvesAwayFromZero)
{
    // 0.125 is exact in binary, so it gives exactly 12.5 and shows the rule: 13, where rounding
    // halves to even would give 12. In the same way 0.005 gives 1 and not 0, while 0.0949 is 9.49
    // and goes down to 9.
    const struct {
        double zoom;
        const char* text;
    } cases[] = {
        { 1, "100%" }, { 0.02, "2%" }, { 4, "400%" }, { 0.666, "67%" }, { 0.095, "10%" }, { 0.0949, "9%" },
        { 1.005, "100%" }, // 100.49999… in double precision
        { 0.125, "13%" }, { 0.005, "1%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanvasZoomControls::percentText(c.zoom), QString::fromLatin1(c.text)) << c.zoom;
}

class ZoomControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(500, 200);
        controls = new CanvasZoomControls(window.get());
        controls->move(20, 20);
        // The window has no layout, so the controls must be given their size by hand.
        controls->resize(controls->sizeHint());
        CanvasZoomControls::Actions actions;
        actions.zoomOut = [this] { calls.append(QStringLiteral("zoomOut")); };
        actions.zoomIn = [this] { calls.append(QStringLiteral("zoomIn")); };
        actions.actualSize = [this] { calls.append(QStringLiteral("actualSize")); };
        actions.fitAll = [this] { calls.append(QStringLiteral("fitAll")); };
        actions.fitSelection = [this] { calls.append(QStringLiteral("fitSelection")); };
        controls->setActions(actions);
        ASSERT_TRUE(showActive(window.get()));
    }

    // The input driver takes window positions, while labelRect() is in the button's own
    // coordinates.
    QPointF centreOf(ImmediateButton* button) const
    {
        return button->mapTo(window.get(), button->labelRect().center());
    }

    QStringList calls;
    InputDriver input;
    std::unique_ptr<QWidget> window;
    // Owned by the window, its parent, and destroyed with it.
    CanvasZoomControls* controls;
};

TEST_F(ZoomControlsTest, EachButtonActsOnThePress)
{
    // Without a selection the last button is disabled, and its press would record nothing.
    controls->setHasSelection(true);
    const QList<std::pair<ImmediateButton*, QString>> buttons {
        { controls->zoomOutButton(), QStringLiteral("zoomOut") },
        { controls->zoomInButton(), QStringLiteral("zoomIn") },
        { controls->actualSizeButton(), QStringLiteral("actualSize") },
        { controls->fitAllButton(), QStringLiteral("fitAll") },
        { controls->fitSelectionButton(), QStringLiteral("fitSelection") },
    };
    for (const auto& [button, name] : buttons) {
        calls.clear();
        input.nextGesture();
        input.press(window.get(), centreOf(button));
        EXPECT_EQ(calls, QStringList { name }); // before any release
        input.release(window.get(), centreOf(button));
        // Still a single entry: the release must not run the action again.
        EXPECT_EQ(calls, QStringList { name });
    }
}

TEST_F(ZoomControlsTest, FitSelectionIsDimmedWithoutASelectionYetKeepsItsTooltip)
{
    // With a manual clock the tooltip delay passes at once, so the test neither waits nor depends
    // on the machine's speed.
    auto clock = std::make_shared<ManualClock>();
    QuorvelTooltipController::shared().setClock(clock);
    ImmediateButton* fit = controls->fitSelectionButton();
    EXPECT_FALSE(fit->isEnabled());
    input.click(window.get(), centreOf(fit));
    EXPECT_TRUE(calls.isEmpty());

    // The click left the pointer on the button. It moves away first, so that coming back counts as
    // entering it.
    input.move(window.get(), QPointF(400, 150));
    input.move(window.get(), centreOf(fit));
    clock->advance(QuorvelTooltipController::kColdDelay);
    QApplication::processEvents();
    EXPECT_TRUE(QuorvelTooltipController::shared().isVisible());
    EXPECT_EQ(QuorvelTooltipController::shared().shownContent(),
        QuorvelTooltipContent(QStringLiteral(u"Fit selection (⇧⌘2)")));
    // The tooltip is dismissed while its window still exists, and before the clock is replaced.
    QuorvelTooltipController::shared().cancel();
    QuorvelTooltipController::shared().setClock(Clock::system());
}

TEST_F(ZoomControlsTest, TooltipsCarryTheMenuShortcuts)
{
    // Expects a tooltip modifier among the button's children, and uses it without a check.
    auto content = [](QWidget* w) { return w->findChild<QuorvelTooltipModifier*>()->content(); };
    EXPECT_EQ(content(controls->zoomOutButton()).keys, (QStringList { "Ctrl", "-" }));
    EXPECT_EQ(content(controls->zoomInButton()).keys, (QStringList { "Ctrl", "+" }));
    EXPECT_EQ(content(controls->actualSizeButton()).title, QStringLiteral("Actual size"));
    EXPECT_EQ(content(controls->actualSizeButton()).keys, (QStringList { "Ctrl", "0" }));
    EXPECT_EQ(content(controls->fitAllButton()).keys, (QStringList { "Ctrl", "Shift", "1" }));
}

TEST_F(ZoomControlsTest, KeepsItsWidthBetween9And100Percent)
{
    // The text grows from one digit to three, and an unchanged hint shows that the room for three
    // is reserved from the start.
    controls->setZoom(0.09);
    const int narrow = controls->sizeHint().width();
    controls->setZoom(1);
    EXPECT_EQ(controls->sizeHint().width(), narrow);
    EXPECT_EQ(controls->percentLabel()->text(), QStringLiteral("100%"));
}

TEST_F(ZoomControlsTest, PanelRegistersAsTheCanvasZoomControl)
{
    CanvasControlRegions regions;
    new CanvasControlHitRegion(controls->panel(), &regions, CanvasControl::zoom());
    InputEvent press;
    press.window = window.get();
    // Two points inside the panel's corner. The second position, (5, 5), is outside, because the
    // controls start at (20, 20) in the window.
    press.windowPosition = controls->panel()->mapTo(window.get(), QPointF(2, 2));
    EXPECT_TRUE(regions.contains(press));
    press.windowPosition = QPointF(5, 5);
    EXPECT_FALSE(regions.contains(press));
}

} // namespace
} // namespace quorvel::testing
