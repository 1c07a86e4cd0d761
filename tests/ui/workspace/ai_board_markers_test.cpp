// The sidebar's AI marks of a board and its "AI Access" menu.
#include "ui/ai_coordinator_fixture.h"
#include "ui/workspace/ai_board_access_menu.h"
#include "ui/workspace/ai_board_markers.h"

#include <QApplication>
#include <QLabel>

namespace quorvel::testing {
namespace {

// Checks the AI mark widget of a board and the access menu against one coordinator, draft store
// and workspace from the shared fixture. The tests change a board's access or draft state through
// the coordinator, the store or a menu entry's run(), then read the result from the widget or from
// a menu. The menu entries are built from the state at the moment of the call, so they are asked
// for again after a change. A marker widget is made once and has to follow later changes by
// itself.
class BoardMarkers : public AICoordinatorFixture {
protected:
    // The draft goes straight into the store, past the center, so the reload afterwards is what
    // lets the center pick it up.
    void makeDraft(const BoardInfo& board)
    {
        AIDraftBoard draft;
        draft.boardID = board.id;
        draft.client = QStringLiteral("Claude");
        center->store()->save(draft);
        center->reload();
    }
    // Gives a list and not a single title, so that no checked choice, or two at once, fails the
    // comparison as well.
    QStringList checked(const BoardInfo& board)
    {
        QStringList titles;
        for (const SidebarMenuEntry& item : AIBoardAccessMenu::entry(board, *coordinator, *center).children) {
            if (item.symbol == QStringLiteral("checkmark"))
                titles.append(item.title);
        }
        return titles;
    }
};

TEST_F(BoardMarkers, MarksFollowTheBoardsAccessAndDraftState)
{
    QWidget host;
    // The host is the Qt parent and owns the widget; the raw pointer holds until the host goes at
    // the end of the test.
    auto* markers = new AIBoardMarkers(boardA, coordinator.get(), center.get(), &host);
    host.show();
    EXPECT_TRUE(markers->isHidden()) << "read and write, not a draft: no mark at all";

    // The last row returns to read and write after two restricted levels, so the mark has to go
    // away again and not just appear.
    const struct {
        BoardAIAccess access;
        std::optional<QString> symbol;
        QString text;
    } cases[] = {
        {BoardAIAccess::Hidden, QStringLiteral("eye.slash"), QStringLiteral("Hidden from AI tools")},
        {BoardAIAccess::ReadOnly, QStringLiteral("lock.fill"), QStringLiteral("Read only for AI tools")},
        {BoardAIAccess::ReadWrite, std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        coordinator->setBoardAccess(boardA.id, c.access);
        EXPECT_EQ(markers->shownSymbol(), c.symbol);
        if (c.symbol) {
            EXPECT_EQ(markers->accessLabel()->accessibleName(), c.text);
        }
        EXPECT_EQ(markers->isHidden(), !c.symbol.has_value());
    }

    makeDraft(boardA);
    // Draft state and restricted access are independent, so both labels have to show side by side.
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::Hidden);
    EXPECT_FALSE(markers->isHidden());
    EXPECT_FALSE(markers->draftLabel()->isHidden());
    EXPECT_EQ(markers->draftLabel()->text(), QStringLiteral("AI draft"));
    EXPECT_FALSE(markers->accessLabel()->isHidden());
    host.resize(200, 30);
    markers->adjustSize();
    saveTestShot(host.grab().toImage(), QStringLiteral("review/sidebar_markers.png"));
}

TEST_F(BoardMarkers, TheAccessMenuChecksOneChoiceAndEveryChoiceStartsANewGeneration)
{
    const BoardInfo inbox = *workspaceStore->inbox();
    for (const BoardInfo& board : {boardA, inbox}) {
        EXPECT_EQ(checked(board), QStringList{QStringLiteral("Read and write")});
        const QList<SidebarMenuEntry> items = AIBoardAccessMenu::entry(board, *coordinator, *center).children;
        ASSERT_EQ(items.size(), 3) << "no draft, no Keep";
        // Positions in the menu. The 1 comes twice: choosing the level that is already set must
        // start a new generation too, with the check staying where it is.
        for (int i : {2, 1, 1, 0}) {
            const QUuid generation = coordinator->generation();
            AIBoardAccessMenu::entry(board, *coordinator, *center).children.at(i).run();
            EXPECT_NE(coordinator->generation(), generation);
            EXPECT_EQ(checked(board), QStringList{items.at(i).title});
        }
    }
    EXPECT_EQ(AIBoardAccessMenu::entry(boardA, *coordinator, *center).title, QStringLiteral("AI Access"));
}

TEST_F(BoardMarkers, KeepAIDraftMakesTheBoardTheUsers)
{
    makeDraft(boardB);
    QWidget host;
    auto* markers = new AIBoardMarkers(boardB, coordinator.get(), center.get(), &host);
    host.show();
    EXPECT_TRUE(markers->showsDraft());
    const QList<SidebarMenuEntry> items = AIBoardAccessMenu::entry(boardB, *coordinator, *center).children;
    // Three access choices, the separator at 3 and Keep at 4; the last two are there while the
    // board is a draft.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items.at(3).kind, SidebarMenuEntry::Kind::Separator);
    EXPECT_EQ(items.at(4).title, QStringLiteral("Keep AI Draft"));
    items.at(4).run();
    EXPECT_FALSE(markers->showsDraft());
    EXPECT_TRUE(markers->isHidden());
    EXPECT_EQ(AIBoardAccessMenu::entry(boardB, *coordinator, *center).children.size(), 3);
}

TEST_F(BoardMarkers, PausingNeverWidensABoardsAccess)
{
    // Pausing takes read and write down to read only and leaves the tighter levels alone. Raising
    // Hidden to read only would show AI tools a board they were kept from. The flag is the return
    // value: whether the access changed.
    const struct {
        BoardAIAccess before, after;
        bool changed;
    } cases[] = {
        {BoardAIAccess::ReadWrite, BoardAIAccess::ReadOnly, true},
        {BoardAIAccess::ReadOnly, BoardAIAccess::ReadOnly, false},
        {BoardAIAccess::Hidden, BoardAIAccess::Hidden, false},
    };
    for (const auto& c : cases) {
        coordinator->setBoardAccess(boardA.id, c.before);
        EXPECT_EQ(coordinator->pauseBoardChanges(boardA.id), c.changed);
        EXPECT_EQ(coordinator->access(boardA.id), c.after);
    }
}

} // namespace
} // namespace quorvel::testing
