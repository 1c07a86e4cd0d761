#pragma once

#include "document/board_collaborators.h"
#include "values/canvas_element.h"
#include "values/link_preview_result.h"
#include "store/board_store.h"
#include "store/link_preview_item.h"
#include "store/recovery_prompt.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class CanvasDocument;
class UserDefaults;

// What the registry needs to know of a board to open it (the workspace's
// board listing carries these fields).
struct BoardLocation {
    QUuid id;
    QString url;        // the package folder
    bool isInbox = false;
    QString title;      // shown by the recovery prompt only
};

// Who asks for a board to be opened. Only the user decides about unsaved
// working-copy edits; any other writer is refused while they are pending,
// except the finishing of a journalled operation that a stop interrupted:
// it keeps them (saved into the package, as the user's "Recover" would),
// since they may hold that very operation's half.
enum class BoardOpener { User, Lease, Recovery };

// One board that the quit-time save could not save.
struct BoardSaveFailure {
    QUuid boardID;
    QString message;
};

struct SaveAllOutcome {
    QList<BoardSaveFailure> failures;
    bool allSaved() const { return failures.isEmpty(); }
};

// The single owner of open boards, on the main thread. Per board it keeps
// one store, the documents showing the board (weakly), a commit serial and
// the latest commit; every document edit reaches its store through here,
// coalesced per main-thread turn and copied into the board's other
// documents. Writers outside documents lease boards (see the lease section).
//
// Asynchronous operations return futures whose continuations run on the main
// thread; between their steps other main-thread work may run.
class BoardSessionRegistry : public QObject, public DocumentCommitter {
    Q_OBJECT

public:
    using DocumentPtr = std::shared_ptr<CanvasDocument>;
    using StorePtr = std::shared_ptr<BoardStore>;
    using StoreMap = QHash<QUuid, StorePtr>;

    struct Options {
        BoardStore::Options store;          // for every store this registry opens
        UserDefaults* userDefaults = nullptr; // "quorvel.actorID"; the standard defaults when null
        RecoveryPrompt* recoveryPrompt = nullptr; // no prompt: unsaved edits are recovered
        // Handed to every document (the registry fills in itself as committer).
        BoardCollaborators documents;
        LinkPreviewReader linkPreviews = LinkPreviewReader::fromStore();
    };

    BoardSessionRegistry();
    explicit BoardSessionRegistry(Options options, QObject* parent = nullptr);
    ~BoardSessionRegistry() override;

    // The process-wide instance, created on first use on the main thread.
    static BoardSessionRegistry& shared();

    void setRecoveryPrompt(RecoveryPrompt* prompt) { options_.recoveryPrompt = prompt; }
    void setDocumentCollaborators(const BoardCollaborators& collaborators);
    void setLinkPreviewReader(LinkPreviewReader reader) { options_.linkPreviews = std::move(reader); }

    QUuid actorID() const { return actorID_; }
    bool isOpen(const QUuid& id) const { return entries_.contains(id); }
    QList<QUuid> openBoards() const { return entries_.keys(); }
    bool isLeased(const QUuid& id) const { return referenceLeases_.contains(id); }
    // Whether a link-preview refresh of the board is running.
    bool isRefreshingPreviews(const QUuid& id) const { return previewRefreshTasks_.contains(id); }
    // The open board's store, without flushing.
    StorePtr store(const QUuid& id) const;

    // ---- Sessions ----

    // Opens the board unless it is open and returns a new document on it.
    // Overlapping opens of one board share one store.
    QFuture<DocumentPtr> open(const BoardLocation& board, BoardOpener opener = BoardOpener::User);

    // Queues the document's elements to be committed in the next flush.
    void commit(CanvasDocument& document) override;
    // Runs the element's page fetch again ("link.fetch", action "retry").
    void retryLinkPreview(const QUuid& boardID, const QUuid& elementID) override;

    // Flushes (starting commits) and returns the open board's store.
    StorePtr metadataStore(const QUuid& id);
    // Flushes and waits for every open board's latest commit; then the
    // stores of the boards open at the end.
    QFuture<StoreMap> referenceStores();
    QFuture<void> share(const QUuid& id, const QString& destination);
    // Follows a moved package; the package there must be the same board.
    QFuture<void> updateURL(const QUuid& id, const QString& packagePath);
    QFuture<void> renameTitle(const QUuid& id, const QString& title);
    // Forgets the board without saving; started commits still run.
    void remove(const QUuid& id);

    // ---- Saving and metadata ----

    // Saves every open board one after another; every failure is reported to
    // the board's documents and listed. Metadata work stays stopped.
    QFuture<SaveAllOutcome> saveAll();
    // Saves the open board now; a failure also shows in its documents.
    QFuture<void> saveIfOpen(const QUuid& id);
    // One board, or every open board. Leased boards stay stopped; their
    // lease restarts them when it ends.
    QFuture<void> resumeMetadata(const std::optional<QUuid>& id = std::nullopt);
    QFuture<void> stopMetadata(const QUuid& id);
    // Holds back the open board's debounced save while the workspace moves
    // or trashes its package (explicit saves still run). Calls nest per
    // board: the stores held are let go when the board's last hold is
    // released, also when the board was removed or reopened meanwhile, so
    // overlapping operations never release each other's hold early. A board
    // that is not open when a hold is taken is not held by it.
    void holdSaves(const QUuid& id);
    void releaseSaves(const QUuid& id);

    // ---- Reference mutation leases ----

    // Leases the boards (opening those that are not open) and returns their
    // stores. Throws InboxError busy when any is leased already; on any other
    // failure the whole lease is released before the failure is passed on.
    QFuture<StoreMap> beginReferenceMutation(const QList<BoardLocation>& boards, BoardOpener opener = BoardOpener::Lease);
    // Commits the leased board's complete element list and shows it in the
    // board's documents.
    QFuture<void> commitReferences(const QList<CanvasElement>& elements, const QUuid& boardID,
                                   const std::optional<BoardStore::Receipt>& receipt = std::nullopt);
    void endReferenceMutation(const QSet<QUuid>& boardIDs);

    // The deleted elements `holder` (a layer above the registry, such as
    // the AI change sets that can still be undone) may still bring back, by
    // board, replacing what it named before. Their rows stay in the boards'
    // saves; open boards hear of it now, boards opened later as they open.
    void retainElements(const QString& holder, const QHash<QUuid, QSet<QUuid>>& byBoard);

    // The number of commits handed to the board's store so far (tests and
    // diagnostics).
    qint64 serial(const QUuid& id) const;

Q_SIGNALS:
    // After every successful reference commit, with the board's id.
    void inboxReferencesChanged(const QUuid& boardID);
    // A reference-mutation lease of the board ended (a waiting writer may
    // try again).
    void referenceMutationEnded(const QUuid& boardID);
    // Opening the board found something the user should hear of (a working
    // copy made again, pictures that are missing), in the user's words.
    void openingNotice(const QUuid& boardID, const QString& text);
    // A board shown before its checks ended failed them: it is closed, its
    // documents take no further edit, and what was edited meanwhile waits
    // in its working copy to be recovered.
    void boardRefused(const QUuid& boardID, const QString& text);

private:
    struct Entry {
        StorePtr store;
        std::vector<std::weak_ptr<CanvasDocument>> documents;
        qint64 serial = 0;
        std::optional<QFuture<void>> commitTask;
        // What the board's documents were last given (loaded, committed or
        // written by a lease): the base against which concurrent edits of
        // several documents are merged.
        std::optional<QList<CanvasElement>> shared;
        // The serial of the opening's own commit (measured or repaired
        // geometry); 0 without one.
        qint64 openingSerial = 0;
    };

    struct PendingDocument {
        QPointer<CanvasDocument> document;
        DocumentPtr keepAlive; // documents the registry created are held until flushed
    };

    struct PromptRequest {
        BoardLocation board;
        std::shared_ptr<QPromise<RecoveryPrompt::Choice>> answer;
    };

    void scheduleFlush();
    void flushPending();
    void setStatus(const BoardSaveStatus& status, const QUuid& boardID);
    std::vector<DocumentPtr> liveDocuments(const QUuid& boardID);
    void adoptStoredImageFiles(const QUuid& boardID, const StoredImageFiles& written);
    QFuture<void> startCommit(const QUuid& boardID, const StorePtr& store, const QList<CanvasElement>& snapshot,
                              qint64 serial, std::optional<BoardStore::CommitBase> base);
    static inline const QString kDocumentHistoryHolder = QStringLiteral("documents");
    // Tells the board's store every element the undo and redo steps of its
    // open documents may bring back.
    void retainDocumentHistory(const QUuid& boardID, const StorePtr& store);
    static void retainInStore(const StorePtr& store, const QString& holder, QSet<QUuid> ids);
    // The board's latest commit as a future that fails when it failed; a
    // finished one when there is none.
    QFuture<void> latestCommit(const QUuid& boardID) const;

    // `expected`: the board the caller asked for; a package of another
    // board is refused rather than registered under the wrong id.
    QFuture<StorePtr> createStore(const QString& url, const QUuid& expected);
    QFuture<StorePtr> openStore(const BoardLocation& board, BoardOpener opener);
    void registerBoard(const QUuid& id, const StorePtr& store);
    QFuture<DocumentPtr> attachDocument(const BoardLocation& board, const StorePtr& store);
    DocumentPtr makeDocument(const BoardLocation& board, const StorePtr& store, const QList<CanvasElement>& loaded);
    // A board shown before its checks failed them.
    void refuseShownBoard(const QUuid& id, const StorePtr& store, const std::exception_ptr& failure);
    QList<CanvasElement> normalised(const QList<CanvasElement>& loaded, bool isInbox) const;

    QFuture<RecoveryPrompt::Choice> askRecovery(const BoardLocation& board);
    void runPrompts();

    QFuture<void> saveNext(QList<QUuid> remaining, std::shared_ptr<SaveAllOutcome> outcome);
    QFuture<void> resumeNext(QList<QUuid> remaining);
    QFuture<void> leaseNext(QList<BoardLocation> remaining, QSet<QUuid> lease, BoardOpener opener);
    QFuture<void> awaitNext(QList<QFuture<void>> remaining);

    // Carries fetched link previews into the board's documents; one refresh
    // per board at a time, later requests meanwhile are dropped.
    void refreshMetadataPreviews(const QUuid& boardID);
    bool refreshStillCurrent(const QUuid& boardID, const StorePtr& store, quint64 generation) const;
    void applyPreviews(const QUuid& boardID, const QList<LinkPreviewItem>& items);
    void applyFailures(const QUuid& boardID, const QList<FailedLink>& failures);
    void lockDocuments(const QUuid& boardID, bool locked);

    Options options_;
    QUuid actorID_;
    QHash<QUuid, Entry> entries_;
    QSet<QUuid> referenceLeases_;
    QList<PendingDocument> pending_;
    bool commitScheduled_ = false;
    // Boards whose store is being created: a second open waits for the first.
    QHash<QUuid, QFuture<void>> opening_;
    // Boards forgotten by remove(): the end of their store's last work.
    QHash<QUuid, QFuture<void>> closing_;
    // Per board: element → signature of the link preview last applied.
    QHash<QUuid, QHash<QUuid, QString>> previewSignatures_;
    // Per board: the running refresh, by a number no other refresh shares.
    QHash<QUuid, quint64> previewRefreshTasks_;
    quint64 nextRefresh_ = 0;
    // Every store this registry created, and the creations still running:
    // continuations of their work run on this object, so it must not go
    // away while that work is outstanding.
    std::vector<std::weak_ptr<BoardStore>> createdStores_;
    QList<QFuture<StorePtr>> creating_;
    // Per board: the unreleased holds and the stores they hold.
    struct SaveHold {
        int count = 0;
        QList<StorePtr> stores;
    };
    QHash<QUuid, SaveHold> saveHolds_;
    // By holder, by board: the deleted elements it may still bring back.
    QHash<QString, QHash<QUuid, QSet<QUuid>>> retained_;
    QList<PromptRequest> prompts_;
    bool prompting_ = false;
};

} // namespace quorvel
