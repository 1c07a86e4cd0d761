/*
 * Checks how a list of entries becomes a QMenu and when and where that menu opens. The entries are
 * first built into a menu directly and their actions inspected and triggered. The remaining tests
 * go through show(), which opens the menu on a later turn of the event loop, so they handle events
 * until a visible menu turns up among the application's top-level widgets. Since menus are found
 * that way, one left open would be mistaken for the next test's, and the fixture closes them all
 * after each test.
 */
#include "ui/controls/immediate_anchored_button.h"
#include "ui/controls/immediate_menu_presenter.h"

#include "support/input_driver.h"
#include "support/test_support.h"

#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {
namespace {

// Returns the first visible menu, or null if there is none. Menus that are hidden but not yet
// deleted are passed over.
QMenu* openMenu()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// Each round closes one menu and searches again, because closing may change the list of top-level
// widgets.
void closeMenus()
{
    while (QMenu* menu = openMenu())
        menu->close();
    QApplication::processEvents();
}

TEST(ImmediateMenu, EntryKinds)
{
    int chosen = 0;
    std::unique_ptr<QMenu> menu(ImmediateMenuPresenter::build({
        ImmediateMenuEntry::heading(QStringLiteral("Sort by")),
        ImmediateMenuEntry::choice(QStringLiteral("Name"), true, [&] { chosen = 1; }),
        ImmediateMenuEntry::choice(QStringLiteral("Date"), false, [&] { chosen = 2; }),
        ImmediateMenuEntry::separator(),
        ImmediateMenuEntry::action(QStringLiteral("Rename"), QStringLiteral("pencil"), [&] { chosen = 3; }),
        ImmediateMenuEntry::action(QStringLiteral("Mystery"), QStringLiteral("no.such.symbol"), [&] { chosen = 4; }),
    }));
    const auto items = menu->actions();
    // Headings and separators become actions too, so the indexes below match the order of the
    // entries.
    ASSERT_EQ(items.size(), 6);
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_TRUE(items[1]->isCheckable() && items[1]->isChecked());
    EXPECT_TRUE(items[2]->isCheckable() && !items[2]->isChecked());
    EXPECT_TRUE(items[3]->isSeparator());
    EXPECT_FALSE(items[4]->icon().isNull());
    EXPECT_FALSE(items[4]->isCheckable());
    EXPECT_TRUE(items[5]->icon().isNull()); // unknown symbol: title only
    // Shortcuts are held to be empty on all the items, the heading and the separator included.
    for (QAction* item : items)
        EXPECT_TRUE(item->shortcut().isEmpty());
    items[2]->trigger();
    EXPECT_EQ(chosen, 2);
    items[4]->trigger();
    EXPECT_EQ(chosen, 3);
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(300, 200);
        anchor = new QWidget(window.get());
        anchor->setGeometry(20, 30, 40, 20);
        ASSERT_TRUE(showActive(window.get()));
    }
    void TearDown() override { closeMenus(); }

    std::unique_ptr<QWidget> window;
    QWidget* anchor;
};

TEST_F(MenuTest, ShownOnTheNextTurnUnderTheAnchor)
{
    ImmediateMenuPresenter::show({ ImmediateMenuEntry::choice(QStringLiteral("One"), false, [] {}) }, anchor);
    EXPECT_EQ(openMenu(), nullptr); // not yet: after the press is handled
    ASSERT_TRUE(processEventsUntil([] { return openMenu() != nullptr; }));
    // The menu's corner is the anchor's lower left one: the anchor is 20 high, so (0, 20) inside
    // it, or (20, 50) in the window.
    EXPECT_EQ(openMenu()->geometry().topLeft(), anchor->mapToGlobal(QPoint(0, anchor->height())));
}

TEST_F(MenuTest, AnchoredButtonDropsItsMenuBelowItsLabelOnThePress)
{
    auto* button = new ImmediateAnchoredButton(window.get());
    button->setStyle(QuorvelIconButtonStyle {});
    button->setSymbol(QStringLiteral("ellipsis"));
    button->setGeometry(100, 40, 32, 32);
    button->show();
    int chosen = 0;
    button->setAction([&](QWidget* anchor) {
        ImmediateMenuPresenter::show({ ImmediateMenuEntry::choice(QStringLiteral("Pick"), false, [&] { ++chosen; }) },
            anchor);
    });
    InputDriver input;
    // Only a press is sent, so the menu cannot be waiting for the release.
    input.press(window.get(), button->mapTo(window.get(), button->labelRect().center()));
    ASSERT_TRUE(processEventsUntil([] { return openMenu() != nullptr; }));
    const QRect label = button->labelRect().toAlignedRect();
    // QRect::bottomLeft() is the last row inside the rectangle: with top 0 and height 32 it gives
    // 31. Adding 1 reaches the first row below the label.
    EXPECT_EQ(openMenu()->geometry().topLeft(), button->mapToGlobal(label.bottomLeft() + QPoint(0, 1)));
    openMenu()->actions().first()->trigger();
    EXPECT_EQ(chosen, 1);
}

TEST_F(MenuTest, EmptyListStillOpensAMenu)
{
    ImmediateMenuPresenter::show({}, anchor);
    EXPECT_TRUE(processEventsUntil([] { return openMenu() != nullptr; }));
}

TEST_F(MenuTest, NothingWithoutAnAnchorOrWhenTheAnchorLeftItsWindow)
{
    // Without an anchor there is no place to open, and the call must simply do nothing.
    ImmediateMenuPresenter::show({ ImmediateMenuEntry::heading(QStringLiteral("x")) }, nullptr);
    ImmediateMenuPresenter::show({ ImmediateMenuEntry::heading(QStringLiteral("y")) }, anchor);
    // Without its parent the anchor no longer belongs to the window, so the test has to delete it
    // itself further down.
    anchor->setParent(nullptr); // out of the window before the next turn
    // There is nothing to wait for when no menu should come, so several turns are run to give a
    // wrong one time to show.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(openMenu(), nullptr);
    delete anchor;

    auto* second = new QWidget(window.get());
    second->setGeometry(0, 0, 10, 10);
    second->show();
    ImmediateMenuPresenter::show({ ImmediateMenuEntry::heading(QStringLiteral("z")) }, second);
    // The request is still pending when its anchor dies, so the later turn must notice this and
    // not use the old pointer.
    delete second;
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(openMenu(), nullptr);
}

} // namespace
} // namespace quorvel::testing
