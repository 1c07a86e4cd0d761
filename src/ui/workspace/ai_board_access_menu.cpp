/*
 * Builds the submenu from the board's state at the moment of the call, so a later access change
 * shows only in a menu built anew. The actions run later, when an entry is chosen, and therefore
 * carry the board's id and weak pointers.
 */
#include "ui/workspace/ai_board_access_menu.h"

#include "ai/changes/ai_change_center.h"
#include "ai/quorvel_mcp_app_coordinator.h"

#include <QPointer>

namespace quorvel {

SidebarMenuEntry AIBoardAccessMenu::entry(const BoardInfo& board, QuorvelMCPAppCoordinator& mcp, AIChangeCenter& center)
{
    SidebarMenuEntry menu;
    menu.kind = SidebarMenuEntry::Kind::Submenu;
    menu.title = QStringLiteral("AI Access");
    const BoardAIAccess current = mcp.access(board.id);
    // These turn null when their object is destroyed, so an entry chosen after that does nothing.
    const QPointer<QuorvelMCPAppCoordinator> coordinator(&mcp);
    const QPointer<AIChangeCenter> changes(&center);
    const std::pair<BoardAIAccess, QString> choices[] = {
        {BoardAIAccess::ReadWrite, QStringLiteral("Read and write")},
        {BoardAIAccess::ReadOnly, QStringLiteral("Read only")},
        {BoardAIAccess::Hidden, QStringLiteral("Hidden")},
    };
    for (const auto& [access, title] : choices) {
        SidebarMenuEntry item;
        item.title = title;
        item.symbol = access == current ? QStringLiteral("checkmark") : QString();
        // The id is copied because `board` is only borrowed for this call and may be gone when the
        // action runs.
        item.run = [coordinator, id = board.id, access] {
            if (coordinator)
                coordinator->setBoardAccess(id, access);
        };
        menu.children.append(item);
    }
    // The separator comes only with the draft entry, so the menu never ends in a bare divider.
    if (center.draftBoards().contains(board.id)) {
        SidebarMenuEntry divider;
        divider.kind = SidebarMenuEntry::Kind::Separator;
        menu.children.append(divider);
        SidebarMenuEntry keep;
        keep.title = QStringLiteral("Keep AI Draft");
        keep.run = [changes, id = board.id] {
            if (changes)
                changes->userEdited(id);
        };
        menu.children.append(keep);
    }
    return menu;
}

} // namespace quorvel
