/*
 * Checks the keyboard shortcut list from two sides: the catalog of key and action texts, and the
 * window that shows a list of the same length. The first test opens a real workspace window and
 * reads the key texts from its menu actions, so a command rebound in the menus but not in the
 * catalog, the tips or the checklist hint fails here. The second test needs no workspace: it shows
 * the view alone, finds its labels by object name and measures size, scrolling and column
 * alignment. Both count on 25 rows, so adding or removing a shortcut means changing both.
 */
#include "ui/onboarding/shortcuts_view.h"

#include "../app/app_test_support.h"
#include "onboarding_shots.h"

#include "onboarding/onboarding_event.h"
#include "onboarding/onboarding_checklist.h"

#include <QAction>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The key text of a command as the window's menu really binds it.
QString bound(MenuBarController& menus, ActionId id)
{
    // A missing action and one without a shortcut both give an empty string. For a row made of one
    // command that still fails below, because the row loop also demands non-empty keys; comparing
    // an empty text with an empty text would otherwise pass.
    QAction* action = menus.action(id);
    return action && !action->shortcut().isEmpty() ? action->shortcut().toString(QKeySequence::NativeText) : QString();
}

TEST(ShortcutsViewTest, TwentyFiveRowsInFiveSectionsWithTheMenusRealKeys)
{
    WindowFixture fixture;
    RecordingShell shell;
    WorkspaceWindow& window = fixture.makeWindow(QUuid::createUuid(), &shell);
    MenuBarController& menus = *window.menus();
    using A = ActionId;
    const QString slash = QStringLiteral(" / ");
    // Sections and rows are compared by index, so their order here is part of what is tested. Rows
    // written as literals, such as Space + drag or J / K / L, are not looked up in the menus; a
    // change to those keys has to be made here by hand.
    const QList<QPair<QString, QList<QPair<QString, QString>>>> expected {
        {QStringLiteral("Boards"),
         {{bound(menus, A::NewBoard), QStringLiteral("New board")},
          {bound(menus, A::NewProject), QStringLiteral("New project")},
          {bound(menus, A::OpenBoard), QStringLiteral("Open a board file")},
          {bound(menus, A::QuickCapture), QStringLiteral("Quick Capture")},
          {bound(menus, A::OpenWaitingRoom), QStringLiteral("Open Waiting Room")}}},
        {QStringLiteral("Canvas"),
         {{QStringLiteral("A"), QStringLiteral("Annotate an element")},
          {QStringLiteral("Space + drag"), QStringLiteral("Pan the canvas")},
          {bound(menus, A::SelectAll), QStringLiteral("Select all")},
          {bound(menus, A::Duplicate), QStringLiteral("Duplicate")},
          {QStringLiteral("Backspace"), QStringLiteral("Delete selection")},
          {bound(menus, A::Undo) + slash + bound(menus, A::Redo), QStringLiteral("Undo / redo")},
          {bound(menus, A::ToggleMetadata), QStringLiteral("Show or hide metadata")}}},
        {QStringLiteral("View"),
         {{QStringLiteral("Ctrl+Plus / Ctrl+Minus"), QStringLiteral("Zoom in / out")},
          {bound(menus, A::ActualSize), QStringLiteral("Actual size")},
          {bound(menus, A::FitAllContent), QStringLiteral("Fit all content")},
          {bound(menus, A::FitSelection), QStringLiteral("Fit selection")}}},
        {QStringLiteral("Search"),
         {{bound(menus, A::FindReferences), QStringLiteral("Search references in this board")},
          {bound(menus, A::FindInProject), QStringLiteral("Search the project")},
          {bound(menus, A::FindRelated), QStringLiteral("Find related to selection")},
          {bound(menus, A::FindBoard), QStringLiteral("Find a board in the sidebar")}}},
        {QStringLiteral("Video (one selected)"),
         {{QStringLiteral("Space"), QStringLiteral("Play or pause")},
          {QStringLiteral("Left / Right"), QStringLiteral("Seek 5 seconds")},
          {QStringLiteral("J / K / L"), QStringLiteral("Back 10 s / pause / forward 10 s")},
          {QStringLiteral("M"), QStringLiteral("Mute")},
          {QStringLiteral("Ctrl+Alt+C"), QStringLiteral("Capture the current frame")}}},
    };
    // Every menu key is a Linux key name.
    EXPECT_EQ(bound(menus, A::NewBoard), QStringLiteral("Ctrl+N"));
    // The two literal keys tie the comparison to fixed texts. The rest only proves that catalog
    // and menus agree, which would also hold if both spelled their keys another way.
    EXPECT_EQ(bound(menus, A::QuickCapture), QStringLiteral("Ctrl+Alt+I"));

    const QList<ShortcutCatalog::Section>& sections = ShortcutCatalog::sections();
    // Must stop the test on a mismatch, since the loop uses the same index for both lists and a
    // sixth section would read past the end of the expected ones.
    ASSERT_EQ(sections.size(), 5);
    int rows = 0;
    for (qsizetype s = 0; s < sections.size(); ++s) {
        SCOPED_TRACE(sections[s].title.toStdString());
        EXPECT_EQ(sections[s].title, expected[s].first);
        ASSERT_EQ(sections[s].rows.size(), expected[s].second.size());
        // A fresh set for each section: the same key may serve two sections, but within one a
        // repeat collapses in the set. Five rows with one shared key would leave a set of 4.
        QSet<QString> keys;
        for (qsizetype r = 0; r < sections[s].rows.size(); ++r) {
            EXPECT_EQ(sections[s].rows[r].keys, expected[s].second[r].first);
            EXPECT_FALSE(sections[s].rows[r].keys.isEmpty());
            EXPECT_EQ(sections[s].rows[r].action, expected[s].second[r].second);
            keys.insert(sections[s].rows[r].keys);
            ++rows;
        }
        EXPECT_EQ(keys.size(), sections[s].rows.size()); // no two rows share keys
    }
    // 5 + 7 + 4 + 4 + 5 rows, in section order.
    EXPECT_EQ(rows, 25);

    // The tips, the checklist and the sample name the keys the menus bind.
    const QString metadataTip = TipCatalog::find(QStringLiteral("metadata"))->body;
    EXPECT_TRUE(metadataTip.contains(QStringLiteral("Press ") + bound(menus, A::ToggleMetadata) + QStringLiteral(" for details.")));
    EXPECT_TRUE(TipCatalog::find(QStringLiteral("search"))->body.startsWith(bound(menus, A::FindReferences) + QStringLiteral(" searches this board.")));
    // The hint is found by position, as the fourth item, so reordering the checklist fails here
    // too.
    EXPECT_EQ(OnboardingChecklist::items()[3].hint, QStringLiteral("Press ") + bound(menus, A::FindReferences) + QStringLiteral(". Try a color word."));
}

TEST(ShortcutsViewTest, AFixedScrollingWindowOnPaper)
{
    ShortcutsView view;
    view.show();
    // Sizes, label positions and the scroll bar's visibility are only settled once the window is
    // really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.size(), QSize(420, 520));
    saveShot(&view, "shortcuts");
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Keyboard Shortcuts"));
    EXPECT_EQ(view.objectName(), QStringLiteral("shortcuts.window"));
    const QList<QLabel*> keys = view.findChildren<QLabel*>(QStringLiteral("shortcuts.keys"));
    const QList<QLabel*> actions = view.findChildren<QLabel*>(QStringLiteral("shortcuts.action"));
    // Both counts are asserted because the loop below reads the two lists with one index.
    ASSERT_EQ(keys.size(), 25);
    ASSERT_EQ(actions.size(), 25);
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("shortcuts.scroll"));
    ASSERT_TRUE(scroll);
    // The list is taller than the window: it scrolls, the window does not grow.
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    const QWidget* list = scroll->widget();
    // QRect::right() is left + width - 1, so a key label that ends 24 pixels before the list's
    // edge has right() equal to width - 24 - 1; in a list 400 wide that is 375. The left edge
    // needs no such correction.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Keys flush right, actions flush left.
        EXPECT_EQ(keys[i]->geometry().right(), list->width() - 24 - 1);
        EXPECT_EQ(actions[i]->geometry().left(), 24);
    }
}

} // namespace
} // namespace quorvel::testing
