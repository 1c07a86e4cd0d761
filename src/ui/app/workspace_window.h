#pragma once

#include "ui/app/quorvel_commands.h"
#include "ui/app/board_area.h"
#include "ui/app/first_frame_hold.h"
#include "ui/app/text_entry_sheet.h"
#include "ui/app/quorvel_undo_routing.h"
#include "ui/app/window_board_cache.h"
#include "search_panel/reference_navigator.h"
#include "search_panel/reference_search_model.h"
#include "workspace/board_info.h"
#include "workspace/project_info.h"

#include <QFuture>
#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QStackedWidget;
class QTimer;

namespace quorvel {

class AICanvasStatus;
class CanvasPicturesWatch;
class CanvasPill;
class InboxView;
class Clock;
class MetadataInspectorColumn;
class MetadataInspectorModel;
class MenuBarController;
class OnboardingState;
class ReferenceSearchView;
class SidebarColumn;
class UserDefaults;
class WorkspaceSessionStore;
class WorkspaceSidebar;
class WorkspaceStore;
class WindowOnboarding;

// What a workspace window works through; tests replace the parts they need.
struct WorkspaceWindowServices {
    std::function<QFuture<std::shared_ptr<CanvasDocument>>(const BoardInfo&)> openDocument;
    std::function<QFuture<void>(const QUuid&)> saveIfOpen;
    WorkspaceSessionStore* sessions = nullptr;
    UserDefaults* defaults = nullptr;
    BoardAreaFactory boardArea;
    // Opens or raises the window of a saved session.
    std::function<void(const QUuid&)> openWindow;
    // An application-modal question whose first button acts; true for it.
    std::function<bool(const QString& message, const QString& informative, const QString& acceptTitle)> confirm;
    // Where to write a shared copy (a name ending in ".quorvel"), or nothing.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& proposedName)>
        chooseShareDestination;
    // Shows the item in the file manager; `failed` gets the text to show
    // when nothing on the desktop could.
    std::function<void(const QString& path, std::function<void(const QString& message)> failed)> reveal;
    // Reverts an AI change set on the user's behalf (the AI coordinator).
    QuorvelUndoRouting::AIRevert revertAI;
    // The search panel's index and open boards (no index when left empty).
    ReferenceSearchServices search;
    // The newcomer's welcome, sample board, checklist and tips (none when
    // absent) and the clock their delays run on (the system's when absent).
    OnboardingState* onboarding = nullptr;
    std::shared_ptr<Clock> clock;
    // How long the first frame of a window that restores a board waits at
    // most for that board and its pictures in view; past it the window
    // shows what it has.
    std::chrono::milliseconds firstFrameHold {250};

    // The application's own: the shared registry and session store, the
    // standard defaults, message boxes and file dialogs.
    static WorkspaceWindowServices application();
    // The application's opening of a board: a new document on the shared
    // registry's store of it.
    static QFuture<std::shared_ptr<CanvasDocument>> openInRegistry(const BoardInfo& board);
};

// The main window of a workspace: the sidebar with the project and board
// tree, and the detail panel with the open board (or the Waiting Room, or
// the empty canvas) under the canvas pill. One per saved window session.
class WorkspaceWindow : public QMainWindow, private InboxUndo {
    Q_OBJECT

public:
    WorkspaceWindow(WorkspaceStore& store, const QUuid& sessionID, WorkspaceWindowServices services,
                    ApplicationShell* shell = nullptr, QWidget* parent = nullptr);
    ~WorkspaceWindow() override;

    // ---- State ----
    WorkspaceStore& store() const { return store_; }
    QUuid sessionID() const { return sessionID_; }
    const std::optional<BoardInfo>& activeBoard() const { return activeBoard_; }
    const std::shared_ptr<CanvasDocument>& document() const { return document_; }
    std::optional<QUuid> pendingBoardID() const { return pendingBoardID_; }
    int openGeneration() const { return openGeneration_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<WorkspaceAlert>& alert() const { return alert_; }
    const std::optional<TextPrompt>& textPrompt() const { return textPrompt_; }
    std::optional<QUuid> focusedProjectID() const { return focusedProjectID_; }
    void setFocusedProjectID(const std::optional<QUuid>& id);
    QSet<QUuid> expandedProjects() const { return expandedProjects_; }
    void setExpandedProjects(const QSet<QUuid>& ids);
    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);
    bool sidebarColumnShown() const;
    bool inspectorVisible() const { return inspectorVisible_; }
    double inspectorWidth() const { return inspectorWidth_; }
    void setInspectorWidth(double width);
    bool sessionRestored() const { return sessionRestored_; }
    const WindowBoardCache& boardCache() const { return boardCache_; }
    bool showsInbox() const { return activeBoard_ && activeBoard_->isInbox; }
    // Whether the Waiting Room on screen came from restoring the window's
    // saved state; asking clears it.
    bool takeInboxOpenedByRestore() { return std::exchange(inboxOpenedByRestore_, false); }

    // The values the menu commands act on while this window is key.
    FocusedValues focusedValues();

    // ---- Showing ----
    // Runs once the window is first shown: refresh the tree and restore the
    // window's session.
    void showEvent(QShowEvent* event) override;

    // ---- Board and project actions ----
    QFuture<void> open(const BoardInfo& board, bool revealProject);
    void perform(std::function<QFuture<void>()> operation);
    void createBoard(const std::optional<QUuid>& projectID);
    void createProject();
    void renameBoard(const BoardInfo& board, const QString& name);
    void renameProject(const ProjectInfo& project, const QString& name);
    void promptRenameBoard(const BoardInfo& board);
    void promptRenameProject(const ProjectInfo& project);
    void shareBoard(const BoardInfo& board);
    void confirmDeleteBoard(const BoardInfo& board);
    void confirmDeleteProject(const ProjectInfo& project);
    void resolveDuplicate();
    void closeActiveBoard();
    void openInbox();
    void bindCapture();
    void openBoardInNewWindow(const BoardInfo& board);
    // Opens the board file, importing it first unless it is in the
    // workspace; the future fails with what went wrong (also shown here).
    QFuture<void> importBoardFile(const QString& path);
    // Where each package imported by path went, per workspace folder.
    static constexpr const char* kImportedPackagesKey = "quorvel.importedPackages.v1";
    static std::optional<QUuid> importedCopy(const UserDefaults& defaults, const QString& workspace, const QString& source);
    static void rememberImportedCopy(UserDefaults& defaults, const QString& workspace, const QString& source, const QUuid& copy);
    // Said before the first show when the start names a board package: the
    // window waits for that board instead of reopening its saved one, and
    // shows no invitation to choose a board meanwhile.
    void expectBoardAskedAtStart() { boardComing_ = true; }

    // ---- Window actions the menus reach ----
    void toggleInspector();
    void focusSidebarSearch();
    void openReferenceSearch(bool projectScope);
    void findRelated();

    // ---- Search ----
    ReferenceSearchModel& referenceSearch() const { return *referenceSearch_; }
    ReferenceSearchView* searchView() const;
    const std::optional<ReferenceNavigationCheckpoint>& searchCheckpoint() const { return searchCheckpoint_; }
    // Opens the hit's board, selects and frames the element and closes the
    // panel; remembers where the window was before the first reveal. The
    // future ends when the reveal has been tried.
    QFuture<void> revealReference(const ReferenceHit& hit);
    // Goes back to where the first reveal started.
    QFuture<void> returnFromSearch();

    // ---- Session ----
    void restoreSession();
    void persistSession();
    void reconcileActiveBoard();

    // ---- Prompts and alerts ----
    void setAlert(const QString& title, const QString& message, WorkspaceAlert::Kind kind = WorkspaceAlert::Kind::Failure);
    void dismissAlert();
    void setTextPrompt(TextPrompt prompt);
    void cancelTextPrompt();
    void submitTextPrompt(const QString& name);
    TextEntrySheet* textEntrySheet() const { return sheet_; }

    WorkspaceSidebar* sidebar() const;
    CanvasPill* pill() const { return pill_; }
    AICanvasStatus* aiStatus() const { return aiStatus_; }
    MetadataInspectorModel* metadata() const { return metadata_; }
    MetadataInspectorColumn* inspectorColumn() const { return inspectorColumn_; }
    MenuBarController* menus() const { return menus_.get(); }
    InboxView* inboxView() const { return inboxScreen_; }
    WindowOnboarding* onboarding() const { return onboarding_; }
    QString inboxSearch() const { return inboxSearch_; }

Q_SIGNALS:
    // Anything the menus or the pill read may have changed.
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void undo() override;
    void redo() override;

    void showDocument(const BoardInfo& board, const std::shared_ptr<CanvasDocument>& document, bool revealProject);
    // "Show in File Manager", with an alert where the desktop has none.
    void reveal(const QString& path);
    void showPostedBoard(const QVariantMap& info);
    void noteAIWrite(const QVariantMap& info);
    void setActive(const std::optional<BoardInfo>& board, const std::shared_ptr<CanvasDocument>& document);
    void buildLayout();
    void render();
    void updateSidebarInputs();
    void updateMainArea();
    void updateLayout();
    void presentAlert();
    void presentPrompt();
    void saveInBackground(const QUuid& boardID, const QString& failureTitle);
    void configureSearch();
    void presentSearch(bool visible);

    WorkspaceStore& store_;
    QUuid sessionID_;
    WorkspaceWindowServices services_;
    ApplicationShell* shell_ = nullptr;

    std::optional<BoardInfo> activeBoard_;
    std::shared_ptr<CanvasDocument> document_;
    WindowBoardCache boardCache_;
    int openGeneration_ = 0;
    std::optional<QUuid> pendingBoardID_;
    std::optional<QUuid> focusedProjectID_;
    QSet<QUuid> expandedProjects_;
    bool isBusy_ = false;
    std::optional<WorkspaceAlert> alert_;
    std::optional<TextPrompt> textPrompt_;
    bool inspectorVisible_ = false;
    double inspectorWidth_ = 320;
    bool sessionRestored_ = false;
    bool isRestoringSession_ = false;
    // A restored board's canvas has yet to paint its first frame.
    bool restoredFramePending_ = false;
    bool inboxOpenedByRestore_ = false;
    bool boardAskedBeforeRestore_ = false;
    bool boardComing_ = false;
    bool shownOnce_ = false;
    qint64 seenTreeRevision_ = -1;

    SidebarColumn* sidebarColumn_ = nullptr;
    QWidget* detail_ = nullptr;
    QStackedWidget* mainArea_ = nullptr;
    QWidget* emptyCanvas_ = nullptr;
    QWidget* openingCanvas_ = nullptr;
    InboxView* inboxScreen_ = nullptr;
    // The Waiting Room screen's search text.
    QString inboxSearch_;
    QPointer<QWidget> boardArea_;
    CanvasDocument* boardAreaDocument_ = nullptr;
    QLabel* busy_ = nullptr;
    CanvasPill* pill_ = nullptr;
    AICanvasStatus* aiStatus_ = nullptr;
    QPointer<QMessageBox> alertBox_;
    QPointer<TextEntrySheet> sheet_;
    std::unique_ptr<MenuBarController> menus_;
    ReferenceSearchModel* referenceSearch_ = nullptr;
    QPointer<ReferenceSearchView> searchView_;
    std::optional<ReferenceNavigationCheckpoint> searchCheckpoint_;
    MetadataInspectorModel* metadata_ = nullptr;
    MetadataInspectorColumn* inspectorColumn_ = nullptr;
    std::optional<QUuid> inspectedBoard_;
    WindowOnboarding* onboarding_ = nullptr;
    void updateInspector();
    // Whether the column or the selection's badge shows the model's items.
    void updateMetadataWanted();
    // The start-up's work held back while a restored board comes on screen.
    void runAfterRestoredFrame();
    std::function<void()> afterRestoredFrame_;
    // The window's first frame waits for the board it restores and the
    // pictures of the cards in view, so the start shows them in one frame.
    void releaseFirstFrameWhenReady();
    void stopFirstFrameWatch();
    QPointer<FirstFrameHold> firstFrameHold_;
    QPointer<CanvasPicturesWatch> firstFrameWatch_;
    QSize firstFramePreparedSize_;
};

} // namespace quorvel
