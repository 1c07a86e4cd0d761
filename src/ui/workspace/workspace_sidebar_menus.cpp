// The sidebar's menus: the commands of a project or board row, taken from
// the application's action table, and the native menus that show them.
#include "ui/workspace/workspace_sidebar.h"
#include "ui/workspace/ai_board_access_menu.h"

#include "ui/app/quorvel_commands.h"
#include "ui/controls/symbol_icons.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

namespace quorvel {

namespace {

// The menus are drawn in the desktop's own menu colours, not the dark
// sidebar's: symbols take the menu's text colour, a destructive one the red
// that reads on the menu's background (the darker red on a light menu).
QColor destructiveText(const QColor& background)
{
    return background.lightnessF() > 0.5 ? QColor(0xD7, 0x00, 0x15) : QColor(0xFF, 0x45, 0x3A);
}

// Title, symbol and the destructive flag come from the action table; only the callback is the
// caller's, and `children` stays empty. An empty `run` is allowed, because makeMenu's handler
// tests it before calling.
SidebarMenuEntry entry(ActionId id, std::function<void()> run)
{
    const ActionSpec& spec = QuorvelCommands::instance().spec(id);
    return {SidebarMenuEntry::Kind::Action, spec.title, spec.symbol, spec.destructive, std::move(run), {}};
}

SidebarMenuEntry separator()
{
    return {SidebarMenuEntry::Kind::Separator, {}, {}, false, {}, {}};
}

} // namespace

QList<SidebarMenuEntry> WorkspaceSidebar::projectMenuEntries(const ProjectInfo& project) const
{
    // The reference is only a short name. `[a, project]` captures by value, so each callback keeps
    // its own copy of the actions and the project as they stood when the list was built; a later
    // change to `actions_` does not reach it.
    const WorkspaceSidebarActions& a = actions_;
    return {
        entry(ActionId::ProjectNewBoard, [a, project] { if (a.onCreateBoard) a.onCreateBoard(project.id); }),
        entry(ActionId::ProjectRename, [a, project] { if (a.onRenameProject) a.onRenameProject(project); }),
        entry(ActionId::ProjectReveal, [a, project] { if (a.onRevealProject) a.onRevealProject(project); }),
        separator(),
        entry(ActionId::ProjectDelete, [a, project] { if (a.onDeleteProject) a.onDeleteProject(project); }),
    };
}

QList<SidebarMenuEntry> WorkspaceSidebar::projectContextMenuEntries(const ProjectInfo& project) const
{
    // The row's context menu and its options button offer the same commands.
    return projectMenuEntries(project);
}

QList<SidebarMenuEntry> WorkspaceSidebar::boardMenuEntries(const BoardInfo& board) const
{
    const WorkspaceSidebarActions& a = actions_;
    QList<SidebarMenuEntry> moveTargets;
    for (const ProjectInfo& project : inputs_.projects) {
        // A board leaves out the project it is already in, while one without a project is offered
        // them all. With projects A, B and C, a board in B gets A and C.
        if (board.projectID && *board.projectID == project.id)
            continue;
        const QUuid target = project.id;
        moveTargets.append({SidebarMenuEntry::Kind::Action, project.name, {}, false,
            [a, board, target] { if (a.onMoveBoard) a.onMoveBoard(board, target); }, {}});
    }
    // Borrows only the title and symbol of the table's action. entry() builds an Action, so the
    // kind is changed afterwards, and `run` stays empty because makeMenu does not read it for a
    // submenu.
    SidebarMenuEntry move = entry(ActionId::BoardMoveToProject, {});
    move.kind = SidebarMenuEntry::Kind::Submenu;
    move.children = moveTargets;
    QList<SidebarMenuEntry> entries {
        entry(ActionId::BoardOpen, [a, board] { if (a.onOpenBoard) a.onOpenBoard(board); }),
        entry(ActionId::BoardOpenInNewWindow, [a, board] { if (a.onOpenBoardInNewWindow) a.onOpenBoardInNewWindow(board); }),
        separator(),
        entry(ActionId::BoardRename, [a, board] { if (a.onRenameBoard) a.onRenameBoard(board); }),
        entry(ActionId::BoardDuplicate, [a, board] { if (a.onDuplicateBoard) a.onDuplicateBoard(board); }),
        move,
        entry(ActionId::BoardShare, [a, board] { if (a.onShareBoard) a.onShareBoard(board); }),
        entry(ActionId::BoardReveal, [a, board] { if (a.onRevealBoard) a.onRevealBoard(board); }),
        separator(),
        entry(ActionId::BoardDelete, [a, board] { if (a.onDeleteBoard) a.onDeleteBoard(board); }),
    };
    // Both pointers are dereferenced below, so the AI entry appears only when both are set.
    if (a.aiCoordinator && a.aiCenter) {
        // After "Reveal" and its divider, before a divider and the delete.
        const qsizetype at = entries.size() - 1;
        // Both inserts use the same index, so the second pushes the first back. The ten entries
        // above give `at` = 9: the separator lands at 9, then the AI entry takes 9, leaving the
        // separator at 10 and the delete at 11.
        entries.insert(at, separator());
        entries.insert(at, AIBoardAccessMenu::entry(board, *a.aiCoordinator, *a.aiCenter));
    }
    return entries;
}

// Builds the menu recursively. The result belongs to `parent`, and each submenu to the menu above
// it, so deleting the top menu frees the whole tree.
QMenu* WorkspaceSidebar::makeMenu(const QList<SidebarMenuEntry>& entries, QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    const QColor primaryText = menu->palette().color(QPalette::WindowText);
    const QColor destructive = destructiveText(menu->palette().color(QPalette::Window));
    for (const SidebarMenuEntry& entry : entries) {
        switch (entry.kind) {
        case SidebarMenuEntry::Kind::Separator:
            menu->addSeparator();
            break;
        case SidebarMenuEntry::Kind::Submenu: {
            QMenu* submenu = makeMenu(entry.children, menu);
            submenu->setTitle(QuorvelCommands::menuText(entry.title));
            submenu->setIcon(SymbolIcons::icon(entry.symbol, primaryText));
            menu->addMenu(submenu);
            break;
        }
        case SidebarMenuEntry::Kind::Action: {
            QAction* action = menu->addAction(QuorvelCommands::menuText(entry.title));
            // The project names in the move submenu carry no symbol and so get no icon.
            if (!entry.symbol.isEmpty())
                action->setIcon(SymbolIcons::icon(entry.symbol, entry.destructive ? destructive : primaryText));
            // Copied because `entry` refers into the caller's list, which may be gone by the time
            // the user picks the action: popup() returns without waiting.
            const std::function<void()> run = entry.run;
            QObject::connect(action, &QAction::triggered, menu, [run] { if (run) run(); });
            break;
        }
        }
    }
    return menu;
}

void WorkspaceSidebar::showMenu(const QList<SidebarMenuEntry>& entries, QWidget* anchor)
{
    QMenu* menu = makeMenu(entries, this);
    // The menu outlives this function and is otherwise freed only with the sidebar, so without
    // this attribute every opening would leave one more menu behind.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opens at the anchor's lower left corner, or at the mouse pointer when there is no anchor.
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

} // namespace quorvel
