// The sidebar's filter: which projects and boards a filter text lists.
// Headless: it reads the sidebar's inputs and state, never its widgets.
#include "ui/workspace/workspace_sidebar.h"

namespace quorvel {

QString WorkspaceSidebar::query() const
{
    // A filter of only spaces trims to empty and counts as no filter, while searchText_ keeps the
    // text as given.
    return searchText_.trimmed();
}

bool WorkspaceSidebar::textContains(const QString& text, const QString& query)
{
    // Canonically equivalent spellings match; case is ignored; accents count.
    return text.normalized(QString::NormalizationForm_C).contains(query.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

QList<ProjectInfo> WorkspaceSidebar::matchingProjects() const
{
    const QString q = query();
    if (q.isEmpty())
        return inputs_.projects;
    QList<ProjectInfo> result;
    for (const ProjectInfo& project : inputs_.projects) {
        // The project's own name or a single board title is enough; once one has matched, the ||
        // skips the remaining comparisons.
        bool passes = textContains(project.name, q);
        for (const BoardInfo& board : project.boards)
            passes = passes || textContains(board.title, q);
        if (passes)
            result.append(project);
    }
    return result;
}

bool WorkspaceSidebar::isExpanded(const ProjectInfo& project) const
{
    // Filtering opens projects without touching expandedProjects_, so the stored expansion applies
    // again once the query is empty.
    return isSearching() || expandedProjects_.contains(project.id);
}

QList<BoardInfo> WorkspaceSidebar::listedBoards(const ProjectInfo& project) const
{
    if (!isExpanded(project))
        return {};
    const QString q = query();
    if (q.isEmpty())
        return project.boards;
    QList<BoardInfo> boards;
    for (const BoardInfo& board : project.boards) {
        // Only the title counts here, not the project's name: with the query "alp", a project
        // "Alpha" holding just the board "Notes" is matched but lists no boards.
        if (textContains(board.title, q))
            boards.append(board);
    }
    return boards;
}

std::optional<BoardInfo> WorkspaceSidebar::highlightedMatch() const
{
    if (!isSearching())
        return std::nullopt;
    for (const ProjectInfo& project : matchingProjects()) {
        const QList<BoardInfo> boards = listedBoards(project);
        // A project matched by name alone may list nothing, so the search goes on to the next one;
        // first() must not be called on an empty list.
        if (!boards.isEmpty())
            return boards.first();
    }
    return std::nullopt;
}

} // namespace quorvel
