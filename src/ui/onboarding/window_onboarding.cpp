/*
 * Drives what a newcomer meets in a workspace window: a delayed welcome, the starts it leads to, a
 * checklist in the sidebar, and tips. The window's stateChanged signal is the main input. Its
 * handler fills a waiting sample board, then compares the window with remembered flags, element
 * ids and a tip trigger, so that changes, not repeated signals, record events in OnboardingState
 * and re-evaluate tips. New boards are made in asynchronous steps through the window's perform, so
 * later steps check again which board is open before they touch it.
 */
#include "ui/onboarding/window_onboarding.h"

#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/app/workspace_window.h"
#include "ui/onboarding/getting_started_card.h"
#include "ui/onboarding/sample_board.h"
#include "ui/onboarding/tip_host.h"
#include "ui/onboarding/tip_presenter.h"
#include "ui/app/board_area.h"
#include "ui/app/quorvel_undo_routing.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/controls/quorvel_button.h"
#include "ui/inspector/metadata_selection_badge.h"
#include "annotations/annotation_session.h"
#include "ui/workspace/workspace_sidebar.h"
#include "ui/onboarding/welcome_view.h"

#include "document/canvas_document.h"
#include "inbox/inbox_model.h"
#include "onboarding/onboarding_state.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/notification_hub.h"
#include "search_panel/reference_search_model.h"
#include "workspace/workspace_store.h"

#include <QApplication>

#include <algorithm>

namespace quorvel {

namespace {

const QString kFirstBoard = QStringLiteral("My First Board");
const QString kFirstProject = QStringLiteral("My First Project");
// installSampleBoard also looks an existing project up by this name, so changing it makes the next
// install create a new project beside the old one.
const QString kSampleProject = QStringLiteral("Welcome");
const QString kSampleBoard = QStringLiteral("Sample Board");
const QString kOpenAIConnect = QStringLiteral("quorvel.openAIConnect");

} // namespace

WindowOnboarding::WindowOnboarding(WorkspaceWindow& window, OnboardingState& state, std::shared_ptr<Clock> clock)
    : QObject(&window)
    , window_(window)
    , state_(state)
    , clock_(clock ? std::move(clock) : Clock::system())
    , script_(OnboardingQA::env())
{
    // The sample is filled once its document is the window's.
    connect(&window_, &WorkspaceWindow::stateChanged, this, [this] {
        // Filling comes first so that, for a document not watched yet, windowChanged takes the
        // filled board as its starting point.
        populatePendingSample();
        windowChanged();
    });
    connect(&window_.referenceSearch(), &ReferenceSearchModel::visibleChanged, this, [this](bool visible) {
        if (visible)
            state_.record(OnboardingEvent::SearchOpened);
    });
    connect(&NotificationHub::instance(), &NotificationHub::posted, this, [this](const QString& name, const QVariantMap&) {
        if (name == kOpenAIConnect)
            state_.record(OnboardingEvent::AIOpened);
    });
    // The card's inbox action does nothing while the store has no inbox.
    checklist_ = new GettingStartedCard(
        state_, [this] { if (window_.store().inbox()) window_.openInbox(); }, [] { requestAIConnect(); }, clock_);
    window_.sidebar()->setFooter(checklist_);
    // The AI row names the level the workspace is at, as it changes.
    const auto followLevel = [this] {
        QuorvelMCPAppCoordinator& coordinator = QuorvelMCPAppCoordinator::shared();
        checklist_->setAIAccessLevel(coordinator.workspace() ? std::optional(coordinator.level()) : std::nullopt);
    };
    connect(&QuorvelMCPAppCoordinator::shared(), &QuorvelMCPAppCoordinator::changed, checklist_, followLevel);
    // The signal reports changes only, so the level at start is read here once.
    followLevel();

    // Presenter and host need each other. The lambda looks tipHost_ up when it is called, which
    // lets the presenter be built first, but it must not be called before the next line has set
    // the host.
    tips_ = new TipPresenter(state_, [this](TipAnchor anchor) { return tipHost_->anchorRect(anchor).has_value(); }, clock_, this);
    tipHost_ = new TipHost(*tips_, window_.centralWidget());
    // Finds the canvas afresh on each call, because the open board changes while the anchors stay
    // registered. It gives null with no document, with the inbox showing, or when no visible area
    // holds the window's document, and the anchors below then give null too.
    const auto canvas = [this]() -> InfiniteCanvasView* {
        if (!window_.document() || window_.showsInbox())
            return nullptr;
        for (BoardArea* area : window_.findChildren<BoardArea*>()) {
            if (area->document() == window_.document() && area->isVisible())
                return area->canvas();
        }
        return nullptr;
    };
    // The selection's metadata badge, through the child that takes its presses.
    tipHost_->setAnchor(TipAnchor::Metadata, [canvas]() -> QWidget* {
        MetadataSelectionBadge* badge = canvas() ? canvas()->metadataBadge() : nullptr;
        return badge && badge->isShown() && !badge->cardRect().isEmpty() ? badge->hitArea() : nullptr;
    });
    tipHost_->setAnchor(TipAnchor::Annotate, [canvas]() -> QWidget* {
        return canvas() ? canvas()->toolbar()->button(ToolbarButton::Annotate) : nullptr;
    });
    // With a board open the tool bar's search button finds references.
    tipHost_->setAnchor(TipAnchor::Search, [canvas]() -> QWidget* {
        return canvas() ? canvas()->toolbar()->button(ToolbarButton::Search) : nullptr;
    });
    tipHost_->setAnchor(TipAnchor::Inbox, [this]() -> QWidget* { return window_.sidebar()->findChild<QWidget*>(QStringLiteral("sidebar.inbox")); });
}

TipContext WindowOnboarding::tipContext() const
{
    // The counts keep their defaults unless a board is active. The blocked flag gathers whatever
    // would compete with a tip: another surface or prompt, text being edited, an annotation being
    // placed, or a mouse button held down, as in a drag.
    TipContext context;
    CanvasDocument* document = window_.document().get();
    const bool board = document && window_.activeBoard();
    if (board) {
        context.elementCount = int(document->elements().size());
        context.selectionCount = int(document->selection().size());
    }
    context.sidebarVisible = window_.sidebarColumnShown() && !window_.store().workspaceURL().isEmpty();
    const QWidget* focus = QApplication::focusWidget();
    // A scripted run may go on while another application is in front, so being inactive blocks
    // tips only when neither a choice nor a test note is scripted.
    const bool scripted = OnboardingQA::choice(script_) || OnboardingQA::noteCount(script_) >= 1;
    // An alert of the canvas's own ("Media could not be added") is modal
    // to the window as the window's alerts are: no tip beside it either.
    context.blocked = !board || window_.showsInbox() || welcomeShowing() || window_.referenceSearch().visible() || window_.alert()
        || QApplication::activeModalWidget()
        || window_.textPrompt() || window_.isBusy() || (focus && QuorvelUndoRouting::isEditableTextEditor(focus))
        || window_.inspectorVisible() || QGuiApplication::mouseButtons() != Qt::NoButton
        || (document && AnnotationSession::of(*document).placing())
        || (QGuiApplication::applicationState() != Qt::ApplicationActive && !scripted);
    return context;
}

void WindowOnboarding::followTipTrigger()
{
    // Takes a snapshot of the values that matter to tips and stops if it equals the last one.
    // Selecting a second element moves selected from 1 to 2 and re-evaluates; moving an element
    // changes no field and does not. trigger_ starts empty, so the first call always goes through.
    CanvasDocument* document = window_.document().get();
    TipTrigger trigger;
    if (document) {
        trigger.elements = int(document->elements().size());
        trigger.selected = int(document->selection().size());
        trigger.board = document->boardID();
    }
    trigger.welcome = welcomeShowing();
    trigger.search = window_.referenceSearch().visible();
    trigger.inspector = window_.inspectorVisible();
    if (trigger_ == trigger)
        return;
    trigger_ = trigger;
    // Tested on every changed snapshot, not just on opening, so a tip is also dismissed when the
    // selection changes while search or the inspector is open.
    if (trigger.search || trigger.inspector)
        tips_->dismiss();
    // Hands over a function instead of a finished context, so the presenter reads the window's
    // state when it asks for it.
    tips_->evaluate([this] { return tipContext(); });
}

void WindowOnboarding::requestAIConnect()
{
    NotificationHub::instance().post(kOpenAIConnect);
}

void WindowOnboarding::windowChanged()
{
    // Records the step from hidden to shown. stateChanged arrives for many reasons, and without
    // the remembered flag each arrival with the inspector open would count again.
    if (window_.inspectorVisible() && !inspectorWasVisible_)
        state_.record(OnboardingEvent::MetadataOpened);
    inspectorWasVisible_ = window_.inspectorVisible();
    const bool inbox = window_.showsInbox();
    // The restore question stands last so that it is asked only on the step from hidden to shown.
    // An inbox brought back by a restore is not one the person opened.
    if (inbox && !inboxWasShown_ && !window_.takeInboxOpenedByRestore())
        state_.record(OnboardingEvent::InboxOpened);
    inboxWasShown_ = inbox;
    CanvasDocument* document = window_.document().get();
    // On a switch the old document is disconnected first, or its later changes would still run
    // these handlers. watched_ is a QPointer, so a document already destroyed reads as null and
    // needs no disconnecting.
    if (document != watched_) {
        if (watched_)
            disconnect(watched_, nullptr, this, nullptr);
        watched_ = document;
        if (document) {
            connect(document, &CanvasDocument::elementsChanged, this, [this] {
                noteElementCount();
                followTipTrigger();
            });
            connect(document, &CanvasDocument::selectionChanged, this, [this] { followTipTrigger(); });
        }
        // Sets the starting point for the new document. Another board's id differs from
        // countedBoard_, so the elements it opens with record nothing.
        noteElementCount();
    }
    followTipTrigger();
}

void WindowOnboarding::noteElementCount()
{
    // Compares the ids now on the board with those of the last call. From {A, B} to {A, B, C}, C
    // is recorded; from {A, B} to {A, C, D} the board has grown but lost B, so nothing is.
    CanvasDocument* document = watched_;
    const std::optional<QUuid> board = document ? document->boardID() : std::nullopt;
    const QList<CanvasElement> elements = document ? document->elements() : QList<CanvasElement>();
    const QList<QUuid> ids = elementIDs(elements);
    // Only growth of the same board with every earlier element kept counts.
    if (!populating_ && board && board == countedBoard_ && ids.size() > countedElements_.size()
        && std::all_of(countedElements_.cbegin(), countedElements_.cend(), [&](const QUuid& id) { return ids.contains(id); })) {
        // Only the person's own additions are steps they took: what an AI
        // tool adds ticks nothing.
        for (const CanvasElement& element : elements) {
            if (countedElements_.contains(element.id)
                || (element.provenance && element.provenance->author == ElementProvenance::Author::AI))
                continue;
            state_.record(OnboardingEvent::ElementAdded);
            if (element.kind.imageAsset())
                state_.record(OnboardingEvent::ImageAdded);
            else if (element.kind.noteText())
                state_.record(OnboardingEvent::NoteAdded);
        }
    }
    // The baseline moves even when nothing was recorded, so elements passed over now, such as the
    // sample's or an AI tool's, do not count as new at the next change.
    countedBoard_ = board;
    countedElements_ = ids;
}

bool WindowOnboarding::libraryIsEmpty() const
{
    const QList<ProjectInfo> projects = window_.store().projects();
    const bool boards = std::any_of(projects.cbegin(), projects.cend(), [](const ProjectInfo& p) { return !p.boards.isEmpty(); });
    return !boards && InboxModel::of(window_.store()).items().isEmpty();
}

void WindowOnboarding::presentWelcomeIfFirstLaunch()
{
    clock_->schedule(kWelcomeDelay, this, [this] { welcomeCheck(); });
}

void WindowOnboarding::welcomeCheck()
{
    // Without a workspace there is nothing to start in, and a sample still waiting for its
    // document means a start has already been chosen.
    if (window_.store().workspaceURL().isEmpty() || pendingSample_)
        return;
    const std::optional<BoardInfo>& board = window_.activeBoard();
    if (board && !board->isInbox) {
        // Another board is open: this person knows their way already.
        if (!state_.automated() && !state_.welcomeSeen())
            state_.setWelcomeSeen(true);
        return;
    }
    if (!state_.claimWelcome(libraryIsEmpty()))
        return;
    // A scripted choice goes through the same method as a press in the welcome, but no view is
    // built.
    if (const std::optional<WelcomePath> scripted = OnboardingQA::choice(script_)) {
        window_.raise();
        window_.activateWindow();
        chooseWelcomePath(*scripted);
        return;
    }
    showWelcome();
}

bool WindowOnboarding::welcomeShowing() const
{
    return !welcome_.isNull();
}

WelcomeView* WindowOnboarding::welcome() const
{
    return welcome_.data();
}

void WindowOnboarding::showWelcome()
{
    // A replay while the welcome is up brings the existing view forward instead of stacking a
    // second one.
    if (welcome_) {
        welcome_->raise();
        return;
    }
    welcome_ = new WelcomeView(window_.centralWidget(), [this](WelcomePath path) { chooseWelcomePath(path); },
                               [this] { dismissWelcome(); });
    welcome_->show();
    welcome_->setFocus();
    // Sent on the window's behalf so that windowChanged runs and the tip trigger picks up that the
    // welcome is showing; dismissWelcome does the same for its going.
    Q_EMIT window_.stateChanged();
}

void WindowOnboarding::dismissWelcome()
{
    // Both marks are set even with no view up, which is the case for a scripted choice.
    state_.setWelcomeSeen(true);
    state_.enableChecklist();
    if (welcome_) {
        welcome_->hide();
        // The call can come from the view's own callback, so the view is deleted later, not here.
        // The pointer is cleared at once because a QPointer stays set until the deletion, and
        // welcomeShowing would still say true during the signal below.
        welcome_->deleteLater();
        welcome_.clear();
    }
    Q_EMIT window_.stateChanged();
}

void WindowOnboarding::chooseWelcomePath(WelcomePath path)
{
    dismissWelcome();
    switch (path) {
    case WelcomePath::BlankBoard:
        createFirstBoard();
        return;
    case WelcomePath::Sample:
        installSampleBoard();
        return;
    case WelcomePath::Inbox:
        if (const std::optional<BoardInfo> inbox = window_.store().inbox())
            window_.open(*inbox, true);
        return;
    }
}

void WindowOnboarding::createFirstBoard()
{
    WorkspaceStore& store = window_.store();
    const QList<ProjectInfo> projects = store.projects();
    // makeBoard can run after a project has been created asynchronously, by which time this object
    // may be gone; the QPointer lets it give up then.
    QPointer<WindowOnboarding> self(this);
    const auto makeBoard = [self](const QUuid& projectID) {
        if (!self)
            return;
        self->window_.perform([self, projectID] {
            return settledOnMainThread(self->window_.store().createBoard(kFirstBoard, projectID)).then(self.data(), [self](const BoardInfo& board) {
                self->window_.store().refresh();
                self->window_.open(board, true);
                if (OnboardingQA::noteCount(self->script_) > 0)
                    self->clock_->schedule(kTestNotesDelay, self.data(), [self, id = board.id] { self->addTestNotes(id); });
            });
        });
    };
    // The first project in the store's list takes the board; a project is created only when there
    // is none.
    if (!projects.isEmpty()) {
        makeBoard(projects.first().id);
        return;
    }
    window_.perform([this, self, makeBoard] {
        return settledOnMainThread(window_.store().createProject(kFirstProject)).then(this, [makeBoard](const ProjectInfo& project) {
            makeBoard(project.id);
        });
    });
}

void WindowOnboarding::addTestNotes(const QUuid& boardID)
{
    CanvasDocument* document = window_.document().get();
    // Another board may have been opened during the delay, and the notes must not land there.
    if (!document || document->boardID() != std::optional(boardID))
        return;
    for (int i = 1; i <= OnboardingQA::noteCount(script_); ++i)
        document->add(CanvasElementKind::note(QStringLiteral("Note %1").arg(i)));
}

void WindowOnboarding::installSampleBoard()
{
    WorkspaceStore& store = window_.store();
    const auto createBoard = [this](const QUuid& projectID) {
        return settledOnMainThread(window_.store().createBoard(kSampleBoard, projectID)).then(this, [this](const BoardInfo& board) {
            window_.store().refresh();
            // Set before open, because a stateChanged sent while opening already tries to fill the
            // board. The direct call afterwards covers a document that is in place by then;
            // whichever comes first clears the mark and the other returns.
            pendingSample_ = board.id;
            window_.open(board, true);
            populatePendingSample();
        });
    };
    // A repeated install reuses the project but still creates another board in it.
    for (const ProjectInfo& project : store.projects()) {
        if (project.name == kSampleProject) {
            window_.perform([createBoard, id = project.id] { return createBoard(id); });
            return;
        }
    }
    window_.perform([this, createBoard] {
        // The board is made in a step of its own, so its failure is shown too.
        return settledOnMainThread(window_.store().createProject(kSampleProject)).then(this, [this, createBoard](const ProjectInfo& project) {
            window_.perform([createBoard, id = project.id] { return createBoard(id); });
        });
    });
}

void WindowOnboarding::populatePendingSample()
{
    CanvasDocument* document = window_.document().get();
    if (!pendingSample_ || !document || document->boardID() != pendingSample_)
        return;
    // Cleared before filling, so a signal raised by the filling cannot start a second one. It also
    // means a failed fill is not tried again.
    pendingSample_.reset();
    // The sample's own elements are not the user's first ones.
    populating_ = true;
    const bool filled = SampleBoard::populate(*document);
    populating_ = false;
    noteElementCount();
    if (!filled)
        return;
    sampleElements_.clear();
    for (const CanvasElement& element : document->elements())
        sampleElements_.append(element.id);
    state_.markSampleInstalled();
    frameSample(20);
}

void WindowOnboarding::frameSample(int triesLeft)
{
    CanvasDocument* document = window_.document().get();
    if (!document)
        return;
    const QSizeF viewport = document->viewportSize();
    // The viewport can still be empty just after opening, so this tries again every 0.1 s.
    // Starting from 20 it makes at most 20 checks with 19 waits between them, about 1.9 s, and
    // then leaves the camera as it was.
    if (viewport.isEmpty()) {
        if (triesLeft > 1)
            clock_->schedule(0.1, this, [this, triesLeft] { frameSample(triesLeft - 1); });
        return;
    }
    // Clear of the pill above and the tool bar below.
    CanvasCamera camera = document->camera();
    // Fits into a height reduced by 120, so 800 becomes 680; the floor of 1 keeps a very low
    // viewport from giving zero or less.
    camera.fit(document->elements(), QSizeF(viewport.width(), std::max(1.0, viewport.height() - 120)), 44);
    // Shifts by half of the 120 held back. Dividing by the zoom turns view distance into canvas
    // distance: at zoom 0.5 the 60 becomes 120.
    camera.position.ry() += 60 / camera.zoom;
    document->setCamera(camera);
}

} // namespace quorvel
