/*
 * Holds the elements, selection, camera and undo history of one open board, and decides what each
 * new element array means. An array assigned through assignElements() is announced by
 * elementsChanged, then elementsDidChange() sorts it into a shared change, a correction, a locked
 * edit to revert, or a real edit to diff and commit. Undo steps are diffs between the array saved
 * by checkpoint() and the one found by finishCheckpoint(); apply() replays them onto whatever the
 * board holds now. Commits and camera storage need attach() first, since both depend on boardID_.
 */
#include "document/canvas_document.h"
#include "document/exact_geometry.h"

#include "values/canonical_text.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// The reveal leaves room around the element and never magnifies past this.
constexpr double kRevealMargin = 120;
constexpr double kRevealMaximumZoom = 1.25;

// The key names the board, not the document, so documents of one board that share the same user
// defaults overwrite each other's entry and the last camera write is the one restored.
QString cameraKey(const QUuid& boardID)
{
    return QStringLiteral("quorvel.camera.") + uuidText(boardID);
}

// QPointF and QSizeF compare fuzzily; edits must see every change.
bool samePoint(const QPointF& a, const QPointF& b)
{
    return a.x() == b.x() && a.y() == b.y();
}

bool isLink(const CanvasElement& element)
{
    return element.kind.is(CanvasElementKind::Case::Link);
}

bool isUnadoptedAIElement(const CanvasElement& element)
{
    return element.provenance && element.provenance->author == ElementProvenance::Author::AI
        && !element.provenance->adoptedAt;
}

// Whether the user changed the element itself, as opposed to its stacking,
// origin records or a fetched link preview.
bool userVisiblyChanged(const CanvasElement& now, const CanvasElement& before)
{
    // Two link payloads never count as a change, whatever differs between them; a link replaced by
    // another kind of element does.
    const bool kindChanged = !(isLink(now) && isLink(before)) && !(now.kind == before.kind);
    return kindChanged || !samePoint(now.position, before.position) || !sameSize(now.size, before.size)
        || now.rotation != before.rotation || !(now.noteStyle == before.noteStyle)
        || !(now.annotations == before.annotations) || !sameTexts(now.labels, before.labels);
}

} // namespace

CanvasDocument::CanvasDocument(QList<CanvasElement> elements, BoardCollaborators collaborators, QObject* parent)
    : QObject(parent)
    , collaborators_(std::move(collaborators))
    , elements_(std::move(elements))
{
    // adoptEditedAIElements() dereferences the clock without a check, so it must be set from here
    // on.
    if (!collaborators_.clock)
        collaborators_.clock = Clock::system();
    // The constructor fills elements_ directly, without signal, diff or commit, so the stacking
    // index has to be derived here.
    recomputeNextZ();
}

CanvasDocument::~CanvasDocument() = default;

// MARK: Published state

void CanvasDocument::setElements(QList<CanvasElement> elements)
{
    assignElements(std::move(elements));
}

void CanvasDocument::setSelection(QSet<QUuid> selection)
{
    if (selection == selection_)
        return;
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}

void CanvasDocument::setMetadataHighlight(std::optional<MetadataHighlight> highlight)
{
    if (highlight == metadataHighlight_)
        return;
    metadataHighlight_ = std::move(highlight);
    Q_EMIT metadataHighlightChanged();
}

void CanvasDocument::setCamera(const CanvasCamera& camera)
{
    // Unlike the neighbouring setters this one does not compare first: writing an equal camera
    // still signals and stores it.
    camera_ = camera;
    cameraDidChange();
}

void CanvasDocument::setBoxSelection(std::optional<QRectF> rect)
{
    if (rect == boxSelection_)
        return;
    boxSelection_ = rect;
    Q_EMIT boxSelectionChanged();
}

void CanvasDocument::setSaveStatus(BoardSaveStatus status)
{
    if (status == saveStatus_)
        return;
    saveStatus_ = std::move(status);
    Q_EMIT saveStatusChanged();
}

void CanvasDocument::setReferenceMutationLocked(bool locked)
{
    if (locked == referenceMutationLocked_)
        return;
    // Turning the lock on leaves the current elements alone; it takes effect at the next
    // assignment or undo.
    referenceMutationLocked_ = locked;
    Q_EMIT referenceMutationLockedChanged();
}

void CanvasDocument::attach(const QUuid& boardID)
{
    // The id must be set first, because restoreCamera() builds its key from it.
    boardID_ = boardID;
    restoreCamera();
}

// MARK: Observer of elements

void CanvasDocument::assignElements(QList<CanvasElement> elements)
{
    // The old array is held by value, so it outlives the swap and can be put back. Listeners hear
    // of the new array before the observer runs; a locked edit therefore signals twice, once with
    // the edit and once with the restored array.
    const QList<CanvasElement> previous = std::exchange(elements_, std::move(elements));
    Q_EMIT elementsChanged();
    elementsDidChange(previous);
}

void CanvasDocument::elementsDidChange(const QList<CanvasElement>& previous)
{
    // This test comes before the lock test, so shared elements still arrive while the board is
    // locked. Clearing both arrays makes changeFrom() answer null, as lastChange_ does not
    // describe this assignment.
    if (applyingSharedChange_ || correctingElements_) {
        lastChangeFrom_.clear();
        lastChangeTo_.clear();
        return;
    }
    if (referenceMutationLocked_) {
        // Another writer holds the board: the edit is dropped silently.
        correctingElements_ = true;
        // The flag sends this nested assignment into the branch above; without it the lock would
        // revert the revert without end.
        assignElements(previous);
        correctingElements_ = false;
        return;
    }
    // The one comparison of the arrays this assignment costs: the edit step
    // and the registry's commit take the same diff.
    lastChange_ = ElementDiff::between(previous, elements_);
    lastChangeFrom_ = previous;
    lastChangeTo_ = elements_;
    // An assignment of equal content ends here: no commit, and lastAIChange_ stays. The diff is
    // taken before the board check because finishCheckpoint() uses it in detached documents too.
    if (lastChange_.isEmpty())
        return;
    if (!boardID_)
        return;

    // A fetched preview is still committed below, but it is no user edit, so it neither adopts AI
    // elements nor ends the chance to undo the latest AI change.
    if (!isDerivedRefresh(lastChange_)) {
        adoptEditedAIElements(lastChange_);
        lastAIChange_.reset();
        if (collaborators_.aiChangeCenter)
            collaborators_.aiChangeCenter->userEdited(*boardID_);
    }
    // The commit comes after adoption, so the adoption stamps travel with the edit that caused
    // them.
    if (collaborators_.registry)
        collaborators_.registry->commit(*this);
    else
        qCWarning(lcCanvas) << "board" << uuidText(*boardID_) << "changed but no registry takes its commits";
}

const ElementDiff* CanvasDocument::changeFrom(const QList<CanvasElement>& from) const
{
    // Arrays are matched by storage address and size, not by content. This works because the kept
    // copies hold on to their storage: a write to another list sharing it detaches that list to a
    // new address.
    const auto same = [](const QList<CanvasElement>& a, const QList<CanvasElement>& b) {
        return a.constData() == b.constData() && a.size() == b.size();
    };
    // Cleared arrays would otherwise match an empty board and hand out a stale diff.
    if (lastChangeTo_.isEmpty() && lastChangeFrom_.isEmpty())
        return nullptr;
    return same(from, lastChangeFrom_) && same(elements_, lastChangeTo_) ? &lastChange_ : nullptr;
}

bool CanvasDocument::isDerivedRefresh(const QList<CanvasElement>& old, const QList<CanvasElement>& now)
{
    return isDerivedRefresh(ElementDiff::between(old, now));
}

bool CanvasDocument::isDerivedRefresh(const ElementDiff& change)
{
    if (!change.added.isEmpty() || !change.removed.isEmpty() || change.orderAfter)
        return false;
    return std::all_of(change.updated.cbegin(), change.updated.cend(), [](const ElementDiff::Update& update) {
        if (!isLink(update.before) || !isLink(update.after))
            return false;
        // With the old payload put back, any remaining difference is a user edit. A card that only
        // gained a title compares equal; one that also moved by 10 points does not.
        CanvasElement withOldPayload = update.after;
        withOldPayload.kind = update.before.kind;
        return withOldPayload == update.before;
    });
}

void CanvasDocument::adoptEditedAIElements(const ElementDiff& change)
{
    // Only an element the change updated can have been edited by the user;
    // one that is new in this change is not adopted.
    const QDateTime now = wholeSeconds(collaborators_.clock->now());
    QHash<QUuid, const CanvasElement*> edited;
    for (const ElementDiff::Update& update : change.updated) {
        if (isUnadoptedAIElement(update.after) && userVisiblyChanged(update.after, update.before))
            edited.insert(update.after.id, &update.after);
    }
    if (edited.isEmpty())
        return;
    // Stored dates keep whole seconds; so does the stamp, so that the element
    // equals itself after a store round-trip.
    QList<CanvasElement> stamped = elements_;
    // The stamp goes into a copy of the current array. Provenance can be dereferenced because
    // isUnadoptedAIElement() found it on the same element in the diff.
    for (CanvasElement& element : stamped) {
        if (edited.contains(element.id))
            element.provenance->adoptedAt = now;
    }
    // Marked as a correction so the nested assignment does not commit; elementsDidChange() commits
    // once after this returns.
    correctingElements_ = true;
    assignElements(std::move(stamped));
    correctingElements_ = false;
}

// MARK: Edits and undo steps

void CanvasDocument::checkpoint()
{
    // A second call during an open edit keeps the first array, so the step reaches back to where
    // the edit began.
    if (!pendingBefore_)
        pendingBefore_ = elements_;
}

void CanvasDocument::finishCheckpoint()
{
    if (!pendingBefore_)
        return;
    // The edit is closed before anything is compared, so it also ends when no step is recorded.
    const QList<CanvasElement> before = *std::exchange(pendingBefore_, std::nullopt);
    // An edit of one assignment takes that assignment's diff.
    const ElementDiff* last = changeFrom(before);
    // With assignments A to B to C, the last diff covers only B to C, so changeFrom(A) is null and
    // A is compared with C.
    ElementDiff change = last ? *last : ElementDiff::between(before, elements_);
    // Restacking the array alone changes nothing the user sees.
    if (!change.changesElements())
        return;

    UndoEntry entry;
    entry.beforeOrder = orderOf(before);
    if (change.added.isEmpty() && change.removed.isEmpty() && !change.orderAfter) {
        // Same ids in the same order: the step shares the order array.
        entry.afterOrder = entry.beforeOrder;
        // Pointing the cache at the new array lets the next step's orderOf(before) reuse the same
        // id list instead of building another.
        orderSource_ = elements_;
    } else {
        entry.afterOrder = orderOf(elements_);
    }
    entry.change = std::move(change);
    // At 100 steps the oldest is dropped to make room, so the stack never grows past the limit.
    if (undoStack_.size() >= maximumUndoSteps)
        undoStack_.removeFirst();
    undoStack_.append(std::move(entry));
    redoStack_.clear();
}

const QList<QUuid>& CanvasDocument::orderOf(const QList<CanvasElement>& elements)
{
    // The returned reference is to the one cached list, which the next call with another array
    // refills; callers copy it into their entry.
    if (orderSource_.constData() != elements.constData() || orderSource_.size() != elements.size()) {
        orderSource_ = elements;
        order_.clear();
        order_.reserve(elements.size());
        for (const CanvasElement& element : elements)
            order_.append(element.id);
    }
    return order_;
}

void CanvasDocument::replaceElementsAsOneStep(QList<CanvasElement> elements)
{
    // Compared by value, so an equal array opens no edit and leaves the redo steps in place.
    if (elements == elements_)
        return;
    checkpoint();
    assignElements(std::move(elements));
    finishCheckpoint();
}

void CanvasDocument::undo()
{
    undoOrRedo(true);
}

void CanvasDocument::redo()
{
    undoOrRedo(false);
}

void CanvasDocument::undoOrRedo(bool undo)
{
    // While another writer holds the board the lease would revert the step
    // at once; moving it between the stacks anyway would lose it.
    if (referenceMutationLocked_)
        return;
    noteEditID_.reset();
    paletteEditID_.reset();
    // An open edit becomes a step of its own first, so undo takes back that edit. On redo,
    // recording it clears the redo stack and the call then ends below.
    finishCheckpoint();
    QList<UndoEntry>& source = undo ? undoStack_ : redoStack_;
    QList<UndoEntry>& target = undo ? redoStack_ : undoStack_;
    if (source.isEmpty())
        return;
    // A copy: applying runs the observer, which reaches outside the document.
    const UndoEntry entry = source.takeLast();
    // The entry moves over unreversed; apply() reverses it on each undo.
    target.append(entry);
    apply(entry, undo);
}

void CanvasDocument::apply(const UndoEntry& entry, bool inverse)
{
    // The table below holds pointers into this copy and into `change`, so both must live until the
    // result is built. Example: B was deleted from A, B, C and another window then added D. Undo
    // starts from A, C, D, brings B back, follows the recorded order A, B, C and appends D.
    const QList<CanvasElement> current = elements_;
    const ElementDiff change = inverse ? entry.change.reversed() : entry.change;
    const QList<QUuid>& order = inverse ? entry.beforeOrder : entry.afterOrder;
    const QSet<QUuid> affected = change.ids();

    // The step's elements as they are on its side; an id it removed on that
    // side has none.
    QList<const CanvasElement*> snapshots;
    snapshots.reserve(change.added.size() + change.updated.size());
    for (const ElementDiff::Placed& placed : change.added)
        snapshots.append(&placed.element);
    for (const ElementDiff::Update& update : change.updated)
        snapshots.append(&update.after);

    QHash<QUuid, const CanvasElement*> table;
    table.reserve(current.size() + snapshots.size());
    for (const CanvasElement& element : current) {
        // Elements the step touches are left out: their snapshot replaces them, or they disappear
        // if the step removes them.
        if (!affected.contains(element.id))
            table.insert(element.id, &element);
    }
    for (const CanvasElement* snapshot : std::as_const(snapshots))
        table.insert(snapshot->id, snapshot);

    QList<CanvasElement> result;
    result.reserve(table.size());
    for (const QUuid& id : order) {
        const auto found = table.constFind(id);
        // An id in the recorded order that is no longer on the board is skipped, not brought back.
        if (found == table.constEnd())
            continue;
        result.append(*found.value());
        // Erasing placed ids keeps an element from appearing twice and leaves just the leftovers
        // in the table.
        table.erase(found);
    }

    // Elements that exist now but not in the recorded order (added since by
    // another window or writer) follow, by stacking order; ties keep the
    // document order.
    QList<const CanvasElement*> leftovers;
    for (const CanvasElement& element : current) {
        // Comparing addresses, not ids, excludes elements already placed and those a snapshot has
        // replaced.
        if (table.value(element.id) == &element)
            leftovers.append(&element);
    }
    for (const CanvasElement* snapshot : std::as_const(snapshots)) {
        if (table.value(snapshot->id) == snapshot)
            leftovers.append(snapshot);
    }
    std::stable_sort(leftovers.begin(), leftovers.end(),
        [](const CanvasElement* a, const CanvasElement* b) { return a->zIndex < b->zIndex; });
    for (const CanvasElement* element : leftovers)
        result.append(*element);

    // This runs the normal observer, so an undo or redo is committed like an edit, but without a
    // checkpoint it records no new step.
    assignElements(std::move(result));
    dropMissingFromSelection();
    recomputeNextZ();
}

void CanvasDocument::invalidateHistory(const QSet<QUuid>& ids)
{
    if (!ids.isEmpty()) {
        for (QList<UndoEntry>* stack : { &undoStack_, &redoStack_ }) {
            for (UndoEntry& entry : *stack)
                entry.change.forget(ids);
            // A step left with no change would make an undo that does nothing visible.
            stack->removeIf([](const UndoEntry& entry) { return !entry.change.changesElements(); });
        }
    }
    // The open edit goes even when `ids` is empty. Its starting array predates the outside change,
    // and closing it later would record that change as the user's own.
    if (pendingBefore_) {
        pendingBefore_.reset();
        noteEditID_.reset();
        paletteEditID_.reset();
    }
}

QSet<QUuid> CanvasDocument::historyElementIDs() const
{
    QSet<QUuid> ids;
    for (const QList<UndoEntry>* stack : { &undoStack_, &redoStack_ }) {
        for (const UndoEntry& entry : *stack) {
            // Ids a step merely updated are not collected; a step that deletes such an element
            // lists it under removed.
            for (const ElementDiff::Placed& placed : entry.change.added)
                ids.insert(placed.element.id);
            for (const ElementDiff::Placed& placed : entry.change.removed)
                ids.insert(placed.element.id);
        }
    }
    if (pendingBefore_) {
        for (const CanvasElement& element : *pendingBefore_)
            ids.insert(element.id);
    }
    return ids;
}

void CanvasDocument::applySharedElements(QList<CanvasElement> elements)
{
    // The diff needs the old elements_, so history is pruned before the assignment.
    invalidateHistory(ElementDiff::between(elements_, elements).ids());
    applyingSharedChange_ = true;
    assignElements(std::move(elements));
    dropMissingFromSelection();
    recomputeNextZ();
    applyingSharedChange_ = false;
}

void CanvasDocument::adoptStoredImageFiles(const StoredImageFiles& stored)
{
    if (stored.isEmpty())
        return;
    // Checked before the files are applied, since that may move elements_ to new storage. If the
    // cache followed elements_, it is pointed at it again so that both keep sharing; the ids in
    // order_ stay valid either way.
    const bool orderFollowsElements = orderSource_.constData() == elements_.constData();
    const bool shown = stored.apply(elements_);
    if (orderFollowsElements)
        orderSource_ = elements_;
    else
        stored.apply(orderSource_);
    if (pendingBefore_)
        stored.apply(*pendingBefore_);
    for (QList<UndoEntry>* stack : { &undoStack_, &redoStack_ }) {
        for (UndoEntry& entry : *stack)
            stored.apply(entry.change);
    }
    // The latest assignment's arrays would keep the bytes: without them the
    // next commit compares the arrays instead of reusing the diff.
    if (stored.apply(lastChange_) || stored.apply(lastChangeFrom_) || stored.apply(lastChangeTo_)) {
        // The test stops at the first of the three that held bytes, which is enough because all
        // three are dropped together.
        lastChange_ = ElementDiff();
        lastChangeFrom_.clear();
        lastChangeTo_.clear();
    }
    if (shown)
        Q_EMIT elementsChanged();
}

void CanvasDocument::refreshDerivedLinkInHistory(const QUuid& id)
{
    // The card is read from elements_, so the preview must have been assigned before this call.
    const auto found = std::find_if(elements_.cbegin(), elements_.cend(),
        [&id](const CanvasElement& element) { return element.id == id; });
    if (found == elements_.cend())
        return;
    for (QList<UndoEntry>* stack : { &undoStack_, &redoStack_ }) {
        for (UndoEntry& entry : *stack)
            entry.change.refreshAfter(*found);
    }
}

void CanvasDocument::dropMissingFromSelection()
{
    if (selection_.isEmpty())
        return;
    QSet<QUuid> present;
    present.reserve(elements_.size());
    for (const CanvasElement& element : elements_)
        present.insert(element.id);
    QSet<QUuid> kept = selection_;
    kept.intersect(present);
    setSelection(std::move(kept));
}

void CanvasDocument::recomputeNextZ()
{
    if (elements_.isEmpty()) {
        nextZ_ = 1;
        return;
    }
    // Gaps are not filled: indexes 1, 7 and 3 give 8.
    const qint64 highest = std::max_element(elements_.cbegin(), elements_.cend(),
        [](const CanvasElement& a, const CanvasElement& b) { return a.zIndex < b.zIndex; })->zIndex;
    // Saturate rather than overflow; stacking indexes stay far below this.
    nextZ_ = highest == std::numeric_limits<qint64>::max() ? highest : highest + 1;
}

// MARK: Camera

void CanvasDocument::cameraDidChange()
{
    Q_EMIT cameraChanged();
    if (boardID_)
        rememberCamera();
}

void CanvasDocument::rememberCamera() const
{
    // The order x, y, zoom is what restoreCamera() reads back by position.
    userDefaults().setValue(cameraKey(*boardID_),
        QJsonArray { camera_.position.x(), camera_.position.y(), camera_.zoom });
}

void CanvasDocument::restoreCamera()
{
    const std::optional<QJsonArray> stored = userDefaults().array(cameraKey(*boardID_));
    if (!stored || stored->size() != 3)
        return;
    if (!std::all_of(stored->cbegin(), stored->cend(), [](const QJsonValue& value) { return value.isDouble(); }))
        return;
    const double x = stored->at(0).toDouble();
    const double y = stored->at(1).toDouble();
    const double zoom = stored->at(2).toDouble();
    // A zoom outside the range rejects the whole entry rather than being clamped, and the current
    // camera stays. The check matters because camera_ is written directly below.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(zoom) || zoom < CanvasCamera::minimumZoom
        || zoom > CanvasCamera::maximumZoom)
        return;
    // Position and zoom are announced separately, so listeners briefly see the new position with
    // the old zoom. Each call also rewrites the stored entry, which is why all three values were
    // read beforehand.
    camera_.position = QPointF(x, y);
    cameraDidChange();
    camera_.zoom = zoom;
    cameraDidChange();
}

UserDefaults& CanvasDocument::userDefaults() const
{
    return collaborators_.userDefaults ? *collaborators_.userDefaults : UserDefaults::standard();
}

// MARK: Reveal

void CanvasDocument::revealElement(const QUuid& id)
{
    const auto found = std::find_if(elements_.cbegin(), elements_.cend(),
        [&id](const CanvasElement& element) { return element.id == id; });
    if (found == elements_.cend())
        return;
    // The position is the top-left corner: an element at (100, 50) sized 200 by 80 has its centre
    // at (200, 90).
    const QPointF centre(found->position.x() + found->size.width() / 2,
        found->position.y() + found->size.height() / 2);
    setSelection({ id });
    // A later reveal replaces one still waiting for a viewport size.
    pendingRevealID_ = id;
    CanvasCamera camera = camera_;
    camera.position = centre;
    setCamera(camera);
    // The element is centred at once, even before the viewport size is known; the proper fit
    // follows in completePendingReveal().
    if (camera_.zoom > kRevealMaximumZoom) {
        camera.zoom = kRevealMaximumZoom;
        setCamera(camera);
    }
    completePendingReveal();
}

void CanvasDocument::completePendingReveal()
{
    if (!pendingRevealID_)
        return;
    // Written as a negation so that NaN fails as well as zero. The reveal stays pending for the
    // next call.
    if (!(viewportSize_.width() > 0) || !(viewportSize_.height() > 0))
        return;
    // Taken out before the lookup, so a reveal runs once and is dropped if its element has gone
    // meanwhile.
    const QUuid id = *std::exchange(pendingRevealID_, std::nullopt);
    const auto found = std::find_if(elements_.cbegin(), elements_.cend(),
        [&id](const CanvasElement& element) { return element.id == id; });
    if (found == elements_.cend())
        return;
    const QList<CanvasElement> revealed { *found };
    CanvasCamera camera = camera_;
    camera.fit(revealed, viewportSize_, kRevealMargin);
    setCamera(camera);
    // A small element may fit at a zoom as high as 4; lowering it to 1.25 keeps the centre that
    // fit() chose.
    if (camera_.zoom > kRevealMaximumZoom) {
        camera.zoom = kRevealMaximumZoom;
        setCamera(camera);
    }
}

} // namespace quorvel
