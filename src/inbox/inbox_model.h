#pragma once

#include "values/canvas_element.h"
#include "store/reference_transfer.h"
#include "inbox/reference_transfer_service.h"
#include "store/board_session_registry.h"
#include "workspace/board_info.h"

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class CanvasDocument;
class WorkspaceStore;

// The Waiting Room as every screen sees it: the open Waiting Room document,
// one serial queue for every operation that changes boards, the Waiting
// Room's own undo and redo history, and the published progress, message,
// error and pending-filing count. Main thread only; `changed` is emitted
// after every change of published state and whenever the open document
// changes. One per workspace store (see `of`), which owns it.
class InboxModel : public QObject {
    Q_OBJECT

public:
    using DocumentPtr = std::shared_ptr<CanvasDocument>;

    static constexpr int kUndoLimit = 100;

    // One undoable step of the Waiting Room.
    struct Command {
        enum class Kind { Capture, Remove, File };
        Kind kind = Kind::Capture;
        // Capture: the elements one capture added, as stored. Remove: the
        // elements one removal took out, in the document's order.
        QList<CanvasElement> elements;
        // File: the completed record of one filing.
        ReferenceTransfer transfer;

        static Command capture(QList<CanvasElement> elements) { return {Kind::Capture, std::move(elements), {}}; }
        static Command remove(QList<CanvasElement> elements) { return {Kind::Remove, std::move(elements), {}}; }
        static Command file(ReferenceTransfer transfer) { return {Kind::File, {}, std::move(transfer)}; }
    };

    // Where the exported copy goes: the callback is given the chosen package
    // path, or an empty text when the user cancelled. Installed by the
    // application (a save dialog); without one, exportCopy() does nothing.
    using ExportLocationChooser = std::function<void(const QString& proposedName, std::function<void(const QString&)> chosen)>;

    struct Options {
        BoardSessionRegistry* registry = nullptr;        // the shared registry when null
        ReferenceTransferService::Options transfers;     // the filing service's collaborators
        ExportLocationChooser chooseExportLocation;
    };

    explicit InboxModel(WorkspaceStore& workspace, QObject* parent = nullptr);
    InboxModel(WorkspaceStore& workspace, Options options, QObject* parent = nullptr);
    ~InboxModel() override;

    // The workspace store's model, created on first use as the store's child
    // and kept for the store's lifetime.
    static InboxModel& of(WorkspaceStore& workspace);
    // The workspace store's model when one has been made, else none: where
    // no model has loaded the Waiting Room, it holds nothing back.
    static InboxModel* find(const WorkspaceStore& workspace);

    void setExportLocationChooser(ExportLocationChooser chooser) { options_.chooseExportLocation = std::move(chooser); }

    // ---- Published state ----
    DocumentPtr document() const { return document_; }
    // The open Waiting Room document's elements in its own order, without
    // those held back (see `held`); empty until the first load.
    QList<CanvasElement> items() const;
    // Waiting Room elements of moves still pending in the journal that the
    // Waiting Room does not show, so that no item is seen in two places:
    // every such move's originals until the first start() has finished and
    // while a start() runs (its destination may hold the copies already),
    // and afterwards the originals of a move whose destination is open and
    // holds its copies (a recovery that failed part way).
    const QSet<QUuid>& held() const { return held_; }
    // Whether the element `element` of board `board` is held back: what the
    // search panel and AI tools list of the Waiting Room leaves out, so that
    // they show what the Waiting Room shows. False for every other board.
    bool holds(const QUuid& board, const QUuid& element) const;
    int pending() const { return pending_; }
    std::optional<QString> message() const { return message_; }
    std::optional<QString> error() const { return error_; }
    int pendingTransferCount() const { return pendingTransferCount_; }
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    bool recovering() const { return recovering_; }
    // The Waiting Room screen dismisses banners and reports its own failures.
    void setMessage(const std::optional<QString>& message);
    void setError(const std::optional<QString>& error);

    // ---- Operations ----

    // Opens (once) and returns the Waiting Room document; overlapping calls
    // share one opening.
    QFuture<DocumentPtr> load();
    // Finishes or reverses filings an earlier run left half done, then prunes
    // the journal. Not queued; refused while anything is queued or importing
    // or another recovery runs; a call while one runs gets that one's future,
    // so whoever waits on the moves' final states waits for it. The future
    // never fails.
    QFuture<void> start();

    // Each returns at once; the work runs on the queue.
    void undo();
    void redo();
    void remove(const QSet<QUuid>& ids);
    void file(const QSet<QUuid>& ids, const BoardInfo& destination, bool copy);
    void keepPendingOriginals();
    // Asks for a location through the installed chooser, then queues the
    // export there.
    void exportCopy();
    // Queues the export to `packagePath` (where nothing may exist yet).
    void exportCopy(const QString& packagePath);

    // Finishes when everything queued so far has finished.
    QFuture<void> idle() const { return tail_; }

    // ---- For the capture operations ----

    // Appends an operation to the serial queue; it runs after every earlier
    // one has finished. `error` is cleared before it runs and set to its
    // failure afterwards. The returned future finishes with it (never fails).
    using Operation = std::function<QFuture<void>()>;
    QFuture<void> enqueue(Operation operation);
    // Pushes an undoable step (dropping the oldest beyond the limit) and
    // empties the redo history.
    void record(const Command& command);
    // Counts work outside the queue (an import in progress) in `pending`.
    void beginOutsideWork();
    void endOutsideWork();

    BoardSessionRegistry& registry() const { return *registry_; }
    WorkspaceStore* workspace() const;
    ReferenceTransferService& transfers() { return transfers_; }

    // The undo history, oldest first (tests and diagnostics).
    const QList<Command>& undoStack() const { return undoStack_; }
    const QList<Command>& redoStack() const { return redoStack_; }

Q_SIGNALS:
    void changed();

private:
    std::optional<BoardInfo> inboxBoard() const;
    std::optional<BoardInfo> container(const QUuid& id) const;
    void adjustPending(int delta);
    void setPendingTransferCount(int count);
    void updateHistoryFlags();
    void refreshPendingTransferCount();
    void refreshHeld();
    bool copiesOnDestination(const ReferenceTransfer& transfer) const;
    void observe(const DocumentPtr& document);

    // Leases the Waiting Room, takes out `removing`, appends `adding`,
    // commits and saves at once. `committed` runs right after the commit
    // succeeded; a failure of the save after it shows in the board's save
    // status only.
    QFuture<void> mutate(const QSet<QUuid>& removing, const QList<CanvasElement>& adding, std::function<void()> committed);
    QFuture<void> applyUndo(const Command& command);
    QFuture<void> applyRedo(const Command& command);
    struct KeepRun;
    QFuture<void> runKeepOriginals();
    QFuture<void> keepNext(std::shared_ptr<KeepRun> run);
    QFuture<void> runExport(const QString& packagePath, const BoardInfo& inbox);
    QFuture<void> recoverNext(QList<ReferenceTransfer> remaining, BoardInfo inbox);

    QPointer<WorkspaceStore> workspace_;
    Options options_;
    BoardSessionRegistry* registry_ = nullptr;
    ReferenceTransferService transfers_;

    DocumentPtr document_;
    QMetaObject::Connection observation_;
    std::optional<QFuture<DocumentPtr>> loading_;
    QFuture<void> tail_;

    int pending_ = 0;
    std::optional<QString> message_;
    std::optional<QString> error_;
    int pendingTransferCount_ = 0;
    bool recovering_ = false;
    QFuture<void> recovery_; // the running start()'s
    bool started_ = false; // a start() has finished
    QSet<QUuid> held_;
    bool canUndo_ = false;
    bool canRedo_ = false;
    QList<Command> undoStack_;
    QList<Command> redoStack_;
};

} // namespace quorvel
