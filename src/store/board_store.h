#pragma once

#include "values/canvas_element.h"
#include "document/element_diff.h"
#include "document/stored_element.h"
#include "document/stored_image_files.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/serial_executor.h"
#include "store/annotation_tally.h"
#include "store/board_manifest.h"
#include "store/link_preview_item.h"
#include "document/board_collaborators.h"
#include "metadata/metadata_item.h"
#include "store/transfer_journal.h"
#include "metadata/metadata_worker.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

class PinnedFolder;

// The actor that owns one open board: its working copy (database and
// assets under the per-user "Working/<UUID>" folder), commits of element
// lists with their change log, debounced atomic saves into the package and
// the save status it reports. All state is touched only on the store's own
// serial executor; the synchronous members below hop onto it (and run inline
// when already there), run() queues work asynchronously.
class BoardStore : public std::enable_shared_from_this<BoardStore> {
public:
    // A transfer receipt written in the same transaction as a commit.
    struct Receipt {
        QString id;
        QByteArray payload;
    };

    // The steps of a save that a test can interrupt by throwing from the
    // hook. Saved follows a completed save, for observers only.
    enum class SaveStep { Staging, Vacuum, Link, Manifest, Validate, Swap, Saved };

    struct Options {
        std::shared_ptr<Clock> clock;                 // the system clock when empty
        std::function<void(SaveStep)> saveStepHook;   // tests only
        // Tests only: runs on the store as the checks of a board handed out
        // before them begin.
        std::function<void()> openingChecksHook;
        // Tests only: lets a small board reach the byte limit of all
        // annotations together (the board's own limit when empty).
        std::optional<qint64> annotationByteLimit;
        // Tests only: the reference change history's bounds (the constants
        // below when empty).
        std::optional<qint64> changeHistoryRevisions;
        std::optional<qsizetype> changeHistoryElements;
    };

    static constexpr double kSaveDebounceSeconds = 0.75;
    static constexpr double kSaveMaximumDelaySeconds = 5.0;
    // A save rewrites the package's whole database, so its cost grows with
    // the board. While only results of the background analysis are unsaved
    // (the working copy keeps them through a crash, and they can always be
    // extracted again), the next save waits until the last one's duration
    // is at most this share of the time since it started. A 10,000-picture
    // board's copy takes seconds of the store's thread each time: at a
    // fiftieth it cost the analysis more than storing its results.
    static constexpr double kAnalysisSaveShare = 0.005;
    // The reference change history keeps the elements changed by each of
    // the last revisions, so the search index reads only those again: as
    // many revisions as a background analysis publishes while the index
    // refreshes once, but no more element ids than these in all.
    static constexpr qint64 kChangeHistoryRevisions = 1024;
    static constexpr qsizetype kChangeHistoryElements = 16384;
    static constexpr qint64 kChangeLogRows = 1000;
    // While the metadata worker runs, its changes are announced at most
    // once in this many seconds: every announcement makes each listener
    // (inspector, search index, link previews) read the board again, and
    // the search index's write of what changed costs about as much again
    // for its commit as for its rows, so fewer, larger writes keep the
    // analysis's bookkeeping small. The change after the last announcement
    // is announced when the interval ends. Edits and the user's own
    // metadata actions are announced at once. Shorter than the save's
    // debounce, so the last state is announced before the save it raised.
    static constexpr double kMetadataNoticeInterval = 0.7;

    // Opens the package: validates it, prepares (or reuses) the working copy
    // and migrates it. Throws validation, file-system and database errors.
    static std::shared_ptr<BoardStore> open(const QString& packagePath, Options options = {});
    // Opens the package as open() does, but hands the board out once its
    // elements are read: the checks of the package and of the working copy
    // run as the store's first work, so every write, save and analysis
    // queued on the store waits behind them. A board that needs migrating
    // is checked before it is handed out.
    static std::shared_ptr<BoardStore> openBeforeChecks(const QString& packagePath, Options options = {});
    ~BoardStore();
    BoardStore(const BoardStore&) = delete;
    BoardStore& operator=(const BoardStore&) = delete;

    // Package operations that need no open store.
    static BoardManifest manifest(const QString& packagePath);
    static void validatePackage(const QString& packagePath, bool deep);
    static void createEmpty(const QString& packagePath, const QUuid& id, const QString& title);
    static const QByteArray& previewPlaceholder();
    // Empties a copied package's transfer journal and receipts, removes the
    // asset files nobody needs any more and rewrites its manifest.
    static void stripTransferHistory(const QString& packagePath);
    // The working copy folder of a board.
    static QString workingDirectoryFor(const QUuid& boardID);

    // Queues `work(BoardStore&)` on the store's executor.
    template <typename F>
    auto run(F work) -> QFuture<std::invoke_result_t<F, BoardStore&>>
    {
        return executor_.run([self = shared_from_this(), work = std::move(work)]() mutable { return work(*self); });
    }

    QUuid boardID() const { return boardID_; }
    QString workingDirectory() const { return workingDirectory_; }
    QString assetDirectory() const { return assetDirectory_; }
    std::shared_ptr<DatabaseQueue> database() const { return database_; }

    // The live elements read when the board opened, in stacking order, given
    // out once and without waiting for the store (nothing after the first
    // call, or when the store was opened by open()).
    std::optional<QList<CanvasElement>> takeOpeningElements();
    // The working copy's revision and the package's saved one as the board
    // opened, read without waiting for the store.
    std::pair<qint64, qint64> openingRevisions() const;
    // Ends when the opening's checks passed; fails with the package's fault
    // when they did not. A package that failed is never saved into: the
    // edits that reached the store meanwhile stay in its working copy,
    // which the next opening offers to recover once the package opens.
    QFuture<void> checked() const;
    // After failed checks: removes the working copy that this opening made
    // unless `keepWrites` and something was written into it since.
    void releaseRefusedCopy(bool keepWrites);

    QString packagePath();
    // Follows a package that moved. The package at the new location must be
    // this board (same identity), else PersistenceError and nothing changes.
    void updatePackagePath(const QString& packagePath);

    qint64 workingRevision();
    // The working revision read on the calling thread when the store and
    // its file are idle; nothing while either works (a queued commit may be
    // about to move it).
    std::optional<qint64> workingRevisionIfIdle();
    qint64 savedRevision();
    bool hasUnsavedChanges();
    std::optional<double> firstUnsavedAt(); // the clock's monotonic seconds

    // The callback runs on the main thread; installing it reports `saved`.
    void setStatusHandler(std::function<void(const BoardSaveStatus&)> handler);
    void setSaveStepHook(std::function<void(SaveStep)> hook);

    // Cancels the pending save, closes the database and deletes the working
    // copy. The store is unusable afterwards.
    void discardWorkingCopy();

    // Every live element of the last committed state, by zIndex then id text.
    QList<CanvasElement> loadElements();
    QHash<QUuid, StoredElement> storedElements();
    QMap<qint64, QSet<QUuid>> referenceChangeHistory();

    // The edit a commit brings: its diff from the snapshot committed with
    // `serial`. The store trusts it only when that snapshot is the last one
    // it took, and then looks at no other element.
    struct CommitBase {
        qint64 serial = 0;
        ElementDiff diff;
    };

    // Stores the complete element list as the board's new state unless a
    // commit with this or a higher serial was taken before.
    void commit(const QList<CanvasElement>& elements, qint64 serial, const QUuid& actorID,
                const std::optional<Receipt>& receipt = std::nullopt,
                const std::optional<CommitBase>& base = std::nullopt);

    // The image files the commits since the last call wrote for bytes they
    // were handed (by image asset id): their holders may let the bytes go.
    StoredImageFiles takeWrittenImageFiles();

    void scheduleSave();
    // A debounced save is waiting: timed, or held back until released.
    bool hasPendingSave();
    // While held, a debounced save that falls due is deferred rather than
    // run; releasing the last hold schedules it again through the debounce.
    // Holds nest. Explicit saves (saveNow, renameTitle, shareCopy) are not
    // held back: the callers that hold a board save it themselves.
    void holdSaves();
    void releaseSaves();
    void saveNow();
    void shareCopy(const QString& destination);
    void renameTitle(const QString& title);

    // Metadata work (board_store_metadata.cpp). Starting binds every stored
    // element, starts the worker and announces the change (a failing bind is
    // thrown); stopping returns once the worker has ended, its running job
    // back in the queue.
    void startMetadata();
    void stopMetadata();
    bool metadataEnabled();
    // A worker runs (claiming, extracting or sleeping until a job is due).
    bool metadataWorkerRunning();
    // The description of the last error that ended the worker.
    std::optional<QString> metadataWorkerError();
    // A user action on the metadata jobs of elements: "refresh", "cancel",
    // "retry", or any other text to resume; with a processor and a
    // configuration the job also takes that configuration.
    void metadataAction(const QSet<QUuid>& elementIDs, const std::optional<QString>& processor, const QString& action,
                        const std::optional<QString>& configuration = std::nullopt);
    // Metadata rows changed outside a commit: the board becomes unsaved, a
    // save is scheduled and the change announced.
    void metadataDidPublish();

    // The link previews the metadata engine fetched: one item per stored
    // "link.fetch" result bound to a live element (rows that do not decode
    // are left out), and the live links whose fetch failed without leaving
    // a result, also those whose failed fetch waits for a later try: the
    // card says so at once rather than spinning through every retry. Each
    // is one read of the working database; a failed read throws.
    QList<LinkPreviewItem> linkMetadataPreviews();
    QList<FailedLink> failedMetadataLinks();

    // The board's metadata as one item per live element with jobs (one
    // read); throws when a stored element or result does not decode.
    std::vector<MetadataItem> metadataItems();

    // The items whose metadata changed since an earlier answer of this
    // store (`since`: that answer's serial), so a reader keeps its list up
    // to date with reads proportional to the change. Complete (every item)
    // when `since` is empty, unknown to this store, or older than what the
    // store remembers.
    struct MetadataItemChanges {
        quint64 serial = 0;
        bool complete = true;
        // When not complete: the elements looked at. Those without an entry
        // in `items` have no item any more.
        QSet<QUuid> elements;
        std::vector<MetadataItem> items;
    };
    MetadataItemChanges metadataItemsSince(std::optional<quint64> since);

    // ---- Reference transfers (board_store_transfers.cpp) ----

    // The readable journal entries in the order read; rows that cannot be
    // read are left out and listed by quarantinedTransfers().
    QList<ReferenceTransfer> transfers();
    QList<QuarantinedTransfer> quarantinedTransfers();
    // Inserts or replaces the entry of the transfer's id (one write).
    void writeTransfer(const ReferenceTransfer& transfer);
    // Deletes the finished entries beyond the newest kKeptFinishedTransfers.
    void pruneTransfers();
    static constexpr int kKeptFinishedTransfers = 100;
    bool hasTransferReceipt(const QUuid& transferID);
    // The stored results of the elements' sources, with their jobs'
    // configurations.
    QList<TransferMetadata> transferMetadata(const QList<StoredElement>& elements);
    // Stores carried results unless the board holds one at least as new.
    void acceptTransferMetadata(const QList<TransferMetadata>& items);
    // Copies each named asset from `sourceAssetDirectory`, verified by its
    // SHA-256, through a temporary file, so a stop never leaves a partial
    // file under an asset name.
    void copyTransferAssets(const QSet<QString>& hashes, const QString& sourceAssetDirectory);
    QSet<QString> retainedTransferHashes();
    // The current stored elements of the ids, by zIndex (stable); throws
    // InboxError conflict unless every id is present.
    QList<StoredElement> storedReferences(const QList<QUuid>& ids);
    // The file's SHA-256 as lower-case hex, read in chunks of 1 MiB.
    static QString streamHash(const QString& path);
    // The deleted elements a holder above the store may still bring back
    // (the undo steps of the board's open documents, the AI change sets
    // that can still be undone), replacing what that holder named before.
    // A save keeps their rows and metadata and prunes every other deleted
    // row that no filing names.
    void setRetainedElements(const QString& holder, const QSet<QUuid>& ids);

    // What opening found and did that the user should be told: a working
    // copy made again, pictures that are missing (named by their elements).
    QStringList openingNotices();
    // The hashes among `hashes` that name no readable, non-empty regular
    // file in the asset folder.
    static QSet<QString> unreadableAssets(const QSet<QString>& hashes, const QString& assetDirectory);
    // How a notice names an element whose picture is missing.
    static QString missingPictureName(const StoredElement& record);

private:
    BoardStore(Options options);

    // `early`: the elements are read, and the checks queued, before the
    // checks have run.
    void openImpl(const QString& packagePath, bool early);
    // Up to an open working database; `validation` checks the package
    // meanwhile when `validateNow`, else from when it must have passed.
    void openPackage(const QString& packagePath, bool& madeWorkingCopy, std::shared_future<void>& validation, bool validateNow);
    // Checks the package on a thread of its own, where it is at the time.
    static std::shared_future<void> validateInBackground(const std::shared_ptr<const PinnedFolder>& package, const QString& openedAt);
    static void validateWhereItIs(const PinnedFolder& package, const QString& openedAt);
    // Where the package being opened is now (it may have moved since).
    QString openedPackageLocation() const;
    // The working copy's own checks and migration, the reading of its
    // elements, the package's check and the look at its pictures.
    void runOpeningChecks(const QString& packagePath, const std::shared_future<void>& validation, bool& madeWorkingCopy);
    // Looks at every live picture's file, mends a kept working copy that
    // lacks some and names the missing ones.
    void checkPictures(const QString& packagePath, bool& madeWorkingCopy);
    // True when it copied the package afresh. `beforeRemoving` runs before
    // an existing copy is deleted.
    bool prepareWorkingCopy(const std::function<void()>& beforeRemoving = {});
    // Reads and decodes every live element of the working database; with
    // `listed`, also returns them in stacking order.
    QList<CanvasElement> readElements(bool listed);
    // Removes what is there and copies the package afresh (read at
    // `packagePath`), each entry durable before anything that relies on it.
    void buildWorkingCopy(const QString& packagePath);
    // Opens the working database, migrates it and loads the live elements.
    void loadWorkingCopy(const QString& packagePath);
    // Rebuilds damaged key indexes and migrates.
    void mendAndMigrate(const QString& packagePath);
    // A kept working copy whose pictures are missing or unreadable takes
    // them again from the package (or is made again when it holds nothing
    // unsaved).
    // `damaged`: the live pictures found unreadable; `packageNow`: where
    // the package is read from. True when it changed anything.
    bool repairWorkingAssets(const QString& packagePath, const QString& packageNow, const QSet<QString>& damaged, bool& madeWorkingCopy);
    // Names the elements whose pictures are in neither copy.
    void noteMissingPictures(const QSet<QString>& missing);
    QSet<QString> liveAssetHashes() const;
    // Temporary files of writes into the working copy that a kill cut short.
    void sweepWorkingTemporaries();
    void commitImpl(const QList<CanvasElement>& elements, qint64 serial, const QUuid& actorID, const std::optional<Receipt>& receipt,
                    const std::optional<CommitBase>& base);
    void saveImpl();
    void shareImpl(const QString& destination);
    void renameImpl(const QString& title);
    // What made the board unsaved: a commit (or a caller asking), or new
    // results of the background analysis.
    enum class SaveCause { Change, AnalysisResults };
    void scheduleSaveImpl(SaveCause cause = SaveCause::Change);
    void armSaveTimer(double dueAt); // monotonic seconds
    void runDueSave(quint64 generation);
    // Schedules `run(generation)` on the store's actor after `delay` seconds,
    // unless the store is gone by then; the timer fires outside the actor.
    Clock::TimerId scheduleOnActor(double delay, void (BoardStore::*run)(quint64), quint64 generation);
    void cancelPendingSave();
    void markUnsaved();
    // markUnsaved for a write that certainly raised the revision.
    void markCommitted();
    void report(const BoardSaveStatus& status);
    // How soon a change is announced: at once, or paced (at most once per
    // kMetadataNoticeInterval, the last change always announced).
    enum class NoticePace { Now, Paced };
    void notifyMetadata(NoticePace pace = NoticePace::Now);
    void postMetadataNotice();
    void runPacedMetadataNotice(quint64 generation);
    // Remembers which elements' metadata items changed (all: none named).
    void recordMetadataChange(const std::optional<QSet<QUuid>>& elements);
    // Unsaved, save scheduled, announced: the metadata of these sources changed (none: any of the board's);
    // `wrote` raised the revision (by `revisions`), `claimed` had jobs
    // claimed.
    void metadataSourceChanged(const std::optional<QSet<QString>>& sources, const QSet<QString>& wrote, int revisions,
                               const QSet<QString>& claimed, NoticePace pace = NoticePace::Now);
    // Remembers the elements a write of this revision changed, for the
    // search index's deltas.
    void rememberReferenceChange(qint64 revision, const QSet<QUuid>& elements);
    QHash<QString, QSet<QUuid>> elementsOfSources(const QSet<QString>& sourceIDs);
    // The save of a package whose elements and asset list stay as saved:
    // only its database and manifest are replaced, each by one rename.
    void replacePackageDatabase(const QString& staging, const BoardManifest& current, qint64 revision);
    void wakeMetadataWorker();
    MetadataWorker& metadataWorker();
    void step(SaveStep which);
    std::optional<qint64> manifestModificationTime() const;
    QSet<QString> requiredAssets();
    // Removes the deleted element rows nothing can bring back any more, with
    // their metadata bindings and annotation rows. Returns how many went.
    int pruneDeletedElements(Database& db) const;

    template <typename F>
    auto onExecutor(F&& work) -> std::invoke_result_t<F>
    {
        return executor_.runSync(std::forward<F>(work));
    }

    SerialExecutor executor_;
    std::shared_ptr<Clock> clock_;
    std::function<void(SaveStep)> saveStepHook_;
    std::function<void()> openingChecksHook_;
    QObject* timerContext_ = nullptr; // lives on the main thread

    QString packagePath_;
    QUuid boardID_;
    QString workingDirectory_;
    QString assetDirectory_;
    std::shared_ptr<DatabaseQueue> database_;
    qint64 lastSerial_ = 0;
    // The serial of the snapshot `previousCanvas_` was last brought up to
    // (0: as opened).
    qint64 committedSerial_ = 0;
    qint64 savedRevision_ = 0;
    std::optional<double> firstUnsavedAt_;
    // When the last save began and how long it took (monotonic seconds).
    std::optional<double> lastSaveStartedAt_;
    double lastSaveSeconds_ = 0;
    // Writes that raised the revision since the last save: a save that
    // finds nothing to write while this is set has been misled.
    bool unsavedCommits_ = false;
    // Elements, annotations, titles or transfers changed since the last
    // complete save (and before the first one since opening): the next save
    // stages and checks the whole package.
    bool structureChanged_ = true;
    // Metadata item changes by serial; a serial before `metadataChangesFrom_`
    // is too old to be answered with a part.
    quint64 metadataSerial_ = 0;
    quint64 metadataChangesFrom_ = 0;
    QMap<quint64, QSet<QUuid>> metadataChanges_;
    static constexpr qsizetype kMetadataChangeEntries = 512;
    std::optional<Clock::TimerId> saveTimer_;
    quint64 saveTimerGeneration_ = 0;
    double saveTimerAt_ = 0;              // when saveTimer_ fires (monotonic seconds)
    std::optional<double> saveDueAt_;     // when the debounced save is due
    std::shared_ptr<std::atomic<bool>> metadataNoticePending_ = std::make_shared<std::atomic<bool>>(false);
    // When the last announcement was sent (monotonic seconds), and the
    // timer of a paced one waiting for its interval to end.
    std::optional<double> lastMetadataNoticeAt_;
    std::optional<Clock::TimerId> metadataNoticeTimer_;
    quint64 metadataNoticeGeneration_ = 0;
    int saveHolds_ = 0;
    bool saveDeferred_ = false; // a debounced save fell due during a hold
    QMap<qint64, QSet<QUuid>> referenceChangeHistory_;
    qsizetype referenceChangeHistoryElements_ = 0; // the ids it holds in all
    qint64 changeHistoryRevisions_ = kChangeHistoryRevisions;
    qsizetype changeHistoryElements_ = kChangeHistoryElements;
    // By holder: the deleted elements it may still bring back.
    QHash<QString, QSet<QUuid>> retainedElements_;
    // What the opening found and did that the user should hear of.
    QStringList openingNotices_;
    // Pictures of live elements that are in neither the working copy nor
    // the package: their elements show them as missing, and saves leave
    // them out rather than fail.
    QSet<QString> missingAssets_;
    QHash<QUuid, StoredElement> previous_;
    QHash<QUuid, CanvasElement> previousCanvas_;
    // `previousCanvas_` is what decoding `previous_` gives (true from
    // loading the working copy until the first commit).
    bool canvasDecodedFromStored_ = false;
    // Files written for image bytes and not yet taken by the session.
    StoredImageFiles writtenImageFiles_;
    // The annotations of `previousCanvas_` in sum, changed with it.
    AnnotationTally annotationTally_;
    std::optional<qint64> packageModificationTime_;
    std::function<void(const BoardSaveStatus&)> statusHandler_;
    std::optional<BoardSaveStatus> lastReported_; // to the current handler
    std::unique_ptr<MetadataWorker> metadata_; // made on first use, lives on the executor
    bool discarded_ = false;
    // What open hands out before its checks (set on the executor while the
    // opening caller waits, read by that caller afterwards).
    mutable std::mutex openingMutex_;
    std::optional<QList<CanvasElement>> openingElements_;
    qint64 openedWorkingRevision_ = 0;
    qint64 openedSavedRevision_ = 0;
    QFuture<void> checked_;
    // The package's fault once its checks failed: nothing is saved into it.
    std::exception_ptr refusal_;
    // The package folder as it was opened, held while the opening's checks
    // run.
    std::shared_ptr<const PinnedFolder> openedPackage_;
    // A refused opening made its working copy afresh at this revision.
    std::optional<qint64> refusedFreshCopyAt_;
};

} // namespace quorvel
