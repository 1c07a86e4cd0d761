/*
 * Keeps an in-memory copy of one board's metadata items in step with its store, by full reads or
 * by merging changes. Store work is queued through runStoreStep() and its result is handled back
 * on the main thread, where the members are touched. load(), setWanted() and action() all go
 * through loadThen(), which raises generation_ for each read so that a superseded result can be
 * recognised. loadedStore_ and loadedSerial_ describe what items_ was read from, and a merge is
 * allowed only while they still match the read's starting point.
 */
#include "inspector/metadata_inspector_model.h"

#include "platform/main_thread.h"
#include "platform/uuid_text.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/workspace_errors.h"

#include <QPromise>

#include <algorithm>

namespace quorvel {

namespace {

// A store step that never fails: its value, or the failure's description.
template <typename T>
struct StoreStepResult {
    // After a step exactly one of the two is set, so `value` may be dereferenced once `failure`
    // has been ruled out.
    std::optional<T> value;
    std::optional<QString> failure;
};

template <typename T, typename F>
QFuture<StoreStepResult<T>> runStoreStep(const std::shared_ptr<BoardStore>& store, F work)
{
    return store->run([work = std::move(work)](BoardStore& s) mutable {
        StoreStepResult<T> result;
        // Exceptions are turned into text here, so the continuations get an ordinary result and
        // can always finish their promise.
        try {
            result.value.emplace(work(s));
        } catch (...) {
            result.failure = errorMessage(std::current_exception());
        }
        return result;
    });
}

void finishPromise(const std::shared_ptr<QPromise<void>>& promise)
{
    promise->finish();
}

} // namespace

MetadataInspectorModel::MetadataInspectorModel(QObject* parent)
    : MetadataInspectorModel([](const QUuid& id) { return BoardSessionRegistry::shared().metadataStore(id); }, parent)
{
}

MetadataInspectorModel::MetadataInspectorModel(StoreLookup lookup, QObject* parent)
    : QObject(parent)
    , lookup_(std::move(lookup))
{
}

MetadataInspectorModel::~MetadataInspectorModel() = default;

void MetadataInspectorModel::setError(const std::optional<QString>& error)
{
    if (error == error_)
        return;
    error_ = error;
    Q_EMIT errorChanged();
    Q_EMIT changed();
}

void MetadataInspectorModel::setBusy(bool busy)
{
    if (busy == busy_)
        return;
    busy_ = busy;
    Q_EMIT busyChanged();
    Q_EMIT changed();
}

void MetadataInspectorModel::setItems(std::vector<MetadataItem> items)
{
    // Items set from outside match no known change serial, so the next load must not ask for a
    // difference. loadThen() therefore records the serial only after calling this.
    loadedSerial_.reset();
    items_ = std::move(items);
    itemsByID_.clear();
    itemsByID_.reserve(qsizetype(items_.size()));
    // A repeated id keeps its later entry.
    for (qsizetype index = 0; index < qsizetype(items_.size()); ++index)
        itemsByID_.insert(items_[size_t(index)].id, index);
    Q_EMIT itemsChanged();
    Q_EMIT changed();
}

void MetadataInspectorModel::mergeItems(const QSet<QUuid>& elements, std::vector<MetadataItem> fresh)
{
    // These pointers refer into `fresh`, which must not grow or shrink while they are in use.
    QHash<QUuid, MetadataItem*> arrived;
    for (MetadataItem& item : fresh)
        arrived.insert(item.id, &item);
    bool reordered = false;
    std::vector<MetadataItem> added;
    // Each changed element is replaced in place, marked for removal or collected for insertion. An
    // id unknown on both sides is ignored. Nothing is erased during the loop, so the positions in
    // itemsByID_ stay correct throughout.
    for (const QUuid& id : elements) {
        const auto known = itemsByID_.constFind(id);
        MetadataItem* now = arrived.value(id);
        if (known != itemsByID_.cend() && now) {
            items_[size_t(*known)] = std::move(*now);
        } else if (known != itemsByID_.cend()) {
            items_[size_t(*known)].id = QUuid(); // removed below
            reordered = true;
        } else if (now) {
            added.push_back(std::move(*now));
            reordered = true;
        }
    }
    if (reordered) {
        std::erase_if(items_, [](const MetadataItem& item) { return item.id.isNull(); });
        for (MetadataItem& item : added) {
            const QString key = uuidText(item.id);
            // The binary search relies on items_ already being in ascending order of id text, and
            // inserting at this position keeps it so.
            const auto at = std::lower_bound(items_.begin(), items_.end(), key,
                                             [](const MetadataItem& a, const QString& b) { return uuidText(a.id) < b; });
            items_.insert(at, std::move(item));
        }
        // Removals and insertions shift positions, so the index is rebuilt. Pure replacements
        // leave it valid and skip this.
        itemsByID_.clear();
        itemsByID_.reserve(qsizetype(items_.size()));
        for (qsizetype index = 0; index < qsizetype(items_.size()); ++index)
            itemsByID_.insert(items_[size_t(index)].id, index);
    }
    Q_EMIT itemsChanged();
    Q_EMIT changed();
}

QFuture<void> MetadataInspectorModel::load(const std::optional<QUuid>& board)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    loadThen(board, [promise] { finishPromise(promise); });
    return done;
}

void MetadataInspectorModel::setWanted(bool wanted)
{
    if (wanted == wanted_)
        return;
    wanted_ = wanted;
    // Clearing the flag along with the test makes one catch-up read stand for any number of
    // skipped loads.
    if (wanted_ && std::exchange(behind_, false))
        loadThen(boardID_, [] {});
}

void MetadataInspectorModel::loadThen(const std::optional<QUuid>& board, std::function<void()> finished)
{
    if (board && board == boardID_ && !wanted_) {
        // Deferred until setWanted(true); a read already running still
        // replaces the items when it finishes.
        behind_ = true;
        finished();
        return;
    }
    // Shared because the early returns, both continuations and the retry need the same callback.
    // Each path calls it once.
    auto promise = std::make_shared<std::function<void()>>(std::move(finished));
    // Taken before any early return, so even clearing the board or finding no store supersedes
    // reads still running.
    const quint64 token = ++generation_;
    // The old board's items and error go at once, so they are not shown under the new board while
    // its read is pending.
    if (board != boardID_) {
        boardID_ = board;
        setItems({});
        setError(std::nullopt);
    }
    if (!board) {
        setItems({});
        (*promise)();
        return;
    }
    const std::shared_ptr<BoardStore> store = lookup_ ? lookup_(*board) : nullptr;
    if (!store) {
        setItems({});
        (*promise)();
        return;
    }
    const QUuid boardID = *board;
    // The serial means something only for the store it came from. If the board was reopened with
    // another store object, or the old one is gone, the read starts without a serial.
    const std::optional<quint64> since = loadedStore_.lock() == store ? loadedSerial_ : std::nullopt;
    auto read = runStoreStep<BoardStore::MetadataItemChanges>(store, [since](BoardStore& s) { return s.metadataItemsSince(since); });
    continueOnMainThread(read, this, [this, token, boardID, store, promise, since](StoreStepResult<BoardStore::MetadataItemChanges> result) {
        if (result.failure) {
            // A superseded read must not put its failure over the state of a newer one.
            if (token == generation_)
                setError(result.failure);
            (*promise)();
            return;
        }
        if (token != generation_) {
            (*promise)();
            return;
        }
        BoardStore::MetadataItemChanges& changes = *result.value;
        if (changes.complete) {
            // A complete result needs no matching base, so it replaces whatever is held now.
            setItems(std::move(changes.items));
        } else if (loadedStore_.lock() == store && loadedSerial_ == since) {
            // A partial result fits only the items it was computed against. If setItems() ran
            // during the read, loadedSerial_ was cleared and no longer equals `since`, so merging
            // would mix two unrelated lists.
            mergeItems(changes.elements, std::move(changes.items));
        } else {
            // The items changed under this read: read them all.
            loadedSerial_.reset();
            loadThen(boardID, [promise] { (*promise)(); });
            return;
        }
        // Recorded after the items are in place, because setItems() clears the serial.
        loadedStore_ = store;
        loadedSerial_ = changes.serial;
        // The worker's error is read as a second step, and the load counts as finished only after
        // it. No error, or a failure of this step, clears the error line.
        auto workerError = runStoreStep<std::optional<QString>>(store, [](BoardStore& s) { return s.metadataWorkerError(); });
        continueOnMainThread(workerError, this, [this, token, boardID, promise](StoreStepResult<std::optional<QString>> error) {
            // A later load, or another board, owns the error line by now.
            if (token == generation_ && boardID_ == std::optional(boardID))
                setError(error.value ? *error.value : std::nullopt);
            (*promise)();
        });
    });
}

QFuture<void> MetadataInspectorModel::action(const QSet<QUuid>& elementIDs, const std::optional<QString>& processor,
                                             const QString& action, const std::optional<QString>& configuration)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // A dropped action still returns a finished future, so waiting on it does not hang.
    if (busy_ || !boardID_) {
        finishPromise(promise);
        return done;
    }
    const QUuid boardID = *boardID_;
    const std::shared_ptr<BoardStore> store = lookup_ ? lookup_(boardID) : nullptr;
    if (!store) {
        finishPromise(promise);
        return done;
    }
    // Set before the work is queued so that a second action is refused meanwhile. Each of the
    // three ways out below clears it.
    setBusy(true);
    auto step = runStoreStep<bool>(store, [elementIDs, processor, action, configuration](BoardStore& s) {
        s.metadataAction(elementIDs, processor, action, configuration);
        return true;
    });
    continueOnMainThread(step, this, [this, boardID, promise](StoreStepResult<bool> result) {
        if (result.failure) {
            // The window may show another board by now, whose panel this
            // failure is not about.
            if (boardID_ == std::optional(boardID))
                setError(result.failure);
            setBusy(false);
            finishPromise(promise);
            return;
        }
        // The window may show another board by now: reloading the action's
        // board would put its items under the other board's selection.
        if (boardID_ != std::optional(boardID)) {
            setBusy(false);
            finishPromise(promise);
            return;
        }
        // If no view wants the items, the reload is deferred and the callback runs at once, so
        // busy does not wait for a later setWanted(true).
        loadThen(boardID, [this, promise] {
            setBusy(false);
            finishPromise(promise);
        });
    });
    return done;
}

std::vector<MetadataItem> MetadataInspectorModel::selectedItems(const QSet<QUuid>& ids) const
{
    QList<std::pair<QString, QUuid>> sorted;
    sorted.reserve(ids.size());
    for (const QUuid& id : ids)
        sorted.push_back({ uuidText(id), id });
    // A QSet has no stable order, so sorting by id text gives the same selection the same sequence
    // each time.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MetadataItem> result;
    for (const auto& entry : std::as_const(sorted)) {
        if (const MetadataItem* found = item(entry.second))
            result.push_back(*found);
    }
    return result;
}

// The pointer refers into items_ and must not be kept across setItems() or a merge, which may move
// or replace the entry.
const MetadataItem* MetadataInspectorModel::item(const QUuid& id) const
{
    const auto found = itemsByID_.constFind(id);
    return found == itemsByID_.constEnd() ? nullptr : &items_[size_t(*found)];
}

} // namespace quorvel
