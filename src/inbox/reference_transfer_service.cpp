/*
 * Carries a transfer through a fixed series of saved steps, checking along the way what an
 * interrupted run has already done. Filing, undo and recovery all enter through leased, which
 * obtains both stores, runs the given work and gives the boards back on success and failure alike.
 * A filing passes through prepare, finish and finishAfterInsertion; a reversal through runUndo and
 * undoDestination. The shared Operation carries the record between the asynchronous steps, and the
 * state journalled at the source decides where a rerun starts. Elements are added to one board
 * before they leave the other, so a stop in between duplicates them instead of losing them.
 */
#include "inbox/reference_transfer_service.h"

#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_insertion_placement.h"
#include "document/stored_element_codec.h"
#include "store/inbox_error.h"
#include "platform/dates.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"

#include <QJsonArray>
#include <QFuture>

#include <algorithm>
#include <cmath>

namespace quorvel {

// One run's data, held by shared pointer because the continuations outlive the call that started
// them. The stores are null until the lease is granted; leased checks both before it calls the
// work, so the steps use them without a test.
struct ReferenceTransferService::Operation {
    ReferenceTransfer record;
    BoardInfo inbox;
    BoardInfo destination;
    BoardSessionRegistry::StorePtr source; // the Waiting Room
    BoardSessionRegistry::StorePtr target; // the destination
    bool leased = false;
};

namespace {

BoardLocation location(const BoardInfo& board)
{
    return BoardLocation{board.id, board.url, board.isInbox, board.title};
}

// Refuses when the boards or the record do not allow the step. The callers run inside leased's
// continuation, so the throw ends up as the failure of the returned future.
[[noreturn]] void conflict()
{
    throw InboxError(InboxError::Case::Conflict);
}

QList<QUuid> idsOf(const QList<StoredElement>& elements)
{
    QList<QUuid> ids;
    for (const StoredElement& element : elements)
        ids.append(element.id);
    return ids;
}

// The stored elements as canvas elements with their media in `assetDirectory`;
// nothing when one of them breaks a bound of the element model.
std::optional<QList<CanvasElement>> converted(const QList<StoredElement>& elements, const QString& assetDirectory)
{
    const StoredElement::AssetLocator locator = StoredElementCodec::locator(assetDirectory);
    QList<CanvasElement> result;
    for (const StoredElement& element : elements) {
        std::optional<CanvasElement> canvas = element.canvasElement(locator);
        if (!canvas)
            return std::nullopt;
        result.append(std::move(*canvas));
    }
    return result;
}

QList<CanvasElement> convertedOrConflict(const QList<StoredElement>& elements, const QString& assetDirectory)
{
    std::optional<QList<CanvasElement>> result = converted(elements, assetDirectory);
    if (!result)
        conflict();
    return *result;
}

QList<CanvasElement> without(const QList<CanvasElement>& elements, const QSet<QUuid>& ids)
{
    QList<CanvasElement> kept;
    for (const CanvasElement& element : elements) {
        if (!ids.contains(element.id))
            kept.append(element);
    }
    return kept;
}

// Comparing the result's size with that of `ids` tells the callers whether none, some or all of
// the elements are on the board.
QSet<QUuid> presentIds(const QList<CanvasElement>& elements, const QList<QUuid>& ids)
{
    QSet<QUuid> live;
    for (const CanvasElement& element : elements)
        live.insert(element.id);
    QSet<QUuid> present;
    for (const QUuid& id : ids) {
        if (live.contains(id))
            present.insert(id);
    }
    return present;
}

// A link's fetched preview may be refreshed at any time without the user
// changing the reference: compare only its address.
StoredElement comparable(StoredElement element)
{
    // The element was passed by value, so clearing these fields leaves the caller's record and the
    // stored form untouched.
    if (auto* link = std::get_if<StoredElement::StoredKind::Link>(&element.kind.payload)) {
        link->title.clear();
        link->siteName.clear();
        link->subtitle.reset();
        link->faviconHash.reset();
        link->imageHash.reset();
        link->imageAlt.reset();
    }
    return element;
}

// Keyed by id so that the comparison in matches does not depend on list order. A failed encoding
// gives no map, which matches treats as a difference.
std::optional<QHash<QUuid, QByteArray>> encodedById(const QList<StoredElement>& elements)
{
    QHash<QUuid, QByteArray> map;
    try {
        for (const StoredElement& element : elements)
            map.insert(element.id, comparable(element).encoded());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return map;
}

} // namespace

ReferenceTransferService::ReferenceTransferService(BoardSessionRegistry& registry)
    : ReferenceTransferService(registry, Options{})
{
}

ReferenceTransferService::ReferenceTransferService(BoardSessionRegistry& registry, Options options)
    : registry_(registry)
    , options_(std::move(options))
{
    // prepare reads the clock without a null test, so one must be in place before a filing starts.
    if (!options_.clock)
        options_.clock = Clock::system();
}

void ReferenceTransferService::wrote(const QString& step) const
{
    if (options_.afterWrite)
        options_.afterWrite(step);
}

bool ReferenceTransferService::matches(const QList<StoredElement>& a, const QList<StoredElement>& b)
{
    const auto left = encodedById(a);
    const auto right = encodedById(b);
    return left && right && *left == *right;
}

QList<CanvasElement> ReferenceTransferService::position(const QList<CanvasElement>& elements, const QPointF& anchor,
                                                        const QList<CanvasElement>& avoiding)
{
    if (elements.isEmpty())
        return {};
    // Up to four columns, filled row by row. With six elements, the largest width 200 and the
    // largest height 100, a cell is 232 by 132; index 5 lands in column 1, row 1, at the anchor
    // plus (232, 132) before snapping.
    const qsizetype columns = std::min<qsizetype>(elements.size(), 4);
    double cellWidth = 0;
    double cellHeight = 0;
    for (const CanvasElement& element : elements) {
        cellWidth = std::max(cellWidth, element.size.width());
        cellHeight = std::max(cellHeight, element.size.height());
    }
    // The gap between neighbours. Width and height maxima are taken separately, so a cell holds
    // the widest and the tallest element even when they are not the same one.
    cellWidth += 32;
    cellHeight += 32;
    // New elements stack above everything they avoid and keep their own order: with a highest
    // zIndex of 7 they get 8, 9, 10 and so on. On an empty board they start at 1.
    qint64 base = 1;
    if (!avoiding.isEmpty()) {
        base = std::max_element(avoiding.cbegin(), avoiding.cend(), [](const CanvasElement& x, const CanvasElement& y) {
                   return x.zIndex < y.zIndex;
               })->zIndex + 1;
    }
    QList<CanvasElement> gridded = elements;
    for (qsizetype index = 0; index < gridded.size(); ++index) {
        const double column = double(index % columns);
        const double row = double(index / columns);
        // std::round takes halves away from zero, as the grid does.
        gridded[index].position = QPointF(CanvasGrid::roundSnap(cellWidth * column + anchor.x()),
                                          CanvasGrid::roundSnap(cellHeight * row + anchor.y()));
        gridded[index].zIndex = base + index;
    }
    return CanvasInsertionPlacement::place(gridded, avoiding);
}

QPointF ReferenceTransferService::anchor(const QUuid& destinationID, const QList<CanvasElement>& existing) const
{
    UserDefaults& defaults = options_.userDefaults ? *options_.userDefaults : UserDefaults::standard();
    // A saved camera counts only as exactly three finite numbers, of which the first two give the
    // point. Anything else falls back to the first existing element, then to the origin; a
    // non-finite value would otherwise spread to every new position.
    if (const std::optional<QJsonArray> camera = defaults.array(QStringLiteral("quorvel.camera.") + uuidText(destinationID));
        camera && camera->size() == 3
        && std::all_of(camera->cbegin(), camera->cend(), [](const QJsonValue& v) { return v.isDouble() && std::isfinite(v.toDouble()); })) {
        return QPointF(camera->at(0).toDouble(), camera->at(1).toDouble());
    }
    return existing.isEmpty() ? QPointF(0, 0) : existing.first().position;
}

QFuture<ReferenceTransfer> ReferenceTransferService::leased(const BoardInfo& inbox, const BoardInfo& destination,
                                                            std::function<QFuture<void>(const OperationPtr&)> work,
                                                            const ReferenceTransfer& transfer, BoardOpener opener)
{
    auto op = std::make_shared<Operation>();
    op->record = transfer;
    op->inbox = inbox;
    op->destination = destination;
    const QSet<QUuid> boards{inbox.id, destination.id};
    // The registry as context makes the continuations run on its thread. The work itself returns a
    // future, hence the unwrap. The last continuation takes the future rather than its value,
    // because a continuation on the value would be skipped after a failure and the boards would
    // stay leased.
    return settledOnMainThread(registry_.beginReferenceMutation({location(inbox), location(destination)}, opener))
        .then(&registry_,
              [op, work = std::move(work)](const BoardSessionRegistry::StoreMap& stores) {
                  // Set before the stores are checked: a missing store then still releases the
                  // boards, while a lease that was never granted releases nothing.
                  op->leased = true;
                  op->source = stores.value(op->inbox.id);
                  op->target = stores.value(op->destination.id);
                  if (!op->source || !op->target)
                      throw InboxError(InboxError::Case::Unavailable);
                  return settledOnMainThread(work(op));
              })
        .unwrap()
        .then(&registry_, [this, op, boards](QFuture<void> outcome) {
            // Every exit of a leased operation gives the boards back before
            // its result or failure reaches the caller.
            if (op->leased)
                registry_.endReferenceMutation(boards);
            outcome.waitForFinished(); // rethrows the failure
            return op->record;
        });
}

ReferenceTransferService::ChosenIds ReferenceTransferService::ChosenIds::fresh(const QSet<QUuid>& originals)
{
    ChosenIds chosen;
    chosen.transfer = makeUuid();
    for (const QUuid& id : originals)
        chosen.copies.insert(id, makeUuid());
    return chosen;
}

QFuture<ReferenceTransfer> ReferenceTransferService::file(const QSet<QUuid>& ids, const BoardInfo& from, const BoardInfo& to,
                                                          bool copy, const std::optional<ChosenIds>& chosen)
{
    // Refused before any lease is requested, and as a failed future, so the caller meets these
    // errors in the same place as later ones.
    if (!from.isInbox || to.isInbox || from.id == to.id || ids.isEmpty() || ids.size() > kMaxReferences)
        return QtFuture::makeExceptionalFuture<ReferenceTransfer>(std::make_exception_ptr(InboxError(InboxError::Case::Conflict)));
    ReferenceTransfer blank;
    // prepare fills in the rest of the record but not this id, which finish uses as the board to
    // commit to.
    blank.destinationID = to.id;
    const QList<QUuid> requested(ids.cbegin(), ids.cend());
    return leased(from, to, [this, requested, copy, chosen](const OperationPtr& op) {
        prepare(op, requested, copy, chosen);
        return finish(op);
    }, blank);
}

// Builds the whole record in memory and journals it last, so a refusal on the way leaves no
// journal entry behind.
void ReferenceTransferService::prepare(const OperationPtr& op, const QList<QUuid>& ids, bool copy,
                                       const std::optional<ChosenIds>& chosen)
{
    const QSet<QUuid> requested(ids.cbegin(), ids.cend());
    // A reference may belong to one unfinished transfer at a time, since two of them could each
    // try to remove it. The chosen id is tested before pending entries are singled out, so
    // finished transfers count against it too.
    for (const ReferenceTransfer& pending : op->source->transfers()) {
        // A chosen id names one filing: never a second.
        if (chosen && pending.id == chosen->transfer)
            conflict();
        if (!pending.isPending())
            continue;
        for (const StoredElement& original : pending.originals) {
            if (requested.contains(original.id))
                throw InboxError(InboxError::Case::Busy);
        }
    }
    ReferenceTransfer& record = op->record;
    record.originals = op->source->storedReferences(ids);
    record.metadata = op->source->transferMetadata(record.originals);
    const QList<CanvasElement> existing = op->target->loadElements();

    QList<CanvasElement> fresh = convertedOrConflict(record.originals, op->source->assetDirectory());
    for (CanvasElement& element : fresh) {
        // The lookup reads the original's id before the assignment replaces it. Annotations get
        // new ids as well, because in a copy the original stays on its board and both would
        // otherwise carry the same ones.
        element.id = chosen ? chosen->copies.value(element.id, makeUuid()) : makeUuid();
        for (ElementAnnotation& annotation : element.annotations)
            annotation.id = makeUuid();
    }
    // Placement comes before encoding, so the record holds the final positions and stacking and a
    // rerun does not have to work them out again.
    const QList<CanvasElement> placed = position(fresh, anchor(op->destination.id, existing), existing);
    for (const CanvasElement& element : placed)
        record.inserted.append(StoredElementCodec::encode(element, op->source->assetDirectory()).element);

    // finish copies exactly this set to the destination, so it has to cover the elements' own
    // media and the artifacts of their metadata; a hash left out here would not be copied.
    for (const StoredElement& original : record.originals)
        record.assetHashes.unite(original.referencedAssets());
    for (const TransferMetadata& item : record.metadata) {
        for (const MetadataArtifact& artifact : item.output.artifacts)
            record.assetHashes.insert(artifact.hash);
    }
    record.id = chosen && !chosen->transfer.isNull() ? chosen->transfer : makeUuid();
    record.copy = copy;
    record.state = ReferenceTransfer::State::Prepared;
    record.createdAt = wholeSeconds(options_.clock->now());

    // Once this is saved, recover can take over. The entry already holds the ids and encoded forms
    // of the copies, so a rerun inserts the same elements instead of creating a second set.
    op->source->writeTransfer(record);
    op->source->saveNow();
    wrote(QStringLiteral("journalPrepared"));
}

// Entered both by a new filing and by recover, so it must be repeatable. A record in another state
// returns at once, which is how recover hands back finished ones unchanged.
QFuture<void> ReferenceTransferService::finish(const OperationPtr& op)
{
    ReferenceTransfer& record = op->record;
    if (record.state != ReferenceTransfer::State::Prepared)
        return QtFuture::makeReadyFuture();
    // Done before the commit so that the inserted elements find their media in the destination's
    // directory. A rerun passes through here again, even when the insertion has already happened.
    op->target->copyTransferAssets(record.assetHashes, op->source->assetDirectory());
    wrote(QStringLiteral("assetsCopied"));

    // The receipt is handed over in the same commit as the elements, so finding it means the
    // insertion was made. If the copies were edited since, the match fails and the originals stay
    // where they are.
    if (op->target->hasTransferReceipt(record.id)) {
        // Inserted before a stop: verify instead of inserting twice.
        if (!matches(op->target->storedReferences(idsOf(record.inserted)), record.inserted))
            conflict();
        return finishAfterInsertion(op);
    }
    const QList<CanvasElement> current = op->target->loadElements();
    const QList<QUuid> insertedIds = idsOf(record.inserted);
    // Without a receipt none of the new ids may be on the board yet; inserting over one would put
    // the same id there twice.
    if (!presentIds(current, insertedIds).isEmpty())
        conflict();
    const QList<CanvasElement> inserted = convertedOrConflict(record.inserted, op->target->assetDirectory());
    const BoardStore::Receipt receipt{uuidText(record.id), record.encoded()};
    // commitReferences takes the board's full new contents, so the current elements are passed
    // along with the new ones.
    return settledOnMainThread(registry_.commitReferences(current + inserted, record.destinationID, receipt))
        .then(&registry_, [this, op] {
            wrote(QStringLiteral("destinationCommitted"));
            return settledOnMainThread(finishAfterInsertion(op));
        })
        .unwrap();
}

// Reached after a fresh commit and after a found receipt, so the metadata may be accepted more
// than once for one transfer.
QFuture<void> ReferenceTransferService::finishAfterInsertion(const OperationPtr& op)
{
    ReferenceTransfer& record = op->record;
    op->target->acceptTransferMetadata(record.metadata);
    op->target->metadataDidPublish();
    // The destination is saved before the source gives up its originals; in the other order a stop
    // could leave the elements saved on neither board.
    op->target->saveNow();
    wrote(QStringLiteral("metadataAccepted"));

    // Closes the journal entry as the very last write. Until then the entry stays prepared and a
    // rerun repeats the remaining steps.
    auto complete = [this, op] {
        op->record.state = ReferenceTransfer::State::Completed;
        op->source->writeTransfer(op->record);
        op->source->saveNow();
        wrote(QStringLiteral("journalCompleted"));
    };
    if (record.copy) {
        complete();
        return QtFuture::makeReadyFuture();
    }
    const QList<CanvasElement> waiting = op->source->loadElements();
    const QList<QUuid> originalIds = idsOf(record.originals);
    const QSet<QUuid> present = presentIds(waiting, originalIds);
    // An earlier run already removed the originals, so only the journal is still open.
    if (present.isEmpty()) {
        complete();
        return QtFuture::makeReadyFuture();
    }
    // The originals leave in a single commit, so finding only some of them means something else
    // changed the board.
    if (present.size() != originalIds.size())
        conflict();
    // An original edited since it was journalled differs from its copy, and removing it would lose
    // the edit.
    if (!matches(op->source->storedReferences(originalIds), record.originals))
        conflict();
    // Subtracts from the contents just loaded, so items that reached the source after the filing
    // began are kept.
    return settledOnMainThread(registry_.commitReferences(without(waiting, present), op->inbox.id))
        .then(&registry_, [this, complete] {
            wrote(QStringLiteral("originalsRemoved"));
            complete();
        });
}

QFuture<ReferenceTransfer> ReferenceTransferService::undo(const ReferenceTransfer& transfer, const BoardInfo& inbox,
                                                          const BoardInfo& destination)
{
    return undoLeased(transfer, inbox, destination, BoardOpener::Lease);
}

QFuture<ReferenceTransfer> ReferenceTransferService::undoLeased(const ReferenceTransfer& transfer, const BoardInfo& inbox,
                                                                const BoardInfo& destination, BoardOpener opener)
{
    return leased(inbox, destination, [this](const OperationPtr& op) { return runUndo(op); }, transfer, opener);
}

QFuture<ReferenceTransfer> ReferenceTransferService::recover(const ReferenceTransfer& transfer, const BoardInfo& inbox,
                                                             const BoardInfo& destination)
{
    // A stop right after the destination's commit leaves that commit unsaved
    // in its working copy: the boards are opened keeping such edits, so the
    // filing finishes now rather than when the user opens the board.
    if (transfer.state == ReferenceTransfer::State::UndoPrepared)
        return undoLeased(transfer, inbox, destination, BoardOpener::Recovery);
    // prepare is not run again: the journalled record already names the copies and holds their
    // encoded forms.
    return leased(inbox, destination, [this](const OperationPtr& op) { return finish(op); }, transfer, BoardOpener::Recovery);
}

// Restores the originals of a move first and leaves removing the copies to undoDestination. Copies
// changed since the filing stop the undo, which would otherwise discard those changes.
QFuture<void> ReferenceTransferService::runUndo(const OperationPtr& op)
{
    ReferenceTransfer& record = op->record;
    const QList<QUuid> insertedIds = idsOf(record.inserted);
    const QSet<QUuid> onDestination = presentIds(op->target->loadElements(), insertedIds);
    if (onDestination.isEmpty()) {
        // Only a reversal that had already removed them may find none.
        if (record.state != ReferenceTransfer::State::UndoPrepared)
            conflict();
    } else if (!matches(op->target->storedReferences(insertedIds), record.inserted)) {
        conflict();
    }
    // A move puts its originals back: every one of them must convert before
    // the reversal is journalled, or the undo would drop some while removing
    // their copies from the destination.
    std::optional<QList<CanvasElement>> originals;
    if (!record.copy)
        originals = convertedOrConflict(record.originals, op->source->assetDirectory());

    // Journalled before either board changes, so that recover resumes the reversal. With the entry
    // still completed, recover would go to finish, which returns at once and leaves the undo half
    // done.
    record.state = ReferenceTransfer::State::UndoPrepared;
    op->source->writeTransfer(record);
    op->source->saveNow();
    wrote(QStringLiteral("undoPrepared"));

    // A copy never took its originals away, so only the destination has to be cleared.
    if (record.copy)
        return undoDestination(op);

    // Shared by both ways on: originals restored just now, or found restored from an earlier run.
    auto acceptMetadata = [this, op] {
        op->source->acceptTransferMetadata(op->record.metadata);
        op->source->metadataDidPublish();
        op->source->saveNow();
        wrote(QStringLiteral("undoMetadataAccepted"));
        return undoDestination(op);
    };
    const QList<CanvasElement> waiting = op->source->loadElements();
    const QList<QUuid> originalIds = idsOf(record.originals);
    const QSet<QUuid> present = presentIds(waiting, originalIds);
    if (!present.isEmpty()) {
        // Put back before a stop: nothing to restore twice.
        if (present.size() != originalIds.size() || !matches(op->source->storedReferences(originalIds), record.originals))
            conflict();
        return acceptMetadata();
    }
    // `originals` holds a value here, since a copy has already returned above.
    return settledOnMainThread(registry_.commitReferences(waiting + *originals, op->inbox.id))
        .then(&registry_, [this, acceptMetadata] {
            wrote(QStringLiteral("originalsRestored"));
            return settledOnMainThread(acceptMetadata());
        })
        .unwrap();
}

// Ids no longer on the board are simply not found, so a rerun after the removal commits the same
// contents again.
QFuture<void> ReferenceTransferService::undoDestination(const OperationPtr& op)
{
    const QList<QUuid> insertedIds = idsOf(op->record.inserted);
    const QList<CanvasElement> current = op->target->loadElements();
    return settledOnMainThread(registry_.commitReferences(without(current, QSet<QUuid>(insertedIds.cbegin(), insertedIds.cend())), op->destination.id))
        .then(&registry_, [this, op] {
            wrote(QStringLiteral("insertedRemoved"));
            // The removal is saved before the journal says undone; otherwise a stop could leave
            // the reversal marked finished with the copies still saved.
            op->target->saveNow();
            op->record.state = ReferenceTransfer::State::Undone;
            op->source->writeTransfer(op->record);
            op->source->saveNow();
            wrote(QStringLiteral("journalUndone"));
        });
}

} // namespace quorvel
