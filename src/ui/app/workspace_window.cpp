#include "ui/app/workspace_window.h"
#include "ai/changes/ai_change_center.h"
#include "ui/app/canvas_pictures_watch.h"
#include "ui/app/first_frame_gate.h"
#include "ui/app/first_frame_hold.h"
#include "inspector/metadata_inspector_model.h"
#include "inspector/metadata_latency_trace.h"
#include "ui/inspector/metadata_inspector_column.h"
#include "ui/inspector/metadata_selection_badge.h"

#include "ai/changes/ai_change_center.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/canvas/ai_canvas_status.h"

#include "ui/app/app_version.h"
#include "ui/app/canvas_pill.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/canvas/canvas_overview_assets.h"
#include "media/canvas_image_tile.h"
#include "ui/app/interaction_trace.h"
#include "ui/search/reference_search_view.h"
#include "ui/app/sidebar_column.h"
#include "ui/app/window_rules.h"
#include "ui/controls/title_sized_message_box.h"
#include "ui/onboarding/empty_board_hint.h"
#include "ui/onboarding/window_onboarding.h"
#include "onboarding/onboarding_state.h"
#include "document/canvas_document.h"
#include "store/inbox_error.h"
#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_model.h"
#include "ui/inbox/inbox_menu_bar_controller.h"
#include "ui/inbox/inbox_header.h"
#include "ui/inbox/inbox_view.h"
#include "ui/inbox/inbox_sheets.h"
#include "inbox/inbox_drag.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/notification_hub.h"
#include "platform/user_defaults.h"
#include "store/board_notifications.h"
#include "store/board_session_registry.h"
#include "ui/workspace/file_manager_reveal.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"
#include "ui/workspace/workspace_sidebar.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kProjectActionFailed = QStringLiteral("Project Action Failed");
const QString kLastBoardMissingTitle = QStringLiteral("Last Board Not Found");
const QString kLastBoardMissingMessage = QStringLiteral(
    "The board this window showed last is no longer in the workspace: it was deleted, or moved out of the workspace "
    "folder. Your other boards and projects are unchanged.");
const QString kSidebarVisibleKey = QStringLiteral("quorvel.sidebarVisible");

// The dark chrome behind both columns.
class WindowChrome : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.15, 0.17, 0.20));
        gradient.setColorAt(0.5, QColor::fromRgbF(0.12, 0.13, 0.16));
        gradient.setColorAt(1, QColor::fromRgbF(0.095, 0.105, 0.13));
        painter.fillRect(rect(), gradient);
        QRadialGradient glow(QPointF(0, 0), 850);
        glow.setColorAt(20.0 / 850.0, QColor::fromRgbF(0.62, 0.64, 0.68, 0.1));
        glow.setColorAt(1, QColor::fromRgbF(0.62, 0.64, 0.68, 0));
        painter.fillRect(rect(), glow);
    }
};

// The light panel that holds the board. It reaches the window's trailing
// and bottom edges, which the window manager's frame already draws: a strip
// of the dark chrome left there reads as a part of the window left
// unpainted. Only the corners beside the sidebar are rounded.
class DetailPanel : public QWidget {
public:
    using QWidget::QWidget;

    static QPainterPath shape(const QRectF& panel)
    {
        constexpr double kRadius = 10;
        QPainterPath path;
        path.moveTo(panel.right(), panel.top());
        path.lineTo(panel.right(), panel.bottom());
        path.lineTo(panel.left() + kRadius, panel.bottom());
        path.quadTo(panel.left(), panel.bottom(), panel.left(), panel.bottom() - kRadius);
        path.lineTo(panel.left(), panel.top() + kRadius);
        path.quadTo(panel.left(), panel.top(), panel.left() + kRadius, panel.top());
        path.closeSubpath();
        return path;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath panel = shape(QRectF(rect()));
        painter.fillPath(panel, QColor::fromRgbF(0.98, 0.976, 0.965));
        painter.setPen(QPen(QColor(255, 255, 255, 56), 0.5));
        painter.drawPath(panel);
    }
};

QLabel* centredLabel(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #6b6e75; font-size: 13px;"));
    return label;
}

// Whether the canvas's last frame showed every card in view with its
// picture: no image card waiting for its decode, no overview block waiting
// for its small picture.
bool canvasCardsDrawn(const InfiniteCanvasView& canvas)
{
    for (const QUuid& id : canvas.cardIDs()) {
        const CanvasImageTile* tile = canvas.imageTileFor(id);
        if (tile && !tile->hasPoster() && !tile->failed())
            return false;
    }
    if (canvas.compactIDs().isEmpty() || !canvas.document())
        return true;
    const QSet<QUuid> compact(canvas.compactIDs().cbegin(), canvas.compactIDs().cend());
    const QHash<QUuid, QImage>& pictures = canvas.overviewAssets().images();
    for (const CanvasElement& element : canvas.document()->elements()) {
        if (compact.contains(element.id) && !pictures.contains(element.id) && CanvasOverviewAssets::loadItem(element))
            return false;
    }
    return true;
}

// Says in the log when a restored board's canvas is first on screen, and
// again once a frame shows its cards with their pictures: how long a start
// kept the person from their board, read from outside.
class RestoredBoardFrameNote : public QObject {
    static constexpr std::chrono::seconds kDrawnWatch {30};

public:
    RestoredBoardFrameNote(InfiniteCanvasView* canvas, const QUuid& board, std::function<void()> then)
        : QObject(canvas)
        , canvas_(canvas)
        , board_(board)
        , then_(std::move(then))
    {
        canvas->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || checkQueued_)
            return false;
        checkQueued_ = true;
        // The frame goes out once every widget in it has painted.
        QTimer::singleShot(0, this, [this] {
            checkQueued_ = false;
            const QString board = board_.toString(QUuid::WithoutBraces);
            if (then_) {
                qCInfo(lcWorkspace).noquote() << "Restored board" << board << "on screen";
                std::exchange(then_, {})();
                // A picture that never arrives would keep every later frame
                // looking through the board's elements: the watch ends with
                // the start-up.
                QTimer::singleShot(kDrawnWatch, this, [this] {
                    canvas_->removeEventFilter(this);
                    deleteLater();
                });
            }
            if (canvasCardsDrawn(*canvas_)) {
                qCInfo(lcWorkspace).noquote() << "Restored board" << board << "drawn";
                canvas_->removeEventFilter(this);
                deleteLater();
            }
        });
        return false;
    }

private:
    InfiniteCanvasView* canvas_;
    QUuid board_;
    std::function<void()> then_;
    bool checkQueued_ = false;
};

// How long the start-up's remaining work waits for a restored board's first
// frame at most.
constexpr std::chrono::milliseconds kRestoredFrameWait {10000};

template <typename T>
QFuture<T> failedFuture(std::exception_ptr error)
{
    return QtFuture::makeExceptionalFuture<T>(error);
}

} // namespace

// MARK: construction

namespace {

// Asks where the Waiting Room's exported copy goes without blocking the
// main thread; an empty answer is a cancel.
InboxModel::ExportLocationChooser inboxExportChooser()
{
    return [](const QString& proposedName, std::function<void(const QString&)> chosen) {
        auto* dialog = new QFileDialog(QApplication::activeWindow(), QStringLiteral("Export Waiting Room Copy"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(QStringLiteral("Quorvel boards (*.quorvel)"));
        dialog->setDefaultSuffix(QStringLiteral("quorvel"));
        dialog->selectFile(proposedName);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
            chosen(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
        });
        dialog->open();
    };
}

} // namespace

WorkspaceWindow::WorkspaceWindow(WorkspaceStore& store, const QUuid& sessionID, WorkspaceWindowServices services,
                                 ApplicationShell* shell, QWidget* parent)
    : QMainWindow(parent)
    , store_(store)
    , sessionID_(sessionID)
    , services_(std::move(services))
    , shell_(shell)
{
    setObjectName(QStringLiteral("workspace.window"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Quorvel"));
    setMinimumSize(static_cast<int>(WindowLayout::kMinimumWidth), static_cast<int>(WindowLayout::kMinimumHeight));
    resize(1200, 800);
    referenceSearch_ = new ReferenceSearchModel({}, services_.search, this);
    connect(referenceSearch_, &ReferenceSearchModel::visibleChanged, this, [this](bool visible) { presentSearch(visible); });
    // Every commit and metadata change of any board may change the results.
    connect(&BoardNotifications::instance(), &BoardNotifications::metadataChanged, this,
            [this](const QUuid&) { referenceSearch_->refresh(); });
    // A board shown while its checks still ran and then refused is closed
    // like one that could not be opened; its edits wait for recovery.
    connect(&BoardSessionRegistry::shared(), &BoardSessionRegistry::boardRefused, this, [this](const QUuid& board, const QString& text) {
        boardCache_.remove(board);
        if (!activeBoard_ || activeBoard_->id != board)
            return;
        setActive(std::nullopt, nullptr);
        setAlert(QStringLiteral("Couldn’t Open Board"), text);
        render();
    });
    // The inspector follows the shown board's commits and metadata changes.
    metadata_ = new MetadataInspectorModel(this);
    connect(&BoardNotifications::instance(), &BoardNotifications::metadataChanged, this, [this](const QUuid& board) {
        const std::optional<QUuid> shown = document_ ? document_->boardID() : std::nullopt;
        if (shown == std::optional(board))
            metadata_->load(shown);
    });
    buildLayout();
    InboxModel::of(store_).setExportLocationChooser(inboxExportChooser());
    new WindowInteractionTraceMonitor(this);
    if (shell_) {
        menus_ = std::make_unique<MenuBarController>(menuBar(), [this] { return focusedValues(); }, *shell_);
        connect(this, &WorkspaceWindow::stateChanged, this, [this] { menus_->refresh(); });
        connect(qApp, &QApplication::focusChanged, this, [this] { if (menus_) menus_->refresh(); });
    }
    connect(&store_, &WorkspaceStore::changed, this, [this] {
        if (store_.treeRevision() != seenTreeRevision_) {
            seenTreeRevision_ = store_.treeRevision();
            reconcileActiveBoard();
            if (shownOnce_)
                configureSearch();
        }
        render();
    });
    // The Waiting Room row counts the Waiting Room's items; captures from
    // anywhere (the popover, drops, another window) change it.
    connect(&InboxModel::of(store_), &InboxModel::changed, this, [this] { updateSidebarInputs(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && shownOnce_)
            store_.refresh();
    });
    connect(&NotificationHub::instance(), &NotificationHub::posted, this, [this](const QString& name, const QVariantMap& info) {
        if (name == QStringLiteral("quorvel.showBoard"))
            showPostedBoard(info);
        else if (name == QStringLiteral("quorvel.aiWrote"))
            noteAIWrite(info);
    });
    seenTreeRevision_ = store_.treeRevision();
    if (services_.onboarding)
        onboarding_ = new WindowOnboarding(*this, *services_.onboarding, services_.clock);
    render();
}

WorkspaceWindow::~WorkspaceWindow()
{
    // Children go after this body; focus moves and store changes on the way
    // must not reach a half-destroyed window.
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(&store_, nullptr, this, nullptr);
    menus_.reset();
}

void WorkspaceWindow::buildLayout()
{
    auto* chrome = new WindowChrome(this);
    chrome->setObjectName(QStringLiteral("window.chrome"));
    auto* row = new QHBoxLayout(chrome);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    WorkspaceSidebarActions actions;
    actions.onOpenInbox = [this] { openInbox(); };
    actions.aiCoordinator = &QuorvelMCPAppCoordinator::shared();
    actions.aiCenter = &AIChangeCenter::shared();
    actions.onResolveDuplicate = [this] { resolveDuplicate(); };
    actions.onOpenBoard = [this](const BoardInfo& board) { open(board, true); };
    actions.onOpenBoardInNewWindow = [this](const BoardInfo& board) { openBoardInNewWindow(board); };
    actions.onCreateBoard = [this](const QUuid& project) { createBoard(project.isNull() ? std::nullopt : std::optional(project)); };
    actions.onCreateProject = [this] { createProject(); };
    actions.onRenameBoard = [this](const BoardInfo& board) { promptRenameBoard(board); };
    actions.onDuplicateBoard = [this](const BoardInfo& board) {
        perform([this, id = board.id] { return settledOnMainThread(store_.duplicateBoard(id)).then(this, [](const BoardInfo&) {}); });
    };
    actions.onMoveBoard = [this](const BoardInfo& board, const QUuid& project) {
        perform([this, id = board.id, project] { return store_.moveBoard(id, project); });
    };
    actions.onShareBoard = [this](const BoardInfo& board) { shareBoard(board); };
    actions.onRevealBoard = [this](const BoardInfo& board) { reveal(board.url); };
    actions.onDeleteBoard = [this](const BoardInfo& board) { confirmDeleteBoard(board); };
    actions.onRenameProject = [this](const ProjectInfo& project) { promptRenameProject(project); };
    actions.onRevealProject = [this](const ProjectInfo& project) { reveal(project.url); };
    actions.onDeleteProject = [this](const ProjectInfo& project) { confirmDeleteProject(project); };
    actions.captureIntoInbox = [this](const QMimeData& data) {
        return InboxCaptureService::of(InboxModel::of(store_)).captureDrop(data);
    };
    // Only drags started in this process reach here (the sidebar refuses
    // the rest), so the payload names items of this application.
    actions.fileInboxItems = [this](const QMimeData& data, const BoardInfo& board) {
        return InboxDrag::receive(data, true, InboxModel::of(store_), board);
    };

    const VersionInfo version = AppVersion::current();
    auto* sidebar = new WorkspaceSidebar(std::move(actions), version.label(), version.buildNumber);
    connect(sidebar, &WorkspaceSidebar::focusedProjectIDChanged, this, [this](const QUuid& id) {
        setFocusedProjectID(id.isNull() ? std::nullopt : std::optional(id));
    });
    connect(sidebar, &WorkspaceSidebar::expandedProjectsChanged, this, [this](const QSet<QUuid>& ids) { setExpandedProjects(ids); });
    sidebarColumn_ = new SidebarColumn(sidebar, *services_.defaults, chrome);
    row->addWidget(sidebarColumn_);

    detail_ = new DetailPanel(chrome);
    detail_->setObjectName(QStringLiteral("detail.panel"));
    auto* detailRow = new QHBoxLayout(detail_);
    detailRow->setContentsMargins(0, 0, 0, 0);
    detailRow->setSpacing(0);
    mainArea_ = new QStackedWidget(detail_);
    mainArea_->setObjectName(QStringLiteral("main.area"));
    emptyCanvas_ = centredLabel(QStringLiteral("Choose a board in the sidebar, or create one with Ctrl+N."), mainArea_,
                                QStringLiteral("main.empty"));
    // The Waiting Room screen; its search text is the window's, kept while
    // the screen comes and goes.
    InboxViewServices inboxServices;
    inboxServices.search = services_.search;
    inboxServices.aiCenter = &AIChangeCenter::shared();
    inboxServices.aiCoordinator = &QuorvelMCPAppCoordinator::shared();
    inboxScreen_ = new InboxView(InboxModel::of(store_), store_,
        [this](const BoardInfo& board) { QMetaObject::invokeMethod(this, [this, board] { open(board, true); }, Qt::QueuedConnection); },
        InboxSearchBinding {[this] { return inboxSearch_; }, [this](const QString& text) { inboxSearch_ = text; }},
        std::move(inboxServices), mainArea_);
    inboxScreen_->setObjectName(QStringLiteral("main.inbox"));
    new InboxSheets(*inboxScreen_);
    // While the first board of the window loads: the bare paper, so the
    // window never invites a choice the restore or a click already made.
    openingCanvas_ = new QWidget(mainArea_);
    openingCanvas_->setObjectName(QStringLiteral("main.opening"));
    mainArea_->addWidget(emptyCanvas_);
    mainArea_->addWidget(openingCanvas_);
    mainArea_->addWidget(inboxScreen_);
    detailRow->addWidget(mainArea_, 1);
    inspectorColumn_ = new MetadataInspectorColumn(metadata_, detail_);
    inspectorColumn_->hide();
    inspectorColumn_->onDrag = [this](double start, double translation) {
        setInspectorWidth(WindowLayout::draggedInspectorWidth(start, translation));
    };
    inspectorColumn_->onClose = [this] {
        MetadataLatencyTrace::begin(QStringLiteral("Close panel"), QStringLiteral("closed"), std::nullopt);
        inspectorVisible_ = false;
        render();
    };
    detailRow->addWidget(inspectorColumn_);
    row->addWidget(detail_, 1);

    pill_ = new CanvasPill(detail_);
    pill_->move(12, 12);
    connect(pill_, &CanvasPill::sidebarToggleRequested, this, [this] { setSidebarVisible(!isSidebarVisible()); });
    connect(pill_, &CanvasPill::findRequested, this, [this] {
        // On the Waiting Room the magnifier is its own search field's.
        if (showsInbox() && inboxScreen_) {
            QLineEdit* field = inboxScreen_->header()->searchField();
            field->setFocus(Qt::ShortcutFocusReason);
            field->selectAll();
            return;
        }
        openReferenceSearch(false);
    });
    connect(pill_, &CanvasPill::returnRequested, this, [this] { returnFromSearch(); });
    connect(pill_, &CanvasPill::closeRequested, this, [this] { closeActiveBoard(); });
    connect(pill_, &CanvasPill::saveFailureRequested, this, [this] {
        if (document_ && document_->saveStatus().state == BoardSaveStatus::State::Failed)
            setAlert(QStringLiteral("Couldn’t Save Board"), document_->saveStatus().failureMessage);
    });
    connect(pill_, &CanvasPill::renameBoardRequested, this, [this] { if (activeBoard_) promptRenameBoard(*activeBoard_); });
    connect(pill_, &CanvasPill::renameProjectRequested, this, [this] {
        if (!activeBoard_ || !activeBoard_->projectID)
            return;
        for (const ProjectInfo& project : store_.projects()) {
            if (project.id == *activeBoard_->projectID)
                promptRenameProject(project);
        }
    });

    // What AI tools do to the shown board, over the top of the main area.
    aiStatus_ = new AICanvasStatus(QuorvelMCPAppCoordinator::shared(), AIChangeCenter::shared(), *services_.defaults, detail_);
    aiStatus_->followArea(mainArea_, 16);

    busy_ = new QLabel(QStringLiteral("Opening…"), detail_);
    busy_->setObjectName(QStringLiteral("busy.capsule"));
    busy_->setStyleSheet(QStringLiteral("background: rgba(255,255,255,220); border-radius: 11px; padding: 3px 10px; color: #55585f;"));
    busy_->hide();

    setCentralWidget(chrome);
}

void WorkspaceWindow::reveal(const QString& path)
{
    if (!services_.reveal)
        return;
    QPointer<WorkspaceWindow> window(this);
    services_.reveal(path, [window](const QString& message) {
        if (window)
            window->setAlert(FileManagerReveal::failureTitle, message);
    });
}

WorkspaceSidebar* WorkspaceWindow::sidebar() const
{
    return sidebarColumn_->sidebar();
}

// MARK: state

void WorkspaceWindow::setFocusedProjectID(const std::optional<QUuid>& id)
{
    if (id == focusedProjectID_)
        return;
    focusedProjectID_ = id;
    persistSession();
    render();
}

void WorkspaceWindow::setExpandedProjects(const QSet<QUuid>& ids)
{
    if (ids == expandedProjects_)
        return;
    expandedProjects_ = ids;
    persistSession();
    render();
}

bool WorkspaceWindow::isSidebarVisible() const
{
    return services_.defaults->boolean(kSidebarVisibleKey).value_or(true);
}

void WorkspaceWindow::setSidebarVisible(bool visible)
{
    services_.defaults->setValue(kSidebarVisibleKey, visible);
    render();
}

bool WorkspaceWindow::sidebarColumnShown() const
{
    return WindowLayout::sidebarColumnPresent(isSidebarVisible(), inspectorVisible_, centralWidget()->width(), inspectorWidth_);
}

void WorkspaceWindow::setInspectorWidth(double width)
{
    inspectorWidth_ = width;
    render();
}

FocusedValues WorkspaceWindow::focusedValues()
{
    FocusedValues values;
    values.window = this;
    values.store = &store_;
    if (showsInbox())
        values.inbox = document_ ? static_cast<InboxUndo*>(this) : nullptr;
    else
        values.document = document_.get();
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == this)
        values.focusWidget = focus;
    return values;
}

// The Waiting Room keeps its own history of captures, removals and
// filings; the model decides whether anything can be undone now.
void WorkspaceWindow::undo()
{
    if (showsInbox())
        InboxModel::of(store_).undo();
}

void WorkspaceWindow::redo()
{
    if (showsInbox())
        InboxModel::of(store_).redo();
}

// MARK: showing and closing

void WorkspaceWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Filings an earlier run left half done are finished whenever a window
    // appears; the model refuses a second recovery while one runs.
    QMetaObject::invokeMethod(this, [this] { InboxModel::of(store_).start(); }, Qt::QueuedConnection);
    bindCapture();
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // Right after the first frame is on screen: the rescan, the search index
    // and the AI records follow, beside the board's load.
    FirstFrameGate::after(this, [this] {
        store_.refresh();
        const auto rest = [this] {
            configureSearch();
            // The AI tools serve the workspace of the window shown last; the
            // first window also starts the bridge.
            QuorvelMCPAppCoordinator::shared().configure(&store_);
            if (onboarding_)
                onboarding_->presentWelcomeIfFirstLaunch();
        };
        // A board being restored is what the person waits for: the index
        // and the AI tools start once it is on screen, not against its load.
        if (isRestoringSession_ || restoredFramePending_) {
            afterRestoredFrame_ = rest;
            QTimer::singleShot(kRestoredFrameWait, this, [this] { runAfterRestoredFrame(); });
        } else {
            rest();
        }
    });
    // Event filters see an event latest made first. The gate above counts
    // the frame once its expose is painted, so it is made before the hold,
    // which keeps that expose back; the restore below sees it before the
    // hold does, and starts at once. A window restored before it showed
    // has nothing left to wait for.
    if (!sessionRestored_)
        firstFrameHold_ = new FirstFrameHold(this, services_.firstFrameHold);
    // The saved board starts loading before the first frame, on the board
    // store's threads: the window comes up showing where that board will be,
    // never the invitation to choose one, and the board follows as soon as
    // its load allows rather than after the rescan and the index. Not from
    // here: the first window shows before the application's event loop
    // runs, and the sidebar rows the restore replaces would never be deleted.
    FirstFrameGate::before(this, [this] { restoreSession(); });
}

bool WorkspaceWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        if (menus_)
            menus_->refresh();
        bindCapture();
    }
    return QMainWindow::event(event);
}

void WorkspaceWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    render();
}

void WorkspaceWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    QuorvelMCPAppCoordinator::shared().removeWindow(sessionID_.toString(QUuid::WithoutBraces));
    // Closing a window forgets its session, except while the application
    // quits (the session store ignores the request then).
    services_.sessions->close(sessionID_, store_.workspaceURL());
    if (!activeBoard_)
        return;
    const QUuid boardID = activeBoard_->id;
    const QString title = activeBoard_->title;
    // The document may go with the window: the registry keeps the board
    // open and reports a failed save to every window still showing it.
    settledOnMainThread(services_.saveIfOpen(boardID)).then(qApp, [boardID, title](QFuture<void> saved) {
        try {
            saved.waitForFinished();
        } catch (const std::exception& error) {
            qCWarning(lcWorkspace) << "Saving board" << title << boardID << "when its window closed failed:" << errorMessage(error);
        }
    });
}

// "Show" on an AI surface asks exactly one window to open a board: the
// active workspace window, else the first one on screen.
void WorkspaceWindow::showPostedBoard(const QVariantMap& info)
{
    auto* chosen = qobject_cast<WorkspaceWindow*>(QApplication::activeWindow());
    if (!chosen) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<WorkspaceWindow*>(widget); window && window->isVisible()) {
                chosen = window;
                break;
            }
        }
    }
    if (chosen != this)
        return;
    const QUuid boardID = info.value(QStringLiteral("board")).toUuid();
    QSet<QUuid> elements;
    for (const QVariant& element : info.value(QStringLiteral("elements")).toList())
        elements.insert(element.toUuid());
    for (const BoardInfo& board : store_.referenceContainers() + store_.rootBoards()) {
        if (board.id != boardID)
            continue;
        settledOnMainThread(open(board, true)).then(this, [this, boardID, elements](QFuture<void> opened) {
            try {
                opened.waitForFinished();
            } catch (const std::exception& error) {
                qCWarning(lcWorkspace) << "Showing board" << boardID << "failed:" << errorMessage(error);
                return;
            }
            if (!elements.isEmpty() && document_ && document_->boardID() == boardID)
                document_->setSelection(elements);
        });
        return;
    }
}

// An AI write to the board this window shows becomes the document's last AI
// change (the next Undo reverts it); with Follow AI on, the first element it
// added is selected and brought to the middle. Other windows do nothing, and
// no window switches boards.
void WorkspaceWindow::noteAIWrite(const QVariantMap& info)
{
    const QUuid boardID = info.value(QStringLiteral("board")).toUuid();
    if (!document_ || document_->boardID() != boardID)
        return;
    AIChangeReference change;
    change.changeset = info.value(QStringLiteral("changeset")).toUuid();
    for (const QVariant& op : info.value(QStringLiteral("ops")).toList())
        change.ops.append(op.toUuid());
    document_->setLastAIChange(change);
    if (!services_.defaults->boolean(AICanvasStatus::kFollowKey).value_or(false))
        return;
    const QVariantList added = info.value(QStringLiteral("added")).toList();
    if (!added.isEmpty())
        document_->revealElement(added.first().toUuid());
}

// MARK: rendering

void WorkspaceWindow::render()
{
    updateSidebarInputs();
    updateMainArea();
    updateLayout();

    CanvasPillState pill;
    pill.sidebarVisible = isSidebarVisible();
    pill.showFind = !document_ || showsInbox();
    pill.showReturn = searchCheckpoint_.has_value();
    pill.board = activeBoard_;
    if (activeBoard_ && activeBoard_->projectID) {
        for (const ProjectInfo& project : store_.projects()) {
            if (project.id == *activeBoard_->projectID)
                pill.projectName = project.name;
        }
    }
    pill.busy = isBusy_;
    if (document_ && document_->saveStatus().state == BoardSaveStatus::State::Failed)
        pill.saveFailure = document_->saveStatus().failureMessage;
    pill_->setState(pill);
    aiStatus_->setBoard(activeBoard_, document_);
    // The pill and then the AI status lie over everything else in the panel.
    // Raising a widget moves it in the stacking order and redraws it, so
    // they are raised only when something has come above them.
    const QObjectList& stack = detail_->children();
    if (stack.size() < 2 || stack.at(stack.size() - 1) != aiStatus_ || stack.at(stack.size() - 2) != pill_) {
        pill_->raise();
        aiStatus_->raise();
    }

    setWindowTitle(activeBoard_ ? activeBoard_->title + QStringLiteral(" — Quorvel") : QStringLiteral("Quorvel"));
    Q_EMIT stateChanged();
}

void WorkspaceWindow::updateSidebarInputs()
{
    WorkspaceSidebarInputs inputs;
    inputs.inboxItemCount = int(InboxModel::of(store_).items().size());
    inputs.inboxSelected = showsInbox();
    inputs.projects = store_.projects();
    if (pendingBoardID_)
        inputs.selectedBoardID = pendingBoardID_;
    else if (activeBoard_)
        inputs.selectedBoardID = activeBoard_->id;
    inputs.workspaceURL = store_.workspaceURL();
    inputs.errorMessage = store_.errorMessage();
    inputs.duplicateConflict = store_.duplicateConflict();
    inputs.inbox = store_.inbox();
    WorkspaceSidebar* bar = sidebar();
    if (!(bar->inputs().inboxItemCount == inputs.inboxItemCount && bar->inputs().projects == inputs.projects && bar->inputs().selectedBoardID == inputs.selectedBoardID
          && bar->inputs().inboxSelected == inputs.inboxSelected && bar->inputs().workspaceURL == inputs.workspaceURL
          && bar->inputs().errorMessage == inputs.errorMessage && bar->inputs().duplicateConflict == inputs.duplicateConflict
          && bar->inputs().inbox == inputs.inbox))
        bar->setInputs(inputs);
    if (bar->focusedProjectID() != focusedProjectID_)
        bar->setFocusedProjectID(focusedProjectID_);
    if (bar->expandedProjects() != expandedProjects_)
        bar->setExpandedProjects(expandedProjects_);
}

void WorkspaceWindow::updateMainArea()
{
    if (showsInbox()) {
        mainArea_->setCurrentWidget(inboxScreen_);
    } else if (document_) {
        if (!boardArea_ || boardAreaDocument_ != document_.get()) {
            if (boardArea_) {
                mainArea_->removeWidget(boardArea_);
                boardArea_->deleteLater();
            }
            boardArea_ = services_.boardArea(document_, mainArea_);
            boardAreaDocument_ = document_.get();
            if (auto* area = qobject_cast<BoardArea*>(boardArea_.data())) {
                EmptyBoardHint::install(area->canvas(), document_.get());
                connect(area->canvas(), &InfiniteCanvasView::showInfoRequested, this, [this] {
                    inspectorVisible_ = true;
                    render();
                });
                connect(area->canvas(), &InfiniteCanvasView::searchRequested, this, [this] { openReferenceSearch(false); });
                connect(area->canvas(), &InfiniteCanvasView::findRelatedRequested, this,
                        [this](const QUuid& id) { referenceSearch_->open(false, id); });
            }
            mainArea_->addWidget(boardArea_);
            connect(document_.get(), &CanvasDocument::saveStatusChanged, this, [this, doc = document_.get()] {
                if (doc == document_.get())
                    render();
            });
            // Commands that depend on the selection follow it at once, so
            // their shortcuts are live when they apply.
            connect(document_.get(), &CanvasDocument::selectionChanged, this, [this, doc = document_.get()] {
                if (menus_)
                    menus_->refresh();
                if (doc == document_.get())
                    updateMetadataWanted();
            });
            connect(document_.get(), &CanvasDocument::elementsChanged, this, [this, doc = document_.get()] {
                if (menus_)
                    menus_->refresh();
                if (doc == document_.get() && referenceSearch_->visible())
                    referenceSearch_->refresh();
            });
        }
        // The keyboard the bare paper held while the board loaded goes to
        // its canvas, not back to the sidebar's filter.
        const bool focusWaiting = mainArea_->currentWidget() == openingCanvas_ && focusWidget() == openingCanvas_;
        mainArea_->setCurrentWidget(boardArea_);
        if (focusWaiting)
            boardArea_->setFocus(Qt::OtherFocusReason);
    } else {
        mainArea_->setCurrentWidget(pendingBoardID_ || boardComing_ ? openingCanvas_ : emptyCanvas_);
        // No board is shown: let its canvas (and the document it holds) go.
        if (boardArea_) {
            mainArea_->removeWidget(boardArea_);
            boardArea_->deleteLater();
            boardArea_.clear();
            boardAreaDocument_ = nullptr;
        }
    }
    // The busy capsule shows only over a canvas.
    busy_->setVisible(isBusy_ && document_ && !showsInbox());
    if (busy_->isVisible()) {
        busy_->adjustSize();
        busy_->move((detail_->width() - busy_->width()) / 2, 12 + 40);
        busy_->raise();
    }
}

void WorkspaceWindow::updateLayout()
{
    sidebarColumn_->setVisible(sidebarColumnShown());
    updateInspector();
}

void WorkspaceWindow::updateInspector()
{
    const bool canvasShown = document_ && !showsInbox();
    // The model shows the window's board; it loads again when that changes.
    const std::optional<QUuid> board = document_ && !showsInbox() ? document_->boardID() : std::nullopt;
    updateMetadataWanted();
    if (board != inspectedBoard_) {
        inspectedBoard_ = board;
        metadata_->load(board);
    }
    inspectorColumn_->setPanelWidth(inspectorWidth_);
    inspectorColumn_->setDocument(canvasShown ? document_ : nullptr);
    inspectorColumn_->setVisible(inspectorVisible_ && canvasShown);
    if (auto* area = qobject_cast<BoardArea*>(boardArea_.data())) {
        MetadataSelectionBadge* badge = area->canvas()->metadataBadge();
        badge->configure(metadata_, [this] {
            MetadataLatencyTrace::begin(QStringLiteral("Open from summary"), QStringLiteral("panel"), std::nullopt);
            inspectorVisible_ = true;
            render();
        });
        badge->setShown(canvasShown && !inspectorVisible_);
        // AI notices and banners leave the selection's summary readable.
        if (aiStatus_)
            aiStatus_->keepClearOf(badge->hitArea());
    } else if (aiStatus_) {
        aiStatus_->keepClearOf(nullptr);
    }
}

void WorkspaceWindow::updateMetadataWanted()
{
    // The column and the badge show the selected elements' items, and the
    // open column the model's error line: with the column closed and nothing
    // selected no one looks, and a board being analysed is not read again on
    // each of its announcements.
    const bool canvasShown = document_ && !showsInbox();
    metadata_->setWanted(canvasShown && (inspectorVisible_ || !document_->selection().isEmpty()));
}

// MARK: opening

QFuture<void> WorkspaceWindow::open(const BoardInfo& board, bool revealProject)
{
    if (activeBoard_ && activeBoard_->id == board.id && document_) {
        if (pendingBoardID_) {
            ++openGeneration_;
            isBusy_ = false;
            pendingBoardID_.reset();
            render();
        }
        return QtFuture::makeReadyFuture();
    }
    const int generation = ++openGeneration_;
    if (activeBoard_ && activeBoard_->id != board.id)
        saveInBackground(activeBoard_->id, QStringLiteral("Couldn’t Save Board"));

    if (const std::shared_ptr<CanvasDocument> cached = boardCache_.document(board.id)) {
        isBusy_ = false;
        pendingBoardID_.reset();
        showDocument(board, cached, revealProject);
        return QtFuture::makeReadyFuture();
    }

    isBusy_ = true;
    pendingBoardID_ = board.id;
    render();
    QFuture<std::shared_ptr<CanvasDocument>> loading;
    try {
        loading = services_.openDocument(board);
    } catch (...) {
        loading = failedFuture<std::shared_ptr<CanvasDocument>>(std::current_exception());
    }
    return settledOnMainThread(loading).then(this, [this, generation, board, revealProject](QFuture<std::shared_ptr<CanvasDocument>> loaded) {
        try {
            const std::shared_ptr<CanvasDocument> document = loaded.result();
            // A later request replaced this one: its document is not shown.
            if (generation != openGeneration_)
                return;
            showDocument(board, document, revealProject);
            if (generation == openGeneration_) {
                isBusy_ = false;
                pendingBoardID_.reset();
            }
        } catch (...) {
            if (generation != openGeneration_)
                return;
            setAlert(QStringLiteral("Couldn’t Open Board"), errorMessage(std::current_exception()));
            isBusy_ = false;
            pendingBoardID_.reset();
        }
        render();
    });
}

void WorkspaceWindow::showDocument(const BoardInfo& board, const std::shared_ptr<CanvasDocument>& document, bool revealProject)
{
    boardCache_.remember(document, board.id);
    setActive(board, document);
    focusedProjectID_ = board.projectID;
    if (revealProject && board.projectID)
        expandedProjects_.insert(*board.projectID);
    persistSession();
    render();
    // The canvas covers its area, which therefore never paints itself. The
    // Waiting Room has no canvas: it is drawn with the window, and nothing
    // is held back for it.
    if (auto* area = qobject_cast<BoardArea*>(boardArea_.data()); isRestoringSession_ && area && !showsInbox()) {
        restoredFramePending_ = true;
        new RestoredBoardFrameNote(area->canvas(), board.id, [this] {
            restoredFramePending_ = false;
            runAfterRestoredFrame();
        });
    }
}

void WorkspaceWindow::setActive(const std::optional<BoardInfo>& board, const std::shared_ptr<CanvasDocument>& document)
{
    const bool boardChanged = (activeBoard_ ? std::optional(activeBoard_->id) : std::nullopt)
        != (board ? std::optional(board->id) : std::nullopt);
    activeBoard_ = board;
    document_ = document;
    QuorvelMCPAppCoordinator::shared().setWindow(sessionID_.toString(QUuid::WithoutBraces), board ? std::optional(board->id) : std::nullopt,
                                                 document);
    // A board restored at start is given to search with the rest of the
    // start-up, once it is on screen: the index's load, spread over every
    // core, would hold back the board's load, its pictures and its frame.
    if (boardChanged && shownOnce_ && !isRestoringSession_)
        configureSearch();
}

void WorkspaceWindow::saveInBackground(const QUuid& boardID, const QString& failureTitle)
{
    settledOnMainThread(services_.saveIfOpen(boardID)).then(this, [this, failureTitle](QFuture<void> saved) {
        try {
            saved.waitForFinished();
        } catch (...) {
            setAlert(failureTitle, errorMessage(std::current_exception()));
        }
    });
}

void WorkspaceWindow::perform(std::function<QFuture<void>()> operation)
{
    QFuture<void> running;
    try {
        running = operation();
    } catch (...) {
        setAlert(kProjectActionFailed, errorMessage(std::current_exception()));
        return;
    }
    settledOnMainThread(running).then(this, [this](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            setAlert(kProjectActionFailed, errorMessage(std::current_exception()));
        }
    });
}

// MARK: board and project actions

void WorkspaceWindow::createBoard(const std::optional<QUuid>& projectID)
{
    TextPrompt prompt;
    prompt.title = QStringLiteral("New Board");
    prompt.value = QStringLiteral("Untitled Board");
    prompt.submit = [this, projectID](const QString& name) {
        perform([this, name, projectID] {
            return settledOnMainThread(store_.createBoard(name, projectID)).then(this, [this](const BoardInfo& board) {
                store_.refresh();
                open(board, true);
            });
        });
    };
    setTextPrompt(std::move(prompt));
}

void WorkspaceWindow::createProject()
{
    TextPrompt prompt;
    prompt.title = QStringLiteral("New Project");
    prompt.value = QStringLiteral("Untitled Project");
    prompt.submit = [this](const QString& name) {
        perform([this, name] {
            return settledOnMainThread(store_.createProject(name)).then(this, [this](const ProjectInfo& project) {
                focusedProjectID_ = project.id;
                expandedProjects_.insert(project.id);
                persistSession();
                render();
            });
        });
    };
    setTextPrompt(std::move(prompt));
}

void WorkspaceWindow::promptRenameBoard(const BoardInfo& board)
{
    if (board.isInbox)
        return;
    TextPrompt prompt;
    prompt.title = QStringLiteral("Rename Board");
    prompt.value = board.title;
    prompt.submit = [this, board](const QString& name) { renameBoard(board, name); };
    setTextPrompt(std::move(prompt));
}

void WorkspaceWindow::promptRenameProject(const ProjectInfo& project)
{
    TextPrompt prompt;
    prompt.title = QStringLiteral("Rename Project");
    prompt.value = project.name;
    prompt.submit = [this, project](const QString& name) { renameProject(project, name); };
    setTextPrompt(std::move(prompt));
}

void WorkspaceWindow::renameBoard(const BoardInfo& board, const QString& name)
{
    perform([this, id = board.id, name] { return settledOnMainThread(store_.renameBoard(id, name)).then(this, [this] { store_.refresh(); }); });
}

void WorkspaceWindow::renameProject(const ProjectInfo& project, const QString& name)
{
    perform([this, id = project.id, name] { return settledOnMainThread(store_.renameProject(id, name)).then(this, [this] { store_.refresh(); }); });
}

void WorkspaceWindow::shareBoard(const BoardInfo& board)
{
    if (!services_.chooseShareDestination)
        return;
    std::optional<QString> destination = services_.chooseShareDestination(
        this, QStringLiteral("Share a Copy of ") + board.title, board.title + QStringLiteral(".quorvel"));
    if (!destination || destination->isEmpty())
        return;
    if (!destination->endsWith(QStringLiteral(".quorvel"), Qt::CaseInsensitive))
        destination = *destination + QStringLiteral(".quorvel");
    perform([this, id = board.id, path = *destination] { return store_.shareBoard(id, path); });
}

void WorkspaceWindow::confirmDeleteBoard(const BoardInfo& board)
{
    const QString message = QStringLiteral("Move “") + board.title + QStringLiteral("” to the Trash?");
    if (!services_.confirm(message, QStringLiteral("You can restore it from the Trash."), QStringLiteral("Move to Trash")))
        return;
    perform([this, id = board.id] {
        return settledOnMainThread(store_.deleteBoard(id)).then(this, [this, id] {
            store_.refresh();
            boardCache_.remove(id);
            if (activeBoard_ && activeBoard_->id == id) {
                setActive(std::nullopt, nullptr);
                persistSession();
            }
            render();
        });
    });
}

void WorkspaceWindow::confirmDeleteProject(const ProjectInfo& project)
{
    const QString message = QStringLiteral("Move “") + project.name + QStringLiteral("” to the Trash?");
    const QString informative = project.boards.isEmpty()
        ? QStringLiteral("This project folder will be moved to the Trash.")
        : QStringLiteral("This also moves its %1 board(s) to the Trash.").arg(project.boards.size());
    if (!services_.confirm(message, informative, QStringLiteral("Move to Trash")))
        return;
    perform([this, project] {
        return settledOnMainThread(store_.deleteProject(project.id)).then(this, [this, project] {
            store_.refresh();
            for (const BoardInfo& board : project.boards)
                boardCache_.remove(board.id);
            if (activeBoard_ && activeBoard_->projectID == project.id) {
                setActive(std::nullopt, nullptr);
                persistSession();
            }
            render();
        });
    });
}

void WorkspaceWindow::resolveDuplicate()
{
    const std::optional<DuplicateConflict> conflict = store_.duplicateConflict();
    if (!conflict)
        return;
    const QString message = QStringLiteral("Import copied ")
        + (conflict->kind == DuplicateConflict::Kind::Project ? QStringLiteral("project") : QStringLiteral("board")) + QStringLiteral("?");
    const QString informative = QStringLiteral("Keep ") + conflict->originalURL
        + QStringLiteral(" with its current identity. Assign a new identity to ") + conflict->copyURL
        + QStringLiteral(" so both can appear in Quorvel.");
    if (!services_.confirm(message, informative, QStringLiteral("Import Copy")))
        return;
    perform([this] { return store_.resolveDuplicateAsCopy(); });
}

void WorkspaceWindow::closeActiveBoard()
{
    if (!activeBoard_)
        return;
    ++openGeneration_;
    pendingBoardID_.reset();
    isBusy_ = true;
    render();
    const QUuid closing = activeBoard_->id;
    settledOnMainThread(services_.saveIfOpen(closing)).then(this, [this, closing](QFuture<void> saved) {
        try {
            saved.waitForFinished();
            if (activeBoard_ && activeBoard_->id == closing) {
                setActive(std::nullopt, nullptr);
                persistSession();
            }
        } catch (...) {
            setAlert(QStringLiteral("Couldn’t Close Board"), errorMessage(std::current_exception()));
        }
        isBusy_ = false;
        render();
    });
}

void WorkspaceWindow::openInbox()
{
    const std::optional<BoardInfo> inbox = store_.inbox();
    if (!inbox) {
        setAlert(QStringLiteral("Waiting Room Unavailable"),
                 store_.inboxError().value_or(InboxError::message(InboxError::Case::Unavailable)));
        return;
    }
    open(*inbox, true);
}

void WorkspaceWindow::bindCapture()
{
    // The popover, the tray and the capture shortcut save into the Waiting
    // Room of the window the user looked at last. Its "Open Waiting Room"
    // outlives the window: a closed window comes back, on the Waiting Room.
    QPointer<WorkspaceWindow> window(this);
    WorkspaceStore* store = &store_;
    WorkspaceSessionStore* sessions = services_.sessions;
    const std::function<void(const QUuid&)> reopen = services_.openWindow;
    const QUuid sessionID = sessionID_;
    InboxMenuBarController::shared().configure(InboxCaptureBinding::of(InboxModel::of(store_)),
                                               [window, store, sessions, reopen, sessionID] {
        if (window) {
            window->show();
            window->raise();
            window->activateWindow();
            window->openInbox();
            return;
        }
        const std::optional<BoardInfo> inbox = store->inbox();
        if (!inbox)
            return;
        // A closed window forgot its session: it is recorded again with the
        // Waiting Room as its board, which the reopened window restores.
        if (sessions)
            sessions->createWindow(store->workspaceURL(), inbox->id, sessionID);
        if (reopen)
            reopen(sessionID);
    });
}

void WorkspaceWindow::openBoardInNewWindow(const BoardInfo& board)
{
    const WorkspaceWindowSession record = services_.sessions->createWindow(store_.workspaceURL(), board.id, QUuid::createUuid());
    if (services_.openWindow)
        services_.openWindow(record.id);
}

QFuture<void> WorkspaceWindow::importBoardFile(const QString& path)
{
    if (QFileInfo(path).suffix().toLower() != QStringLiteral("quorvel"))
        return QtFuture::makeReadyFuture();
    // A board named when the application starts is what the person asked
    // to see: the window's saved board must not replace it once the first
    // frame is up.
    if (!sessionRestored_)
        boardAskedBeforeRestore_ = true;
    // From here the board is opening, or its copy is on the way (or it
    // failed and says so).
    boardComing_ = false;
    store_.refresh();
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QList<BoardInfo> boards = store_.referenceContainers();
    for (const BoardInfo& board : boards) {
        if (!wanted.isEmpty() && QFileInfo(board.url).canonicalFilePath() == wanted) {
            open(board, true);
            return QtFuture::makeReadyFuture();
        }
    }
    // A package from outside that an earlier request imported opens as that
    // copy: starting with the same path again must not pile up copies.
    const QString workspace = store_.workspaceURL();
    if (const std::optional<QUuid> copy = importedCopy(*services_.defaults, workspace, wanted)) {
        for (const BoardInfo& board : boards) {
            if (board.id == *copy) {
                open(board, true);
                return QtFuture::makeReadyFuture();
            }
        }
    }
    // The copy is being made: the paper stays bare until it opens.
    boardComing_ = true;
    QFuture<void> running;
    try {
        running = settledOnMainThread(store_.importBoard(path, focusedProjectID_)).then(this, [this, workspace, wanted](const BoardInfo& board) {
            rememberImportedCopy(*services_.defaults, workspace, wanted, board.id);
            open(board, true);
        });
    } catch (...) {
        running = QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
    return settledOnMainThread(running).then(this, [this](QFuture<void> done) {
        boardComing_ = false;
        try {
            done.waitForFinished();
        } catch (...) {
            render();
            setAlert(kProjectActionFailed, errorMessage(std::current_exception()));
            throw;
        }
    });
}

// Per workspace folder, each imported package's real path and the id its
// copy received.
std::optional<QUuid> WorkspaceWindow::importedCopy(const UserDefaults& defaults, const QString& workspace, const QString& source)
{
    if (source.isEmpty())
        return std::nullopt;
    const std::optional<QJsonValue> all = defaults.value(QString::fromLatin1(kImportedPackagesKey));
    if (!all || !all->isObject())
        return std::nullopt;
    const QUuid id = QUuid::fromString(all->toObject().value(workspace).toObject().value(source).toString());
    if (id.isNull())
        return std::nullopt;
    return id;
}

void WorkspaceWindow::rememberImportedCopy(UserDefaults& defaults, const QString& workspace, const QString& source, const QUuid& copy)
{
    if (source.isEmpty())
        return;
    const QString key = QString::fromLatin1(kImportedPackagesKey);
    QJsonObject all = defaults.value(key).value_or(QJsonValue()).toObject();
    QJsonObject copies = all.value(workspace).toObject();
    copies.insert(source, copy.toString(QUuid::WithoutBraces));
    all.insert(workspace, copies);
    defaults.setValue(key, all);
}

// MARK: window actions

void WorkspaceWindow::toggleInspector()
{
    inspectorVisible_ = !inspectorVisible_;
    render();
}

void WorkspaceWindow::focusSidebarSearch()
{
    if (!isSidebarVisible())
        setSidebarVisible(true);
    sidebar()->setFocusSearch(true);
}

void WorkspaceWindow::openReferenceSearch(bool projectScope)
{
    referenceSearch_->open(projectScope, std::nullopt);
}

void WorkspaceWindow::findRelated()
{
    if (!document_ || document_->selection().isEmpty())
        return;
    referenceSearch_->open(false, *document_->selection().cbegin());
}

// MARK: search

ReferenceSearchView* WorkspaceWindow::searchView() const
{
    return searchView_;
}

void WorkspaceWindow::configureSearch()
{
    referenceSearch_->configure(store_, activeBoard_);
}

void WorkspaceWindow::presentSearch(bool visible)
{
    if (visible) {
        if (searchView_) {
            searchView_->raise();
            return;
        }
        auto* view = new ReferenceSearchView(*referenceSearch_, [this](const ReferenceHit& hit) { revealReference(hit); }, this);
        searchView_ = view;
        view->open();
        return;
    }
    if (!searchView_)
        return;
    ReferenceSearchView* view = searchView_;
    searchView_.clear();
    view->hide();
    view->deleteLater();
    // The keyboard goes back to the board.
    if (auto* area = qobject_cast<BoardArea*>(boardArea_.data()); area && mainArea_->currentWidget() == area)
        area->canvas()->setFocus();
}

QFuture<void> WorkspaceWindow::revealReference(const ReferenceHit& hit)
{
    std::optional<BoardInfo> board;
    for (const BoardInfo& candidate : store_.referenceContainers()) {
        if (candidate.id == hit.record.boardID) {
            board = candidate;
            break;
        }
    }
    if (!board) {
        referenceSearch_->reportUnavailable();
        return QtFuture::makeReadyFuture();
    }
    // The return point is where the first of a chain of reveals started.
    if (!searchCheckpoint_ && activeBoard_ && document_)
        searchCheckpoint_ = ReferenceNavigationCheckpoint {*activeBoard_, document_->camera(), document_->selection()};
    return settledOnMainThread(open(*board, true)).then(this, [this, hit] {
        if (document_ && ReferenceNavigator::reveal(hit, *document_)) {
            referenceSearch_->remember();
            referenceSearch_->setVisible(false);
            referenceSearch_->cancelTask();
        } else {
            referenceSearch_->reportUnavailable();
        }
        render();
    });
}

QFuture<void> WorkspaceWindow::returnFromSearch()
{
    if (!searchCheckpoint_)
        return QtFuture::makeReadyFuture();
    const ReferenceNavigationCheckpoint checkpoint = *searchCheckpoint_;
    BoardInfo board = checkpoint.board;
    // The board may have been renamed or moved since.
    for (const BoardInfo& candidate : store_.referenceContainers()) {
        if (candidate.id == board.id)
            board = candidate;
    }
    return settledOnMainThread(open(board, true)).then(this, [this, checkpoint] {
        if (!document_ || document_->boardID() != std::optional(checkpoint.board.id))
            return;
        document_->setCamera(checkpoint.camera);
        QSet<QUuid> selection;
        for (const CanvasElement& element : document_->elements()) {
            if (checkpoint.selection.contains(element.id))
                selection.insert(element.id);
        }
        document_->setSelection(selection);
        document_->setMetadataHighlight(std::nullopt);
        searchCheckpoint_.reset();
        render();
    });
}

// MARK: session

void WorkspaceWindow::restoreSession()
{
    if (sessionRestored_)
        return;
    const QString workspace = store_.workspaceURL();
    const WorkspaceWindowSession record = services_.sessions->createWindow(workspace, std::nullopt, sessionID_);
    expandedProjects_ = record.expandedProjectIDs;
    focusedProjectID_ = WindowSessionRules::repairedFocus(record.focusedProjectID, store_.projects());
    sessionRestored_ = true;

    for (const QUuid& other : services_.sessions->additionalWindowIDs(workspace, sessionID_)) {
        if (services_.openWindow)
            services_.openWindow(other);
    }

    if (boardAskedBeforeRestore_ || boardComing_ || activeBoard_ || pendingBoardID_) {
        // A board asked for at start, or opened before the window first
        // showed, stays, with its project in view; the saved board is not
        // loaded only to be replaced. The record is written once it shows.
        const std::optional<BoardInfo> asked = activeBoard_;
        if (asked && asked->projectID) {
            focusedProjectID_ = asked->projectID;
            expandedProjects_.insert(*asked->projectID);
        }
        if (activeBoard_ || pendingBoardID_)
            persistSession();
        render();
        releaseFirstFrameWhenReady();
        return;
    }
    if (record.boardID) {
        const QList<BoardInfo> boards = store_.referenceContainers();
        const auto saved = std::find_if(boards.cbegin(), boards.cend(), [&](const BoardInfo& b) { return b.id == *record.boardID; });
        if (saved == boards.cend()) {
            // Deleted or moved away between runs: nothing is opened in its
            // place, and the person learns why the board is not back.
            setAlert(kLastBoardMissingTitle, kLastBoardMissingMessage, WorkspaceAlert::Kind::Information);
        } else {
            isRestoringSession_ = true;
            const QUuid savedID = saved->id;
            const std::optional<QUuid> savedFocus = record.focusedProjectID;
            QFuture<void> opened = open(*saved, false);
            // The window takes the keyboard for the board coming: the
            // sidebar's filter would take it with a frame of its own, and
            // give it up with another once the canvas is there.
            if (pendingBoardID_ && !document_)
                openingCanvas_->setFocus(Qt::OtherFocusReason);
            settledOnMainThread(opened).then(this, [this, savedID, savedFocus](QFuture<void>) {
                isRestoringSession_ = false;
                releaseFirstFrameWhenReady();
                // Unless a canvas is still to paint the board: it did not
                // open, it is the Waiting Room, or it is on screen already.
                if (!restoredFramePending_)
                    runAfterRestoredFrame();
                if (activeBoard_ && activeBoard_->id == savedID && savedFocus) {
                    for (const ProjectInfo& project : store_.projects()) {
                        if (project.id == *savedFocus)
                            focusedProjectID_ = savedFocus;
                    }
                }
                persistSession();
                render();
            });
            render();
            return;
        }
    }
    if (record.showInbox.value_or(false) && store_.inbox()) {
        inboxOpenedByRestore_ = true;
        open(*store_.inbox(), true);
        render();
        releaseFirstFrameWhenReady();
        return;
    }
    persistSession();
    render();
    releaseFirstFrameWhenReady();
}

void WorkspaceWindow::releaseFirstFrameWhenReady()
{
    if (!firstFrameHold_ || !firstFrameHold_->held()) {
        stopFirstFrameWatch();
        return;
    }
    if (!sessionRestored_ || isRestoringSession_)
        return;
    auto* area = qobject_cast<BoardArea*>(boardArea_.data());
    if (restoredFramePending_ && area && !showsInbox()) {
        InfiniteCanvasView* canvas = area->canvas();
        // A frame gone through unseen starts the decodes of the cards in view
        // at the size the canvas has once laid out; the held frame then
        // shows them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (canvas->size() != firstFramePreparedSize_) {
            firstFramePreparedSize_ = canvas->size();
            canvas->prepareFrame();
        }
        if (!canvasCardsDrawn(*canvas)) {
            // Looked at again when a picture arrives or the canvas is laid
            // out anew; the hold's cap ends the wait all the same.
            if (!firstFrameWatch_ || firstFrameWatch_->canvas() != canvas) {
                stopFirstFrameWatch();
                firstFrameWatch_ = new CanvasPicturesWatch(canvas, [this] { releaseFirstFrameWhenReady(); }, this);
            }
            return;
        }
    }
    stopFirstFrameWatch();
    firstFrameHold_->release();
}

void WorkspaceWindow::stopFirstFrameWatch()
{
    // Possibly from within the watch's own check.
    if (CanvasPicturesWatch* watch = std::exchange(firstFrameWatch_, nullptr))
        watch->deleteLater();
}

void WorkspaceWindow::runAfterRestoredFrame()
{
    if (const std::function<void()> work = std::exchange(afterRestoredFrame_, {}))
        work();
}

void WorkspaceWindow::persistSession()
{
    if (!sessionRestored_ || isRestoringSession_)
        return;
    WorkspaceWindowSession record;
    record.id = sessionID_;
    if (activeBoard_)
        record.boardID = activeBoard_->id;
    record.focusedProjectID = focusedProjectID_;
    record.expandedProjectIDs = expandedProjects_;
    record.showInbox = showsInbox();
    services_.sessions->update(record, store_.workspaceURL());
}

void WorkspaceWindow::reconcileActiveBoard()
{
    const WindowSessionRules::Reconciled result = WindowSessionRules::reconcile(
        activeBoard_, focusedProjectID_, store_.referenceContainers(), store_.projects());
    focusedProjectID_ = result.focusedProjectID;
    if (result.boardGone) {
        // A board deleted or moved away outside this window leaves no
        // document behind that a later open could show stale.
        if (activeBoard_)
            boardCache_.remove(activeBoard_->id);
        setActive(std::nullopt, nullptr);
    }
    else if (result.activeBoard)
        activeBoard_ = result.activeBoard;
    persistSession();
}

// MARK: prompts and alerts

void WorkspaceWindow::setAlert(const QString& title, const QString& message, WorkspaceAlert::Kind kind)
{
    alert_ = WorkspaceAlert {QUuid::createUuid(), title, message, kind};
    presentAlert();
}

void WorkspaceWindow::dismissAlert()
{
    alert_.reset();
    if (alertBox_)
        alertBox_->deleteLater();
    alertBox_.clear();
}

void WorkspaceWindow::presentAlert()
{
    if (alertBox_) {
        alertBox_->disconnect(this);
        alertBox_->close();
        alertBox_->deleteLater();
    }
    if (!alert_)
        return;
    const QMessageBox::Icon icon = alert_->kind == WorkspaceAlert::Kind::Information ? QMessageBox::Information : QMessageBox::Warning;
    auto* box = new TitleSizedMessageBox(icon, alert_->title, alert_->title, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("window.alert"));
    box->setInformativeText(alert_->message);
    box->setWindowModality(Qt::WindowModal);
    const QUuid id = alert_->id;
    connect(box, &QMessageBox::finished, this, [this, id] {
        if (alert_ && alert_->id == id)
            dismissAlert();
    });
    alertBox_ = box;
    box->open();
}

void WorkspaceWindow::setTextPrompt(TextPrompt prompt)
{
    textPrompt_ = std::move(prompt);
    presentPrompt();
}

void WorkspaceWindow::presentPrompt()
{
    if (sheet_) {
        sheet_->disconnect(this);
        sheet_->close();
        sheet_->deleteLater();
    }
    if (!textPrompt_)
        return;
    auto* sheet = new TextEntrySheet(textPrompt_->title, textPrompt_->value, this);
    const QUuid id = textPrompt_->id;
    connect(sheet, &TextEntrySheet::submitted, this, [this, id](const QString& name) {
        if (textPrompt_ && textPrompt_->id == id)
            submitTextPrompt(name);
    });
    connect(sheet, &TextEntrySheet::cancelled, this, [this, id] {
        if (textPrompt_ && textPrompt_->id == id)
            cancelTextPrompt();
    });
    sheet_ = sheet;
    sheet->open();
}

void WorkspaceWindow::cancelTextPrompt()
{
    textPrompt_.reset();
    if (sheet_) {
        sheet_->disconnect(this);
        sheet_->deleteLater();
    }
    sheet_.clear();
}

void WorkspaceWindow::submitTextPrompt(const QString& name)
{
    const QString trimmed = TextEntrySheet::trimmedName(name);
    if (trimmed.isEmpty() || !textPrompt_)
        return;
    const TextPrompt prompt = *textPrompt_;
    cancelTextPrompt();
    if (prompt.submit)
        prompt.submit(trimmed);
}

// MARK: application services

QFuture<std::shared_ptr<CanvasDocument>> WorkspaceWindowServices::openInRegistry(const BoardInfo& board)
{
    return BoardSessionRegistry::shared().open(BoardLocation {board.id, board.url, board.isInbox, board.title});
}

WorkspaceWindowServices WorkspaceWindowServices::application()
{
    WorkspaceWindowServices services;
    services.openDocument = &WorkspaceWindowServices::openInRegistry;
    services.saveIfOpen = [](const QUuid& id) { return BoardSessionRegistry::shared().saveIfOpen(id); };
    services.sessions = &WorkspaceSessionStore::shared();
    services.defaults = &UserDefaults::standard();
    services.search = ReferenceSearchServices::application();
    services.onboarding = &OnboardingState::shared();
    services.boardArea = defaultBoardAreaFactory();
    services.reveal = [](const QString& path, std::function<void(const QString&)> failed) {
        FileManagerReveal::show(path, qApp, std::move(failed));
    };
    services.chooseShareDestination = [](QWidget* parent, const QString& title, const QString& proposedName) -> std::optional<QString> {
        const QString chosen = QFileDialog::getSaveFileName(parent, title, proposedName, QStringLiteral("Quorvel boards (*.quorvel)"));
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen;
    };
    services.confirm = [](const QString& message, const QString& informative, const QString& acceptTitle) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorvel"), message, QMessageBox::NoButton, QApplication::activeWindow());
        box.setInformativeText(informative);
        QPushButton* accept = box.addButton(acceptTitle, QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(accept);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        return box.clickedButton() == accept;
    };
    return services;
}

} // namespace quorvel
