#pragma once

#include "workspace/board_info.h"
#include "workspace/project_info.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace quorvel {

// The fixed measures of a workspace window and the rules that use them.
struct WindowLayout {
    static constexpr double kMinimumWidth = 900;
    static constexpr double kMinimumHeight = 600;
    static constexpr double kSidebarDefaultWidth = 264;
    static constexpr double kSidebarMinimumWidth = 220;
    static constexpr double kSidebarMaximumWidth = 340;
    static constexpr double kSidebarRuleExtra = 540;
    static constexpr double kInspectorDefaultWidth = 320;
    static constexpr double kInspectorMinimumWidth = 300;
    static constexpr double kInspectorMaximumWidth = 420;
    static constexpr int kHandleWidth = 3;

    // The sidebar column gives way to an open inspector in a narrow window;
    // the user's wish to see it is kept for when room returns.
    static bool sidebarColumnPresent(bool sidebarVisible, bool inspectorVisible, double windowWidth,
                                     double inspectorWidth);
    // The width during a drag of the sidebar's handle.
    static double draggedSidebarWidth(double start, double translation);
    // The width during a drag of the inspector's handle (leftwards widens).
    static double draggedInspectorWidth(double start, double translation);
};

// Keeping what a window shows in step with the workspace tree.
struct WindowSessionRules {
    // The saved focus when that project still exists, else the first
    // project, else none.
    static std::optional<QUuid> repairedFocus(const std::optional<QUuid>& focus, const QList<ProjectInfo>& projects);

    struct Reconciled {
        std::optional<BoardInfo> activeBoard;
        std::optional<QUuid> focusedProjectID;
        bool boardGone = false; // the window's board and document are to be dropped
    };
    // After the folder tree changed: the active board takes its new listing
    // (title, place, project); a focus that followed the board follows it to
    // another project; a board no longer listed is dropped.
    static Reconciled reconcile(const std::optional<BoardInfo>& active, const std::optional<QUuid>& focus,
                                const QList<BoardInfo>& boards, const QList<ProjectInfo>& projects);
};

} // namespace quorvel
