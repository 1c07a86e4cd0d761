#include "store/board_session_registry.h"

#include "canvas_engine/canvas_layout.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "document/canvas_document.h"
#include "document/persistence_error.h"
#include "elements/note_text_layout.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "store/board_notifications.h"
#include "store/board_session_registry_support.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>

namespace quorvel {

namespace {

const QString kActorIDKey = QStringLiteral("quorvel.actorID");

QUuid readOrCreateActorID(UserDefaults& defaults)
{
    if (const std::optional<QString> text = defaults.string(kActorIDKey)) {
        if (const std::optional<QUuid> id = parseUuid(*text))
            return *id;
    }
    const QUuid id = makeUuid();
    defaults.setValue(kActorIDKey, uuidText(id));
    defaults.sync();
    return id;
}

// Re-applies the changes that documents flushed earlier in the same flush
// made (relative to `base`) onto `own`, except where `own` changed the same
// element itself. With nothing flushed earlier the result is `own` exactly.
QList<CanvasElement> mergeEarlierEdits(QList<CanvasElement> own, const QList<CanvasElement>& base,
                                       const QHash<QUuid, std::optional<CanvasElement>>& earlier)
{
    if (earlier.isEmpty())
        return own;
    const QSet<QUuid> ownEdits = ElementDiff::between(base, own).ids();
    QHash<QUuid, qsizetype> ownIndex;
    for (qsizetype i = 0; i < own.size(); ++i)
        ownIndex.insert(own[i].id, i);

    QSet<QUuid> removals;
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
        if (ownEdits.contains(it.key()))
            continue; // this document changed the element itself: its edit stands
        const auto inOwn = ownIndex.constFind(it.key());
        if (!it.value())
            removals.insert(it.key());
        else if (inOwn != ownIndex.cend())
            own[*inOwn] = *it.value();
        else
            own.append(*it.value());
    }
    if (!removals.isEmpty())
        own.removeIf([&](const CanvasElement& element) { return removals.contains(element.id); });
    return own;
}

// The elements (or removals) by which `elements` differs from `base`.
void collectEdits(const QList<CanvasElement>& elements, const QList<CanvasElement>& base,
                  QHash<QUuid, std::optional<CanvasElement>>& into)
{
    const ElementDiff edit = ElementDiff::between(base, elements);
    for (const ElementDiff::Placed& placed : edit.added)
        into.insert(placed.element.id, placed.element);
    for (const ElementDiff::Update& update : edit.updated)
        into.insert(update.after.id, update.after);
    for (const ElementDiff::Placed& placed : edit.removed)
        into.insert(placed.element.id, std::nullopt);
}

} // namespace

BoardSessionRegistry::BoardSessionRegistry(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
{
    options_.documents.registry = this;
    actorID_ = readOrCreateActorID(options_.userDefaults ? *options_.userDefaults : UserDefaults::standard());
    // Every metadata change of a board may bring fetched link previews.
    connect(&BoardNotifications::instance(), &BoardNotifications::metadataChanged, this,
            [this](const QUuid& boardID) {
                QMetaObject::invokeMethod(this, [this, boardID] { refreshMetadataPreviews(boardID); }, Qt::QueuedConnection);
            });
}

BoardSessionRegistry::BoardSessionRegistry()
    : BoardSessionRegistry(Options{})
{
}

BoardSessionRegistry::~BoardSessionRegistry()
{
    // A continuation whose work finishes after its context object is gone
    // would post to a dangling object. Work that has finished by the end of
    // this destructor only left posted events, which die with the object.
    for (QFuture<StorePtr>& creation : creating_) {
        try {
            createdStores_.push_back(creation.result());
        } catch (...) {
        }
    }
    for (const std::weak_ptr<BoardStore>& weak : createdStores_) {
        if (const StorePtr store = weak.lock()) {
            try {
                store->run([](BoardStore&) {}).waitForFinished();
            } catch (...) {
            }
        }
    }
}

BoardSessionRegistry& BoardSessionRegistry::shared()
{
    // Kept for the life of the process: documents and stores call back into
    // it until the very end.
    static BoardSessionRegistry* registry = new BoardSessionRegistry;
    return *registry;
}

void BoardSessionRegistry::setDocumentCollaborators(const BoardCollaborators& collaborators)
{
    options_.documents = collaborators;
    options_.documents.registry = this;
}

qint64 BoardSessionRegistry::serial(const QUuid& id) const
{
    const auto it = entries_.constFind(id);
    return it == entries_.cend() ? 0 : it->serial;
}

BoardSessionRegistry::StorePtr BoardSessionRegistry::store(const QUuid& id) const
{
    const auto it = entries_.constFind(id);
    return it == entries_.cend() ? nullptr : it->store;
}

// MARK: Opening

QFuture<BoardSessionRegistry::DocumentPtr> BoardSessionRegistry::open(const BoardLocation& board, BoardOpener opener)
{
    flushPending();

    // One store per board: an open that overlaps one still creating the
    // board's store waits for it, then finds the board open (or, when that
    // open failed, tries for itself).
    if (const auto flight = opening_.constFind(board.id); flight != opening_.cend()) {
        QFuture<void> first = *flight;
        return settledOnMainThread(first).then(this, [this, board, opener](QFuture<void>) { return settledOnMainThread(open(board, opener)); }).unwrap();
    }
    // A store of the board that was just forgotten may still be finishing
    // its work on the package: a new one opens it after that.
    if (const auto leaving = closing_.constFind(board.id); leaving != closing_.cend() && !entries_.contains(board.id)) {
        QFuture<void> last = *leaving;
        if (!last.isFinished()) {
            return settledOnMainThread(last)
                .then(this, [this, board, opener](QFuture<void>) { return settledOnMainThread(open(board, opener)); })
                .unwrap();
        }
        closing_.remove(board.id);
    }

    if (const auto it = entries_.constFind(board.id); it != entries_.cend()) {
        const StorePtr store = it->store;
        return settledOnMainThread(latestCommit(board.id))
            .then(this, [store, url = board.url] {
                // The package may have moved; it must still be this board.
                return settledOnMainThread(store->run([url](BoardStore& s) { s.updatePackagePath(url); }));
            })
            .unwrap()
            .then(this, [this, board, store] { return settledOnMainThread(attachDocument(board, store)); })
            .unwrap();
    }

    auto gate = std::make_shared<QPromise<void>>();
    gate->start();
    opening_.insert(board.id, gate->future());
    return settledOnMainThread(openStore(board, opener))
        .then(this, [this, id = board.id, gate](QFuture<StorePtr> opened) {
            opening_.remove(id);
            const auto release = qScopeGuard([gate] { gate->finish(); });
            StorePtr store = opened.result(); // a failure leaves the board closed
            registerBoard(id, store);
            return store;
        })
        .then(this, [this, board](const StorePtr& store) { return settledOnMainThread(attachDocument(board, store)); })
        .unwrap();
}

QFuture<BoardSessionRegistry::StorePtr> BoardSessionRegistry::createStore(const QString& url, const QUuid& expected)
{
    // Opening validates, migrates and copies files: off the main thread.
    QFuture<StorePtr> creation = runInBackground([url, expected, options = options_.store] {
        // A package of another board must not be registered under this id:
        // its store would work on the other board's working copy (perhaps
        // while that board is open) and save it under the wrong identity.
        // Checked before the store touches any working copy, and again on
        // the opened store in case the package changed in between.
        const auto refuse = [] { return PersistenceError::invalidPackage(QStringLiteral("Board identity mismatch")); };
        if (BoardStore::manifest(url).boardID != expected)
            throw refuse();
        StorePtr store = BoardStore::openBeforeChecks(url, options);
        if (store->boardID() != expected)
            throw refuse();
        return store;
    });
    creating_.removeIf([this](const QFuture<StorePtr>& earlier) {
        if (!earlier.isFinished())
            return false;
        try {
            createdStores_.push_back(earlier.result());
        } catch (...) {
        }
        return true;
    });
    std::erase_if(createdStores_, [](const std::weak_ptr<BoardStore>& weak) { return weak.expired(); });
    creating_.append(creation);
    return creation;
}

QFuture<BoardSessionRegistry::StorePtr> BoardSessionRegistry::openStore(const BoardLocation& board, BoardOpener opener)
{
    // Every worker's future is settled here before it is continued (see
    // settledOnMainThread).
    return settledOnMainThread(createStore(board.url, board.id))
        .then(this, [this, board, opener](const StorePtr& store) -> QFuture<StorePtr> {
            // A working copy that holds nothing unsaved is shown while the
            // board's checks run; one with unsaved edits is decided about
            // only once they passed.
            const auto [working, saved] = store->openingRevisions();
            if (saved >= working)
                return QtFuture::makeReadyFuture(store);
            return settledOnMainThread(store->checked())
                .then(this, [this, board, opener, store]() -> QFuture<StorePtr> {
                    if (opener == BoardOpener::Recovery) {
                        return settledOnMainThread(store->run([store](BoardStore& s) {
                            s.saveNow();
                            return store;
                        }));
                    }
                    if (opener != BoardOpener::User)
                        throw RecoveryPendingError();
                    return settledOnMainThread(askRecovery(board))
                        .then(this, [this, board, store](RecoveryPrompt::Choice choice) -> QFuture<StorePtr> {
                            if (choice == RecoveryPrompt::Choice::Discard) {
                                return settledOnMainThread(store->run([](BoardStore& s) { s.discardWorkingCopy(); }))
                                    .then(this, [this, board] { return settledOnMainThread(createStore(board.url, board.id)); })
                                    .unwrap();
                            }
                            return settledOnMainThread(store->run([store](BoardStore& s) {
                                s.saveNow();
                                return store;
                            }));
                        })
                        .unwrap();
                })
                .unwrap();
        })
        .unwrap();
}

void BoardSessionRegistry::registerBoard(const QUuid& id, const StorePtr& store)
{
    Entry entry;
    entry.store = store;
    entries_.insert(id, std::move(entry));
    QPointer<BoardSessionRegistry> registry(this);
    for (auto it = retained_.cbegin(); it != retained_.cend(); ++it) {
        if (const auto ids = it->constFind(id); ids != it->cend())
            retainInStore(store, it.key(), *ids);
    }
    store->run([registry, id](BoardStore& s) {
        s.setStatusHandler([registry, id](const BoardSaveStatus& status) {
            if (registry)
                registry->setStatus(status, id);
        });
    });
    settledOnMainThread(store->run([](BoardStore& s) { return s.openingNotices(); }))
        .then(this, [this, id](const QStringList& notices) {
            for (const QString& notice : notices)
                Q_EMIT openingNotice(id, notice);
        });
    settledOnMainThread(store->checked()).then(this, [this, id, store](QFuture<void> checked) {
        try {
            checked.waitForFinished();
        } catch (...) {
            refuseShownBoard(id, store, std::current_exception());
        }
    });
}

void BoardSessionRegistry::refuseShownBoard(const QUuid& id, const StorePtr& store, const std::exception_ptr& failure)
{
    const auto it = entries_.constFind(id);
    if (it == entries_.cend() || it->store != store)
        return;
    // The board was shown before its checks failed. What was edited
    // meanwhile has reached the store and stays in its working copy; the
    // documents keep showing it but take no further edit, and say why.
    const QString message = describeFailure(failure);
    qCWarning(lcStore) << "Board" << id << "failed its checks after it was shown:" << message;
    flushPending();
    for (const DocumentPtr& document : liveDocuments(id)) {
        document->setReferenceMutationLocked(true);
        document->setSaveStatus(BoardSaveStatus::failed(message));
    }
    const Entry& entry = *entries_.constFind(id);
    const bool edited = entry.serial > entry.openingSerial;
    remove(id);
    // Behind every commit started: a copy that holds no edit goes.
    store->run([edited](BoardStore& s) { s.releaseRefusedCopy(edited); });
    Q_EMIT boardRefused(id, message);
}

QFuture<BoardSessionRegistry::DocumentPtr> BoardSessionRegistry::attachDocument(const BoardLocation& board, const StorePtr& store)
{
    // The elements read at opening are shown at once, while the board's
    // checks still run: every write waits behind them in the store.
    if (std::optional<QList<CanvasElement>> opened = store->takeOpeningElements()) {
        QFuture<void> checked = store->checked();
        if (checked.isFinished()) {
            // A package already refused is not shown.
            try {
                checked.waitForFinished();
            } catch (...) {
                refuseShownBoard(board.id, store, std::current_exception());
                throw;
            }
        }
        return QtFuture::makeReadyFuture(makeDocument(board, store, *opened));
    }
    return settledOnMainThread(store->run([](BoardStore& s) { return s.loadElements(); }))
        .then(this, [this, board, store](const QList<CanvasElement>& loaded) { return makeDocument(board, store, loaded); });
}

BoardSessionRegistry::DocumentPtr BoardSessionRegistry::makeDocument(const BoardLocation& board, const StorePtr& store,
                                                                      const QList<CanvasElement>& loaded)
{
    // While leased the board's commits are the writer's alone: a
    // commit of repaired geometry could land after the writer's next
    // commit and undo it. The document shows the board as stored
    // instead; the next open after the lease repairs it.
    const bool leased = referenceLeases_.contains(board.id);
    const QList<CanvasElement> elements = leased ? loaded : normalised(loaded, board.isInbox);
    auto document = std::make_shared<CanvasDocument>(elements, options_.documents);
    document->attach(board.id);
    document->setReferenceMutationLocked(leased);
    if (const auto it = entries_.find(board.id); it != entries_.end() && it->store == store) {
        it->documents.push_back(document);
        if (!it->shared)
            it->shared = loaded;
    }
    if (elements != loaded) {
        commit(*document); // stores the measured or repaired geometry
        // Sent at once, so that checks refusing the board later can tell
        // this write of the opening's own from the edits made after it.
        flushPending();
        if (const auto it = entries_.find(board.id); it != entries_.end() && it->store == store)
            it->openingSerial = it->serial;
    }

    // Metadata work stays off while a lease holds the board; the
    // lease's end starts it. The board is handed over without
    // waiting for the analysis to start: starting it reads the
    // board's jobs, and a large board would wait on screen for that.
    QFuture<void> metadata = leased ? QtFuture::makeReadyFuture()
                                    : settledOnMainThread(store->run([](BoardStore& s) { s.startMetadata(); }));
    QPointer<BoardSessionRegistry> registry(this);
    settledOnMainThread(metadata).then(this, [registry, id = board.id](QFuture<void> started) {
        try {
            started.waitForFinished();
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "The analysis of board" << id << "did not start:" << error.what();
            return;
        }
        if (registry)
            registry->refreshMetadataPreviews(id);
    });
    return document;
}

QList<CanvasElement> BoardSessionRegistry::normalised(const QList<CanvasElement>& loaded, bool isInbox) const
{
    // The Waiting Room keeps its items exactly as captured.
    if (isInbox)
        return loaded;
    QList<CanvasElement> measured = loaded;
    for (CanvasElement& element : measured) {
        if (const QString* text = element.kind.noteText())
            element.size = NoteTextLayout::size(*text, element.noteStyle);
    }
    const CanvasSpatialIndex index(measured);
    for (const CanvasElement& element : measured) {
        const CanvasRect rect(element.position.x(), element.position.y(), element.size.width(), element.size.height());
        if (!index.collisions(rect, element.id).isEmpty())
            return CanvasLayout::repair(measured);
    }
    return measured;
}

// MARK: Recovery prompt

QFuture<RecoveryPrompt::Choice> BoardSessionRegistry::askRecovery(const BoardLocation& board)
{
    auto answer = std::make_shared<QPromise<RecoveryPrompt::Choice>>();
    answer->start();
    QFuture<RecoveryPrompt::Choice> future = answer->future();
    prompts_.append({board, answer});
    if (!prompting_)
        QMetaObject::invokeMethod(this, &BoardSessionRegistry::runPrompts, Qt::QueuedConnection);
    return future;
}

void BoardSessionRegistry::runPrompts()
{
    // A dialog's nested event loop lets other opens reach this point; they
    // wait in the queue and are asked one after another.
    if (prompting_)
        return;
    prompting_ = true;
    const auto done = qScopeGuard([this] { prompting_ = false; });
    while (!prompts_.isEmpty()) {
        const PromptRequest request = prompts_.takeFirst();
        RecoveryPrompt::Choice choice = RecoveryPrompt::Choice::Recover;
        if (options_.recoveryPrompt)
            choice = options_.recoveryPrompt->ask(request.board.id, request.board.title);
        request.answer->addResult(choice);
        request.answer->finish();
    }
}

// MARK: Commits

void BoardSessionRegistry::commit(CanvasDocument& document)
{
    for (const PendingDocument& queued : pending_) {
        if (queued.document == &document)
            return;
    }
    PendingDocument queued{&document, nullptr};
    if (document.boardID()) {
        if (const auto it = entries_.constFind(*document.boardID()); it != entries_.cend()) {
            for (const auto& weak : it->documents) {
                if (DocumentPtr live = weak.lock(); live.get() == &document) {
                    queued.keepAlive = std::move(live);
                    break;
                }
            }
        }
    }
    pending_.append(std::move(queued));
    scheduleFlush();
}

void BoardSessionRegistry::scheduleFlush()
{
    if (commitScheduled_)
        return;
    commitScheduled_ = true;
    // Queued behind the work that is ready now, so every change of this turn
    // goes out in one flush.
    QMetaObject::invokeMethod(this, [this] { flushPending(); }, Qt::QueuedConnection);
}

void BoardSessionRegistry::flushPending()
{
    commitScheduled_ = false;
    const QList<PendingDocument> taken = std::exchange(pending_, {});
    if (taken.isEmpty())
        return;

    // Every snapshot is taken before any is copied into sibling documents:
    // copying the first would otherwise overwrite a second document's edit
    // before it is read.
    struct Snapshot {
        CanvasDocument* document;
        QUuid boardID;
        QList<CanvasElement> elements;
    };
    QList<Snapshot> snapshots;
    QHash<QUuid, int> pendingPerBoard;
    for (const PendingDocument& queued : taken) {
        CanvasDocument* document = queued.document.data();
        if (!document || !document->boardID() || !entries_.contains(*document->boardID()))
            continue;
        snapshots.append({document, *document->boardID(), document->elements()});
        ++pendingPerBoard[*document->boardID()];
    }

    // Edits of several documents of one board in one flush are merged, each
    // commit carrying the earlier ones, against what the documents were
    // given before the flush.
    QHash<QUuid, QList<CanvasElement>> bases;
    for (auto it = pendingPerBoard.cbegin(); it != pendingPerBoard.cend(); ++it) {
        const Entry& entry = entries_[it.key()];
        if (it.value() > 1 && entry.shared)
            bases.insert(it.key(), *entry.shared);
    }
    QHash<QUuid, QHash<QUuid, std::optional<CanvasElement>>> flushedEdits;
    for (const Snapshot& snapshot : snapshots) {
        Entry& entry = entries_[snapshot.boardID];
        QList<CanvasElement> elements = snapshot.elements;
        const auto base = bases.constFind(snapshot.boardID);
        const bool merging = base != bases.cend();
        if (merging) {
            QHash<QUuid, std::optional<CanvasElement>>& earlier = flushedEdits[snapshot.boardID];
            elements = mergeEarlierEdits(snapshot.elements, *base, earlier);
            collectEdits(snapshot.elements, *base, earlier);
        }

        const qint64 serial = entry.serial + 1;
        std::vector<std::weak_ptr<CanvasDocument>> live;
        for (const auto& weak : entry.documents) {
            const DocumentPtr document = weak.lock();
            if (!document)
                continue;
            live.push_back(weak);
            if (document.get() != snapshot.document || document->elements() != elements)
                document->applySharedElements(elements);
        }
        if (snapshot.document->elements() != elements)
            snapshot.document->applySharedElements(elements); // merged, and not tracked by the board
        snapshot.document->setSaveStatus(BoardSaveStatus::saving());

        // The store looks only at what changed since the snapshot it was
        // sent last: the document's own diff when its one edit made exactly
        // this array from that snapshot.
        std::optional<BoardStore::CommitBase> commitBase;
        if (entry.shared) {
            const ElementDiff* edit = merging ? nullptr : snapshot.document->changeFrom(*entry.shared);
            commitBase = BoardStore::CommitBase{entry.serial,
                                                edit && snapshot.document->elements().constData() == elements.constData()
                                                    ? *edit : ElementDiff::between(*entry.shared, elements)};
        }
        entry.documents = std::move(live);
        entry.serial = serial;
        entry.shared = elements;
        // What the documents' undo and redo steps may bring back reaches the
        // store ahead of each commit, so a save never prunes a row an undo
        // still needs.
        retainDocumentHistory(snapshot.boardID, entry.store);
        entry.commitTask = startCommit(snapshot.boardID, entry.store, elements, serial, std::move(commitBase));
    }
}

void BoardSessionRegistry::retainDocumentHistory(const QUuid& boardID, const StorePtr& store)
{
    QSet<QUuid> history;
    for (const DocumentPtr& document : liveDocuments(boardID))
        history.unite(document->historyElementIDs());
    retainInStore(store, kDocumentHistoryHolder, std::move(history));
}

void BoardSessionRegistry::retainInStore(const StorePtr& store, const QString& holder, QSet<QUuid> ids)
{
    store->run([holder, ids = std::move(ids)](BoardStore& s) { s.setRetainedElements(holder, ids); });
}

void BoardSessionRegistry::retainElements(const QString& holder, const QHash<QUuid, QSet<QUuid>>& byBoard)
{
    const QHash<QUuid, QSet<QUuid>> before = retained_.value(holder);
    if (byBoard.isEmpty())
        retained_.remove(holder);
    else
        retained_.insert(holder, byBoard);
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        const QSet<QUuid> ids = byBoard.value(it.key());
        if (ids != before.value(it.key()))
            retainInStore(it->store, holder, ids);
    }
}

QFuture<void> BoardSessionRegistry::startCommit(const QUuid& boardID, const StorePtr& store,
                                                const QList<CanvasElement>& snapshot, qint64 serial,
                                                std::optional<BoardStore::CommitBase> base)
{
    // The store's executor runs work in submission order, so the commits of
    // a board reach it one at a time in serial order, as the flushes made them.
    return settledOnMainThread(store->run([snapshot, serial, base = std::move(base), actor = actorID_](BoardStore& s) {
               s.commit(snapshot, serial, actor, std::nullopt, base);
               return s.takeWrittenImageFiles();
           }))
        .then(this, [this, boardID](QFuture<StoredImageFiles> done) {
            StoredImageFiles written;
            try {
                written = done.result();
            } catch (...) {
                setStatus(BoardSaveStatus::failed(describeFailure(std::current_exception())), boardID);
                throw;
            }
            adoptStoredImageFiles(boardID, written);
        });
}

void BoardSessionRegistry::adoptStoredImageFiles(const QUuid& boardID, const StoredImageFiles& written)
{
    if (written.isEmpty())
        return;
    const auto it = entries_.find(boardID);
    if (it == entries_.end())
        return;
    // Once on disk, a new picture's bytes are held by nobody: the board's
    // documents, their undo steps and the merge base refer to the file.
    if (it->shared)
        written.apply(*it->shared);
    for (const DocumentPtr& document : liveDocuments(boardID))
        document->adoptStoredImageFiles(written);
}

QFuture<void> BoardSessionRegistry::latestCommit(const QUuid& boardID) const
{
    const auto it = entries_.constFind(boardID);
    if (it == entries_.cend() || !it->commitTask)
        return QtFuture::makeReadyFuture();
    return *it->commitTask;
}

std::vector<BoardSessionRegistry::DocumentPtr> BoardSessionRegistry::liveDocuments(const QUuid& boardID)
{
    std::vector<DocumentPtr> documents;
    const auto it = entries_.find(boardID);
    if (it == entries_.end())
        return documents;
    std::vector<std::weak_ptr<CanvasDocument>> kept;
    for (const auto& weak : it->documents) {
        if (DocumentPtr document = weak.lock()) {
            kept.push_back(weak);
            documents.push_back(std::move(document));
        }
    }
    it->documents = std::move(kept);
    return documents;
}

void BoardSessionRegistry::setStatus(const BoardSaveStatus& status, const QUuid& boardID)
{
    for (const DocumentPtr& document : liveDocuments(boardID))
        document->setSaveStatus(status);
}

// MARK: Per-board operations

BoardSessionRegistry::StorePtr BoardSessionRegistry::metadataStore(const QUuid& id)
{
    flushPending();
    const auto it = entries_.constFind(id);
    return it == entries_.cend() ? nullptr : it->store;
}

QFuture<BoardSessionRegistry::StoreMap> BoardSessionRegistry::referenceStores()
{
    flushPending();
    QList<QFuture<void>> commits;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        if (it->commitTask)
            commits.append(*it->commitTask);
    }
    return settledOnMainThread(awaitNext(commits)).then(this, [this] {
        StoreMap stores;
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
            stores.insert(it.key(), it->store);
        return stores;
    });
}

QFuture<void> BoardSessionRegistry::awaitNext(QList<QFuture<void>> remaining)
{
    if (remaining.isEmpty())
        return QtFuture::makeReadyFuture();
    QFuture<void> next = remaining.takeFirst();
    return settledOnMainThread(next).then(this, [this, remaining] { return settledOnMainThread(awaitNext(remaining)); }).unwrap();
}

QFuture<void> BoardSessionRegistry::share(const QUuid& id, const QString& destination)
{
    flushPending();
    const auto it = entries_.constFind(id);
    if (it == entries_.cend())
        return failedFuture<void>(PersistenceError::workspaceUnavailable());
    const StorePtr store = it->store;
    return settledOnMainThread(latestCommit(id))
        .then(this, [store, destination] { return settledOnMainThread(store->run([destination](BoardStore& s) { s.shareCopy(destination); })); })
        .unwrap();
}

QFuture<void> BoardSessionRegistry::updateURL(const QUuid& id, const QString& packagePath)
{
    const auto it = entries_.constFind(id);
    if (it == entries_.cend())
        return QtFuture::makeReadyFuture();
    return settledOnMainThread(it->store->run([packagePath](BoardStore& s) { s.updatePackagePath(packagePath); }));
}

QFuture<void> BoardSessionRegistry::renameTitle(const QUuid& id, const QString& title)
{
    const auto it = entries_.constFind(id);
    if (it == entries_.cend())
        return failedFuture<void>(PersistenceError::workspaceUnavailable());
    return settledOnMainThread(it->store->run([title](BoardStore& s) { s.renameTitle(title); }));
}

void BoardSessionRegistry::remove(const QUuid& id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    const StorePtr store = it->store;
    entries_.erase(it);
    // A running refresh finds the entry gone and applies nothing more.
    previewRefreshTasks_.remove(id);
    previewSignatures_.remove(id);
    // Queued behind the commits already started, which run to their end.
    // A save that was still to come would write the package of a board
    // nobody holds, perhaps while it is opened again: it is held for good.
    closing_.insert(id, store->run([](BoardStore& s) {
        s.holdSaves();
        s.stopMetadata();
    }));
}

} // namespace quorvel
