/*
 * Holds the window's layout and session decisions as functions that work only on their arguments
 * and return the result, leaving the caller to apply it.
 */
#include "ui/app/window_rules.h"

#include <algorithm>

namespace quorvel {

bool WindowLayout::sidebarColumnPresent(bool sidebarVisible, bool inspectorVisible, double windowWidth,
                                        double inspectorWidth)
{
    if (!sidebarVisible)
        return false;
    // Counts the sidebar's default width, not its dragged one, so widening the sidebar cannot make
    // its own column disappear. A window of exactly the needed width still shows it.
    return !inspectorVisible || windowWidth >= (inspectorWidth + kSidebarDefaultWidth) + kSidebarRuleExtra;
}

double WindowLayout::draggedSidebarWidth(double start, double translation)
{
    // From 300, a drag of 80 gives 380, which is cut to 340.
    return std::min(std::max(start + translation, kSidebarMinimumWidth), kSidebarMaximumWidth);
}

double WindowLayout::draggedInspectorWidth(double start, double translation)
{
    // The translation is subtracted, so dragging left, a negative value, widens the inspector.
    return std::min(std::max(start - translation, kInspectorMinimumWidth), kInspectorMaximumWidth);
}

std::optional<QUuid> WindowSessionRules::repairedFocus(const std::optional<QUuid>& focus,
                                                       const QList<ProjectInfo>& projects)
{
    if (focus) {
        for (const ProjectInfo& project : projects) {
            if (project.id == *focus)
                return focus;
        }
    }
    // A missing or vanished focus falls back to the first project, or to none when the list is
    // empty.
    if (projects.isEmpty())
        return std::nullopt;
    return projects.first().id;
}

WindowSessionRules::Reconciled WindowSessionRules::reconcile(const std::optional<BoardInfo>& active,
                                                             const std::optional<QUuid>& focus,
                                                             const QList<BoardInfo>& boards,
                                                             const QList<ProjectInfo>& projects)
{
    Reconciled result;
    result.focusedProjectID = repairedFocus(focus, projects);
    if (!active)
        return result;
    const auto entry = std::find_if(boards.cbegin(), boards.cend(), [&](const BoardInfo& b) { return b.id == active->id; });
    if (entry == boards.cend()) {
        result.boardGone = true;
        return result;
    }
    // Focus follows a board that moved: if it went from project A to B while A had the focus, B
    // gets it. Focus on a third project stays there.
    if (result.focusedProjectID == active->projectID)
        result.focusedProjectID = entry->projectID;
    result.activeBoard = *entry;
    return result;
}

} // namespace quorvel
