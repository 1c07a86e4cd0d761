#pragma once

#include "workspace/board_info.h"
#include "workspace/duplicate_conflict.h"
#include "workspace/project_info.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QMenu;
class QMimeData;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class AIChangeCenter;
class QuorvelMCPAppCoordinator;

// What the host window shows in the sidebar; a new value whenever its state
// changes.
struct WorkspaceSidebarInputs {
    int inboxItemCount = 0;
    bool inboxSelected = false;
    QList<ProjectInfo> projects;
    std::optional<QUuid> selectedBoardID;
    QString workspaceURL;
    std::optional<QString> errorMessage;
    std::optional<DuplicateConflict> duplicateConflict;
    // The Waiting Room board, when the workspace has one.
    std::optional<BoardInfo> inbox;
};

// Everything the sidebar asks of its host. The sidebar changes nothing in
// the workspace itself; the host confirms, asks for names and runs the
// store's operations.
struct WorkspaceSidebarActions {
    std::function<void()> onOpenInbox;
    std::function<void()> onResolveDuplicate;
    std::function<void(const BoardInfo&)> onOpenBoard;
    std::function<void(const BoardInfo&)> onOpenBoardInNewWindow;
    std::function<void(const QUuid&)> onCreateBoard;
    std::function<void()> onCreateProject;
    std::function<void(const BoardInfo&)> onRenameBoard;
    std::function<void(const BoardInfo&)> onDuplicateBoard;
    std::function<void(const BoardInfo&, const QUuid&)> onMoveBoard;
    std::function<void(const BoardInfo&)> onShareBoard;
    std::function<void(const BoardInfo&)> onRevealBoard;
    std::function<void(const BoardInfo&)> onDeleteBoard;
    std::function<void(const ProjectInfo&)> onRenameProject;
    std::function<void(const ProjectInfo&)> onRevealProject;
    std::function<void(const ProjectInfo&)> onDeleteProject;
    // Items dropped on the Waiting Room row are captured into it; Waiting
    // Room items dropped on a board row are filed into that board. Each
    // answers whether the drop was taken.
    std::function<bool(const QMimeData&)> captureIntoInbox;
    std::function<bool(const QMimeData&, const BoardInfo&)> fileInboxItems;
    // The AI side: board rows show their AI markers and offer "AI Access"
    // when both are given.
    QuorvelMCPAppCoordinator* aiCoordinator = nullptr;
    AIChangeCenter* aiCenter = nullptr;
};

// One entry of a sidebar menu: an action with its symbol, a separator, or a
// submenu of entries.
struct SidebarMenuEntry {
    enum class Kind { Action, Separator, Submenu };
    Kind kind = Kind::Action;
    QString title;
    QString symbol;
    bool destructive = false;
    std::function<void()> run;
    QList<SidebarMenuEntry> children;
};

// The left column of a workspace window: the filter field, the Waiting Room
// row and the projects with their boards (or an error or unavailable state),
// and the version label.
class WorkspaceSidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* inboxReferencesType = "com.quorvel.inbox-references";

    WorkspaceSidebar(WorkspaceSidebarActions actions, const QString& versionLabel, const std::optional<QString>& build,
        QWidget* parent = nullptr);
    // A widget held at the foot of the sidebar, above the version line
    // (the sidebar takes it over).
    void setFooter(QWidget* footer);
    ~WorkspaceSidebar() override;

    void setInputs(const WorkspaceSidebarInputs& inputs);
    const WorkspaceSidebarInputs& inputs() const { return inputs_; }

    // State the host lends the sidebar; changes made by the sidebar are
    // announced through the signals below.
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    std::optional<QUuid> focusedProjectID() const { return focusedProjectID_; }
    void setFocusedProjectID(const std::optional<QUuid>& id);
    QSet<QUuid> expandedProjects() const { return expandedProjects_; }
    void setExpandedProjects(const QSet<QUuid>& ids);
    // A request from the menus to focus the filter field; answered at once.
    void setFocusSearch(bool focus);

    // Derived on every render.
    QString query() const;
    bool isSearching() const { return !query().isEmpty(); }
    QList<ProjectInfo> matchingProjects() const;
    QList<BoardInfo> listedBoards(const ProjectInfo& project) const;
    // While filtering, the first listed board: highlighted in the list and
    // opened by Return in the filter field.
    std::optional<BoardInfo> highlightedMatch() const;
    bool isExpanded(const ProjectInfo& project) const;
    static bool textContains(const QString& text, const QString& query);

    // The menus, as entries and as native menus.
    QList<SidebarMenuEntry> projectMenuEntries(const ProjectInfo& project) const;
    QList<SidebarMenuEntry> projectContextMenuEntries(const ProjectInfo& project) const;
    QList<SidebarMenuEntry> boardMenuEntries(const BoardInfo& board) const;
    QMenu* makeMenu(const QList<SidebarMenuEntry>& entries, QWidget* parent) const;

    // Drops, as the rows receive them.
    bool dropOnProject(const ProjectInfo& project, const QMimeData& data);
    bool dropOnBoard(const BoardInfo& board, const QMimeData& data);
    bool dropOnInbox(const QMimeData& data);
    // The drag payload of a board row.
    static QMimeData* boardDragData(const BoardInfo& board);

    // Clicks, as the rows receive them.
    void clickProject(const ProjectInfo& project);
    void clickBoard(const BoardInfo& board);
    void doubleClickBoard(const BoardInfo& board);

    QString versionText() const;

Q_SIGNALS:
    void searchTextChanged(const QString& text);
    void focusedProjectIDChanged(const QUuid& id); // null when absent
    void expandedProjectsChanged(const QSet<QUuid>& ids);
    void focusSearchChanged(bool focus);

private:
    void render();
    QWidget* makeErrorBanner();
    QWidget* makeInboxRow();
    QWidget* makeProjectsHeader();
    QWidget* makeProjectSection(const ProjectInfo& project);
    QWidget* makeBoardRow(const BoardInfo& board);
    void showMenu(const QList<SidebarMenuEntry>& entries, QWidget* anchor);
    void signpost(const char* name) const;

    WorkspaceSidebarActions actions_;
    QString versionLabel_;
    std::optional<QString> build_;
    WorkspaceSidebarInputs inputs_;
    QString searchText_;
    std::optional<QUuid> focusedProjectID_;
    QSet<QUuid> expandedProjects_;

    QLineEdit* filter_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
};

} // namespace quorvel
