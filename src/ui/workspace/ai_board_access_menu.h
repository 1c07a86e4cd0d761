#pragma once

#include "ui/workspace/workspace_sidebar.h"
#include "workspace/board_info.h"

namespace quorvel {

class AIChangeCenter;
class QuorvelMCPAppCoordinator;

// The "AI Access" submenu of a board's context menu: read and write, read
// only or hidden (the current one checked), and "Keep AI Draft" for a board
// an AI tool made. Built again each time the menu opens.
class AIBoardAccessMenu {
public:
    AIBoardAccessMenu() = delete;

    static SidebarMenuEntry entry(const BoardInfo& board, QuorvelMCPAppCoordinator& mcp, AIChangeCenter& center);
};

} // namespace quorvel
