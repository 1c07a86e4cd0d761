/*
 * Holds the application's commands in one table and builds the menu bar from it. An entry pairs a
 * title and keys with functions that decide whether the command shows, whether it is enabled and
 * what it does; these receive the focused values and the application shell as arguments, so a
 * single constant table serves all windows. MenuBarController creates an action for each ID in the
 * layout, refreshes it from the table and sends a triggered action through QuorvelCommands::run(),
 * which checks enablement again. Row entries carry only a title, a symbol and a destructive mark.
 */
#include "ui/app/quorvel_commands.h"
#include "ai/quorvel_mcp_app_coordinator.h"

#include "ui/app/ai_menu.h"

#include "ui/app/quorvel_undo_routing.h"
#include "ui/app/workspace_window.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/onboarding/window_onboarding.h"
#include "onboarding/onboarding_state.h"
#include "annotations/annotation_session.h"
#include "document/canvas_document.h"
#include "platform/main_thread.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QLineEdit>

namespace quorvel {

namespace {

using Values = FocusedValues;
using Shell = ApplicationShell;

// This and the next three predicates share the signature of the present and enabled functions, so
// they can be put into an entry directly.
bool always(const Values&, const Shell&) { return true; }
// A store whose workspace URL is empty does not count: commands that create or import boards need
// a place to put them.
bool hasWorkspace(const Values& v, const Shell&) { return v.store && !v.store->workspaceURL().isEmpty(); }
bool hasDocument(const Values& v, const Shell&) { return v.document != nullptr; }
bool hasWindow(const Values& v, const Shell&) { return v.window != nullptr; }

bool editableEditorFocused(const Values& v)
{
    return v.focusWidget && QuorvelUndoRouting::isEditableTextEditor(v.focusWidget);
}

// Needs a non-null v.store, which callers check first. The session record is created before the
// window, because the shell knows a window only by its session ID and the board is recorded in
// that session.
void openNewWindowOn(const Values& v, Shell& shell, const QUuid& boardID)
{
    const WorkspaceWindowSession record =
        WorkspaceSessionStore::shared().createWindow(v.store->workspaceURL(), boardID, QUuid::createUuid());
    shell.openWindow(record.id);
}

// Changes a copy of the camera and sets it back once, so the document sees a single move even if
// the change adjusts both zoom and position. Without a document nothing happens.
void moveCamera(const Values& v, const std::function<void(CanvasCamera&, QSizeF)>& change)
{
    if (!v.document)
        return;
    CanvasCamera camera = v.document->camera();
    change(camera, v.document->viewportSize());
    v.document->setCamera(camera);
}

// The key window's canvas showing the document, which knows where its
// floating bars stand.
InfiniteCanvasView* canvasOf(const Values& v)
{
    // Null also when the window's canvases are hidden or show another document. Callers must
    // handle that; the fit commands fall back to moving the document's camera.
    if (!v.window || !v.document)
        return nullptr;
    for (InfiniteCanvasView* view : v.window->findChildren<InfiniteCanvasView*>()) {
        if (view->document() == v.document && view->isVisible())
            return view;
    }
    return nullptr;
}

// The key window's onboarding state, else the process's.
OnboardingState& onboardingState(const Values& v)
{
    return v.window && v.window->onboarding() ? v.window->onboarding()->state() : OnboardingState::shared();
}

// What Cut, Copy, Paste and Delete act on: the focused text field, else
// the board's selection, as their keys do. Enablement is asked while
// widgets come and go (a closing dialog hands the focus back): it reads
// the focused values alone and never walks the window's widgets; only
// running a command looks for the canvas.
struct ClipboardTarget {
    // When this is set, document stays null: a focused text editor takes the commands entirely,
    // even if nothing in it is selected. Otherwise Delete could remove board elements while the
    // user is typing.
    QWidget* editor = nullptr;
    bool editable = false;
    bool textSelected = false;
    CanvasDocument* document = nullptr;

    // The conditional covers the whole right-hand side: with an editor only its text selection
    // counts, without one a document with a non-empty selection is needed.
    bool selected() const { return editor ? textSelected : document && !document->selection().isEmpty(); }
    bool copies() const { return selected(); }
    // Selected text in a read-only editor can be copied but not removed: there copies() is true
    // and removes() is false. Elements on the board need no such check here.
    bool removes() const { return selected() && (!editor || editable); }
    // Pasting needs a place, not a selection, so an editable field or an open document is enough.
    // What the clipboard holds is not looked at.
    bool pastes() const { return editor ? editable : document != nullptr; }

    void copy(InfiniteCanvasView* canvas) const
    {
        // Called by name because the Qt text widgets share no base class that declares these
        // slots. cut() and paste() below rely on the same slot names.
        if (editor)
            QMetaObject::invokeMethod(editor, "copy");
        else if (canvas)
            canvas->copySelection();
    }
    void cut(InfiniteCanvasView* canvas) const
    {
        if (editor)
            QMetaObject::invokeMethod(editor, "cut");
        else if (canvas)
            canvas->cutSelection();
    }
    void paste(InfiniteCanvasView* canvas) const
    {
        if (editor)
            QMetaObject::invokeMethod(editor, "paste");
        else if (canvas)
            canvas->paste();
    }
    void remove() const
    {
        // QLineEdit::del() would delete the character after the cursor if nothing were selected.
        // The command is enabled only when removes() holds, so a selection exists by the time this
        // runs.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->del();
        else if (auto* text = qobject_cast<QTextEdit*>(editor))
            text->textCursor().removeSelectedText();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
            plain->textCursor().removeSelectedText();
        else if (!editor && document)
            document->deleteSelection();
    }
};

// Worked out afresh on each call, so enabling and running both follow the focus of the moment. An
// editor that is none of the three Qt kinds keeps textSelected false, which leaves Cut, Copy and
// Delete disabled for it while Paste still follows editable.
ClipboardTarget clipboardTarget(const Values& v)
{
    ClipboardTarget target;
    if (v.focusWidget && QuorvelUndoRouting::isTextEditor(v.focusWidget)) {
        target.editor = v.focusWidget;
        target.editable = QuorvelUndoRouting::isEditableTextEditor(v.focusWidget);
        if (const auto* line = qobject_cast<const QLineEdit*>(v.focusWidget))
            target.textSelected = line->hasSelectedText();
        else if (const auto* text = qobject_cast<const QTextEdit*>(v.focusWidget))
            target.textSelected = text->textCursor().hasSelection();
        else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(v.focusWidget))
            target.textSelected = plain->textCursor().hasSelection();
        return target;
    }
    target.document = v.document;
    return target;
}

// Serves as the fixed point for zooming from the menu, where there is no pointer position to zoom
// around: a viewport of 1000 by 600 gives (500, 300).
QPointF centre(QSizeF viewport)
{
    return QPointF(viewport.width() / 2, viewport.height() / 2);
}

// The entry shows in every case unless the caller replaces present afterwards, as the constructor
// does for updates, capture and onboarding commands.
ActionSpec menuItem(ActionId id, const QString& title, QList<QKeySequence> shortcuts,
                    std::function<bool(const Values&, const Shell&)> enabled, std::function<void(const Values&, Shell&)> run)
{
    ActionSpec spec;
    spec.id = id;
    spec.title = title;
    spec.shortcuts = std::move(shortcuts);
    spec.present = always;
    spec.enabled = std::move(enabled);
    spec.run = std::move(run);
    return spec;
}

// Sets no present, enabled or run function. With run empty, QuorvelCommands::run() answers false
// for such an entry, so whoever shows the row has to carry out the action itself.
ActionSpec rowItem(ActionId id, const QString& title, const QString& symbol, bool destructive = false)
{
    ActionSpec spec;
    spec.id = id;
    spec.title = title;
    spec.symbol = symbol;
    spec.destructive = destructive;
    return spec;
}

QKeySequence keys(QKeyCombination combination)
{
    return QKeySequence(combination);
}

} // namespace

QuorvelCommands::QuorvelCommands()
{
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;

    ActionSpec about = menuItem(ActionId::About, QStringLiteral("About Quorvel"), {}, always,
                                [](const Values&, Shell& shell) { shell.showAbout(); });
    ActionSpec updates = menuItem(ActionId::CheckForUpdates, QStringLiteral("Check for Updates…"), {},
                                  [](const Values&, const Shell& shell) { return shell.canCheckForUpdates(); },
                                  [](const Values&, Shell& shell) { shell.checkForUpdates(); });
    // Hidden and disabled are kept apart: without a configured updater the item is absent, while a
    // configured one that cannot check right now leaves it visible but grey.
    updates.present = [](const Values&, const Shell& shell) { return shell.updaterConfigured(); };

    ActionSpec newBoard = menuItem(ActionId::NewBoard, QStringLiteral("New Board"), {keys(ctrl | Qt::Key_N)}, hasWorkspace,
        [](const Values& v, Shell& shell) {
            // With a window the board is created there, in its focused project. The rest is for a
            // menu used without one: the board is created outside any project and gets a new
            // window.
            if (v.window) {
                v.window->createBoard(v.window->focusedProjectID());
                return;
            }
            if (!v.store)
                return;
            WorkspaceStore* store = v.store;
            // The store is the context of both continuations, so neither runs once it has been
            // destroyed. Of the captured values only v.store is used later; the window and
            // document pointers may be stale by then.
            settledOnMainThread(store->createBoard(QStringLiteral("Untitled Board"), std::nullopt))
                .then(store, [store, v, &shell](const BoardInfo& board) {
                    store->refresh();
                    openNewWindowOn(v, shell, board.id);
                })
                .onFailed(store, [store](const std::exception&) { store->refresh(); });
        });
    ActionSpec newProject = menuItem(ActionId::NewProject, QStringLiteral("New Project"), {keys(ctrlShift | Qt::Key_N)}, hasWorkspace,
        [](const Values& v, Shell&) {
            if (v.window) {
                v.window->createProject();
                return;
            }
            if (v.store)
                settledOnMainThread(v.store->createProject(QStringLiteral("Untitled Project"))).then(v.store, [store = v.store](const ProjectInfo&) { store->refresh(); });
        });
    ActionSpec openBoard = menuItem(ActionId::OpenBoard, QStringLiteral("Open Board…"), {keys(ctrl | Qt::Key_O)}, hasWorkspace,
        [](const Values& v, Shell& shell) {
            const std::optional<QString> chosen = shell.chooseBoardPackage(v.window);
            if (!chosen || !v.store)
                return;
            WorkspaceStore* store = v.store;
            // Read before the import starts, so the board lands in the project that had the focus
            // when the command was given, even if the focus moves meanwhile.
            const std::optional<QUuid> project = v.window ? v.window->focusedProjectID() : std::nullopt;
            // This future covers the import together with the refresh and the opening of the
            // window. It has no failure handler of its own, so a failure stays in it and reaches
            // the window's perform() below.
            QFuture<void> imported = settledOnMainThread(store->importBoard(*chosen, project)).then(store, [store, v, &shell](const BoardInfo& board) {
                store->refresh();
                openNewWindowOn(v, shell, board.id);
            });
            if (v.window)
                v.window->perform([imported] { return imported; });
        });
    ActionSpec quickCapture = menuItem(ActionId::QuickCapture, QStringLiteral("Quick Capture…"), {keys(ctrlAlt | Qt::Key_I)}, always,
                                       [](const Values&, Shell& shell) { shell.quickCapture(); });
    quickCapture.present = [](const Values&, const Shell& shell) { return shell.hasQuickCapture(); };
    ActionSpec captureShortcut = menuItem(ActionId::CaptureShortcut, QStringLiteral("Capture Shortcut: Ctrl+Alt+Space"), {}, always,
                                          [](const Values&, Shell& shell) { shell.toggleCaptureShortcut(); });
    captureShortcut.present = [](const Values&, const Shell& shell) { return shell.offersCaptureShortcut(); };
    // An entry with a checked function becomes a checkable action. The tick is read from the shell
    // at each refresh, not kept in the table.
    captureShortcut.checked = [](const Shell& shell) { return shell.captureShortcutOn(); };
    ActionSpec openInbox = menuItem(ActionId::OpenWaitingRoom, QStringLiteral("Open Waiting Room"), {keys(ctrlShift | Qt::Key_I)}, always,
        [](const Values& v, Shell& shell) {
            // The item is enabled in every case, so a missing store or Waiting Room is met here
            // and the command does nothing.
            if (!v.store || !v.store->inbox())
                return;
            openNewWindowOn(v, shell, v.store->inbox()->id);
        });
    ActionSpec closeWindow = menuItem(ActionId::CloseWindow, QStringLiteral("Close Window"), {keys(ctrl | Qt::Key_W)}, hasWindow,
                                      [](const Values& v, Shell&) { if (v.window) v.window->close(); });
    ActionSpec quit = menuItem(ActionId::Quit, QStringLiteral("Quit"), {keys(ctrl | Qt::Key_Q)}, always,
                               [](const Values&, Shell& shell) { shell.quit(); });

    // One possible receiver is enough: the Waiting Room, a document or an editable field. Whether
    // there is anything to undo is not asked, so the items can be enabled with an empty history.
    const auto undoEnabled = [](const Values& v, const Shell&) { return v.inbox || v.document || editableEditorFocused(v); };
    // Builds the handler for both directions, so Undo and Redo cannot drift apart in how they find
    // their receiver. The flag is captured by value because the returned function outlives this
    // call.
    const auto route = [](bool redo) {
        return [redo](const Values& v, Shell&) {
            QWidget* editor = v.focusWidget && QuorvelUndoRouting::isTextEditor(v.focusWidget) ? v.focusWidget : nullptr;
            // The AI revert runs after the command returns, on the user's behalf.
            QuorvelUndoRouting::perform(redo, editor, v.inbox, v.document, [](const AIChangeReference& change) {
                // The queued call runs on a later turn of the event loop, when the referenced
                // change may be gone. The lambda therefore holds its own copy.
                QMetaObject::invokeMethod(&QuorvelMCPAppCoordinator::shared(), [change] {
                    QuorvelMCPAppCoordinator::shared().undoOps(change.changeset, change.ops);
                }, Qt::QueuedConnection);
            });
        };
    };
    ActionSpec undo = menuItem(ActionId::Undo, QStringLiteral("Undo"), {keys(ctrl | Qt::Key_Z)}, undoEnabled, route(false));
    ActionSpec redo = menuItem(ActionId::Redo, QStringLiteral("Redo"), {keys(ctrlShift | Qt::Key_Z)}, undoEnabled, route(true));

    // Cut and Delete ask removes(), Copy asks copies() and Paste asks pastes(). The canvas is
    // looked up only in the run function, so a refresh of the menu does not search the window's
    // children.
    ActionSpec cut = menuItem(ActionId::Cut, QStringLiteral("Cut"), {keys(ctrl | Qt::Key_X)},
        [](const Values& v, const Shell&) { return clipboardTarget(v).removes(); },
        [](const Values& v, Shell&) { clipboardTarget(v).cut(canvasOf(v)); });
    ActionSpec copy = menuItem(ActionId::Copy, QStringLiteral("Copy"), {keys(ctrl | Qt::Key_C)},
        [](const Values& v, const Shell&) { return clipboardTarget(v).copies(); },
        [](const Values& v, Shell&) { clipboardTarget(v).copy(canvasOf(v)); });
    ActionSpec paste = menuItem(ActionId::Paste, QStringLiteral("Paste"), {keys(ctrl | Qt::Key_V)},
        [](const Values& v, const Shell&) { return clipboardTarget(v).pastes(); },
        [](const Values& v, Shell&) { clipboardTarget(v).paste(canvasOf(v)); });
    ActionSpec remove = menuItem(ActionId::Delete, QStringLiteral("Delete"), {QKeySequence(Qt::Key_Delete)},
        [](const Values& v, const Shell&) { return clipboardTarget(v).removes(); },
        [](const Values& v, Shell&) { clipboardTarget(v).remove(); });
    // These four keep their keys as a label in the menu, but MenuBarController does not claim them
    // for the whole window, so the key press goes on to the focused widget. The loop works through
    // pointers because the entries must change before specs_ copies them below.
    for (ActionSpec* spec : {&cut, &copy, &paste, &remove})
        spec->shortcutsNamedOnly = true;

    ActionSpec selectAll = menuItem(ActionId::SelectAll, QStringLiteral("Select All"), {keys(ctrl | Qt::Key_A)}, hasDocument,
        [](const Values& v, Shell&) {
            // A focused text editor comes first, so Ctrl+A in a text field selects its text and
            // leaves the board's selection alone. The item is still enabled only while a document
            // is open.
            if (v.focusWidget && QuorvelUndoRouting::isTextEditor(v.focusWidget)) {
                QMetaObject::invokeMethod(v.focusWidget, "selectAll");
                return;
            }
            if (!v.document)
                return;
            // All IDs are collected first and set together, so the selection changes once rather
            // than once per element.
            QSet<QUuid> all;
            for (const CanvasElement& element : v.document->elements())
                all.insert(element.id);
            v.document->setSelection(all);
        });
    ActionSpec duplicate = menuItem(ActionId::Duplicate, QStringLiteral("Duplicate"), {keys(ctrl | Qt::Key_D)}, hasDocument,
                                    [](const Values& v, Shell&) { if (v.document) v.document->duplicateSelection(); });
    // This command and Find in Project differ only in the flag they pass to the window. Both stay
    // enabled without a window and then do nothing.
    ActionSpec findReferences = menuItem(ActionId::FindReferences, QStringLiteral("Find References…"), {keys(ctrl | Qt::Key_F)}, always,
                                         [](const Values& v, Shell&) { if (v.window) v.window->openReferenceSearch(false); });
    ActionSpec findInProject = menuItem(ActionId::FindInProject, QStringLiteral("Find in Project…"), {keys(ctrlShift | Qt::Key_F)}, always,
                                        [](const Values& v, Shell&) { if (v.window) v.window->openReferenceSearch(true); });
    // Needs exactly one selected element as the starting point; with none or with two the item is
    // grey.
    ActionSpec findRelated = menuItem(ActionId::FindRelated, QStringLiteral("Find Related"), {keys(ctrlShift | Qt::Key_R)},
        [](const Values& v, const Shell&) { return v.document && v.document->selection().size() == 1; },
        [](const Values& v, Shell&) { if (v.window) v.window->findRelated(); });
    ActionSpec findBoard = menuItem(ActionId::FindBoard, QStringLiteral("Find Board…"), {keys(ctrlAlt | Qt::Key_F)}, always,
                                    [](const Values& v, Shell&) { if (v.window) v.window->focusSidebarSearch(); });

    // Used as present for the onboarding items and as enabled for two of them. Those passing
    // always for enabled are still disabled when hidden, since isEnabled() asks isPresent() first.
    const auto onboarding = [](const Values&, const Shell& shell) { return shell.hasOnboarding(); };
    ActionSpec showWelcome = menuItem(ActionId::ShowWelcome, QStringLiteral("Show Welcome…"), {}, onboarding, [](const Values& v, Shell&) {
        if (v.window && v.window->onboarding())
            v.window->onboarding()->showWelcome();
    });
    showWelcome.present = onboarding;
    // Unlike Show Welcome, this and Reset Tips also work without a window, because
    // onboardingState() falls back to the shared state.
    ActionSpec gettingStarted = menuItem(ActionId::GettingStarted, QStringLiteral("Getting Started"), {}, always,
                                         [](const Values& v, Shell&) { onboardingState(v).showChecklist(); });
    gettingStarted.present = onboarding;
    ActionSpec shortcuts = menuItem(ActionId::KeyboardShortcuts, QStringLiteral("Keyboard Shortcuts"), {}, always,
                                    [](const Values&, Shell& shell) { shell.showShortcuts(); });
    ActionSpec addSample = menuItem(ActionId::AddSampleBoard, QStringLiteral("Add Sample Board"), {}, onboarding, [](const Values& v, Shell&) {
        if (v.window && v.window->onboarding())
            v.window->onboarding()->installSampleBoard();
    });
    addSample.present = onboarding;
    ActionSpec resetTips = menuItem(ActionId::ResetTips, QStringLiteral("Reset Tips"), {}, always,
                                    [](const Values& v, Shell&) { onboardingState(v).resetTips(); });
    resetTips.present = onboarding;

    // Placing starts on the one selected element, or on any element.
    ActionSpec annotation = menuItem(ActionId::AddAnnotation, QStringLiteral("Add Annotation…"), {}, hasDocument,
        [](const Values& v, Shell&) {
            if (!v.document)
                return;
            const QSet<QUuid>& selection = v.document->selection();
            AnnotationSession::of(*v.document)
                .begin(selection.size() == 1 ? std::optional(*selection.cbegin()) : std::nullopt);
        });
    ActionSpec toggleMetadata = menuItem(ActionId::ToggleMetadata, QStringLiteral("Toggle Metadata"), {keys(ctrl | Qt::Key_I)}, hasDocument,
        [](const Values& v, Shell&) {
            if (editableEditorFocused(v))
                return;
            if (v.window)
                v.window->toggleInspector();
        });
    // Plus often shares a key with the equals sign and needs Shift there, so Ctrl+= is accepted as
    // well and zooms in without it.
    ActionSpec zoomIn = menuItem(ActionId::ZoomIn, QStringLiteral("Zoom In"), {keys(ctrl | Qt::Key_Plus), keys(ctrl | Qt::Key_Equal)}, hasDocument,
        [](const Values& v, Shell&) { moveCamera(v, [](CanvasCamera& c, QSizeF size) { c.stepZoom(1, centre(size), size); }); });
    ActionSpec zoomOut = menuItem(ActionId::ZoomOut, QStringLiteral("Zoom Out"), {keys(ctrl | Qt::Key_Minus)}, hasDocument,
        [](const Values& v, Shell&) { moveCamera(v, [](CanvasCamera& c, QSizeF size) { c.stepZoom(-1, centre(size), size); }); });
    // Sets the zoom factor to 1 whatever it was before, where the two commands above step from the
    // current one. The middle of the viewport is the anchor in all three.
    ActionSpec actualSize = menuItem(ActionId::ActualSize, QStringLiteral("Actual Size"), {keys(ctrl | Qt::Key_0)}, hasDocument,
        [](const Values& v, Shell&) { moveCamera(v, [](CanvasCamera& c, QSizeF size) { c.setZoom(1, centre(size), size); }); });
    ActionSpec fitAll = menuItem(ActionId::FitAllContent, QStringLiteral("Fit All Content"), {keys(ctrlShift | Qt::Key_1)}, hasDocument,
        [](const Values& v, Shell&) {
            // The canvas fits into the area its bars leave free.
            if (InfiniteCanvasView* view = canvasOf(v)) {
                view->fit(false);
                return;
            }
            // Reached when no visible canvas shows the document. The camera is then fitted to the
            // whole viewport, as the areas covered by bars are known only to the canvas.
            const QList<CanvasElement> elements = v.document ? v.document->elements() : QList<CanvasElement>();
            moveCamera(v, [elements](CanvasCamera& c, QSizeF size) { c.fit(elements, size, 72); });
        });
    ActionSpec fitSelection = menuItem(ActionId::FitSelection, QStringLiteral("Fit Selection"), {keys(ctrlShift | Qt::Key_2)},
        [](const Values& v, const Shell&) { return v.document && !v.document->selection().isEmpty(); },
        [](const Values& v, Shell&) {
            if (!v.document)
                return;
            if (InfiniteCanvasView* view = canvasOf(v)) {
                view->fit(true);
                return;
            }
            QList<CanvasElement> selected;
            // Goes through the document's elements rather than the selected IDs, because the fit
            // needs the elements themselves. An ID that matches no element adds nothing.
            for (const CanvasElement& element : v.document->elements()) {
                if (v.document->selection().contains(element.id))
                    selected.append(element);
            }
            moveCamera(v, [selected](CanvasCamera& c, QSizeF size) { c.fit(selected, size, 72); });
        });

    // An ID used in menuBar() must have an entry here, since spec() has no answer for a missing
    // one. The order in this list does not shape the menus, which follow menuBar().
    specs_ = {about, updates, newBoard, newProject, openBoard, quickCapture, captureShortcut, openInbox, closeWindow, quit, undo, redo,
              cut, copy, paste, remove,
              selectAll, duplicate, findReferences, findInProject, findRelated, findBoard, showWelcome, gettingStarted,
              shortcuts, addSample, resetTips, annotation, toggleMetadata, zoomIn, zoomOut, actualSize, fitAll, fitSelection,
              rowItem(ActionId::BoardOpen, QStringLiteral("Open"), QStringLiteral("arrow.up.right.square")),
              rowItem(ActionId::BoardOpenInNewWindow, QStringLiteral("Open in New Window"), QStringLiteral("macwindow.on.rectangle")),
              rowItem(ActionId::BoardRename, QStringLiteral("Rename…"), QStringLiteral("pencil")),
              rowItem(ActionId::BoardDuplicate, QStringLiteral("Duplicate"), QStringLiteral("plus.square.on.square")),
              rowItem(ActionId::BoardMoveToProject, QStringLiteral("Move to Project"), QStringLiteral("folder")),
              rowItem(ActionId::BoardShare, QStringLiteral("Share Copy…"), QStringLiteral("square.and.arrow.up")),
              rowItem(ActionId::BoardReveal, QStringLiteral("Show in File Manager"), QStringLiteral("arrow.up.right.square")),
              rowItem(ActionId::BoardDelete, QStringLiteral("Delete Board…"), QStringLiteral("trash"), true),
              rowItem(ActionId::ProjectNewBoard, QStringLiteral("New Board"), QStringLiteral("plus")),
              rowItem(ActionId::ProjectRename, QStringLiteral("Rename…"), QStringLiteral("pencil")),
              rowItem(ActionId::ProjectReveal, QStringLiteral("Show in File Manager"), QStringLiteral("arrow.up.right.square")),
              rowItem(ActionId::ProjectDelete, QStringLiteral("Delete Project…"), QStringLiteral("trash"), true)};
}

// Built on the first call and constant afterwards, so references into the table, such as those
// spec() returns, stay valid until the program winds down.
const QuorvelCommands& QuorvelCommands::instance()
{
    static const QuorvelCommands table;
    return table;
}

// Searches from the front, so the first of two entries with the same ID would win. An ID without
// an entry is a programming error: Q_UNREACHABLE makes that case undefined behaviour, not a null
// result, so a new ActionId needs its entry before it is looked up.
const ActionSpec& QuorvelCommands::spec(ActionId id) const
{
    for (const ActionSpec& spec : specs_) {
        if (spec.id == id)
            return spec;
    }
    Q_UNREACHABLE();
}

QList<QuorvelCommands::MenuLayout> QuorvelCommands::menuBar()
{
    using A = ActionId;
    // An empty optional among the IDs stands for a separator line; MenuBarController adds it as
    // such and creates no action.
    const std::optional<ActionId> separator;
    return {
        {QStringLiteral("&File"), {A::NewBoard, A::NewProject, A::OpenBoard, A::QuickCapture, A::CaptureShortcut, A::OpenWaitingRoom, separator,
                                   A::CloseWindow, A::Quit}},
        {QStringLiteral("&Edit"), {A::Undo, A::Redo, separator, A::Cut, A::Copy, A::Paste, A::Delete, A::SelectAll, A::Duplicate, separator, A::FindReferences,
                                   A::FindInProject, A::FindRelated, A::FindBoard}},
        {QStringLiteral("&Canvas"), {A::AddAnnotation, A::ToggleMetadata, separator, A::ZoomIn, A::ZoomOut, separator,
                                     A::ActualSize, A::FitAllContent, A::FitSelection}},
        {QStringLiteral("&Help"), {A::ShowWelcome, A::GettingStarted, A::KeyboardShortcuts, separator, A::AddSampleBoard,
                                   A::ResetTips, separator, A::CheckForUpdates, A::About}},
    };
}

// A missing present function counts as present, which is what lets entries made by rowItem() pass.
bool QuorvelCommands::isPresent(ActionId id, const FocusedValues& values, const ApplicationShell& shell) const
{
    const ActionSpec& s = spec(id);
    return !s.present || s.present(values, shell);
}

// A hidden command is never enabled, whatever its enabled function says; a missing enabled
// function counts as enabled.
bool QuorvelCommands::isEnabled(ActionId id, const FocusedValues& values, const ApplicationShell& shell) const
{
    const ActionSpec& s = spec(id);
    return isPresent(id, values, shell) && (!s.enabled || s.enabled(values, shell));
}

// Enablement is checked again because the menu shows the state of its last refresh, and the focus
// or selection may have changed before a shortcut fires. The result tells whether the command was
// started, not whether it succeeded: work such as an import goes on after the return.
bool QuorvelCommands::run(ActionId id, const FocusedValues& values, ApplicationShell& shell) const
{
    const ActionSpec& s = spec(id);
    if (!s.run || !isEnabled(id, values, shell))
        return false;
    s.run(values, shell);
    return true;
}

// Qt reads a single ampersand in an action's text as the mark of an access key. Doubling shows it
// literally: "Cut & Paste" becomes "Cut && Paste". Menu titles such as "&File" skip this call
// because they want the access key.
QString QuorvelCommands::menuText(const QString& title)
{
    return QString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// MARK: menu bar

MenuBarController::MenuBarController(QMenuBar* bar, std::function<FocusedValues()> focused, ApplicationShell& shell)
    : bar_(bar)
    , focused_(std::move(focused))
    , shell_(shell)
{
    // The connections below capture this controller but end with their menu, so the controller has
    // to live as long as the menu bar's menus do.
    const QuorvelCommands& table = QuorvelCommands::instance();
    for (const QuorvelCommands::MenuLayout& layout : QuorvelCommands::menuBar()) {
        QMenu* menu = bar_->addMenu(layout.title);
        // The comparison relies on the exact title in menuBar(), ampersand included. If one is
        // changed without the other, the AI menu is not installed.
        if (layout.title == u"&Canvas")
            AIMenu::install(bar_, menu->menuAction(), [this] { return focused_().store; });
        // Focus and selection change without telling the menu, so the state is brought up to date
        // just before the menu is shown.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { refresh(); });
        for (const std::optional<ActionId>& item : layout.items) {
            if (!item) {
                menu->addSeparator();
                continue;
            }
            const ActionSpec& spec = table.spec(*item);
            QAction* action = menu->addAction(QuorvelCommands::menuText(spec.title));
            action->setShortcuts(spec.shortcuts);
            // A named-only shortcut answers only inside the open menu.
            action->setShortcutContext(spec.shortcutsNamedOnly ? Qt::WidgetShortcut : Qt::WindowShortcut);
            action->setCheckable(bool(spec.checked));
            const ActionId id = *item;
            // The focused values are fetched when the action fires, not when the menu is built, so
            // the command acts on the current window. The refresh afterwards picks up what it
            // changed, such as a selection that is now empty.
            QObject::connect(action, &QAction::triggered, menu, [this, id] {
                QuorvelCommands::instance().run(id, focused_(), shell_);
                refresh();
            });
            actions_.append({id, action});
        }
    }
    // Shortcuts work without a menu ever being opened, so the actions need a correct state from
    // the start.
    refresh();
}

void MenuBarController::refresh()
{
    // One snapshot serves the whole pass, so the items agree with each other about the focus.
    const FocusedValues values = focused_();
    const QuorvelCommands& table = QuorvelCommands::instance();
    for (const auto& [id, action] : actions_) {
        action->setVisible(table.isPresent(id, values, shell_));
        action->setEnabled(table.isEnabled(id, values, shell_));
        // Qt flips the tick itself when a checkable item is clicked; this sets it back to what the
        // shell reports. setChecked() does not emit triggered, so the command is not run again.
        if (const ActionSpec& spec = table.spec(id); spec.checked)
            action->setChecked(spec.checked(shell_));
    }
}

// Null for an ID outside the menu bar layout, such as BoardRename, even though the table has an
// entry for it.
QAction* MenuBarController::action(ActionId id) const
{
    for (const auto& [actionID, action] : actions_) {
        if (actionID == id)
            return action;
    }
    return nullptr;
}

} // namespace quorvel
