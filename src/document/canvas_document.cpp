#include "document/canvas_document.h"

#include "document/canonical_text.h"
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

QString cameraKey(const QUuid& boardID)
{
    return QStringLiteral("quorvel.camera.") + uuidText(boardID);
}

// QPointF and QSizeF compare fuzzily; edits must see every change.
bool samePoint(const QPointF& a, const QPointF& b)
{
    return a.x() == b.x() && a.y() == b.y();
}

bool sameSize(const QSizeF& a, const QSizeF& b)
{
    return a.width() == b.width() && a.height() == b.height();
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
    const bool kindChanged = !(isLink(now) && isLink(before)) && !(now.kind == before.kind);
    return kindChanged || !samePoint(now.position, before.position) || !sameSize(now.size, before.size)
        || now.rotation != before.rotation || !(now.noteStyle == before.noteStyle)
        || !(now.annotations == before.annotations) || !sameTexts(now.labels, before.labels);
}

// Ids present in only one array or whose elements differ. Arrays whose ids
// line up (the common case of an edit in place) are compared by position
// without building tables.
QSet<QUuid> changedIds(const QList<CanvasElement>& before, const QList<CanvasElement>& after)
{
    QSet<QUuid> changed;
    if (before.size() == after.size() && before.constData() == after.constData())
        return changed;

    bool aligned = before.size() == after.size();
    for (qsizetype i = 0; aligned && i < before.size(); ++i)
        aligned = before[i].id == after[i].id;
    if (aligned) {
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (!(before[i] == after[i]))
                changed.insert(before[i].id);
        }
        return changed;
    }

    QHash<QUuid, const CanvasElement*> beforeByID;
    beforeByID.reserve(before.size());
    for (const CanvasElement& element : before)
        beforeByID.insert(element.id, &element);
    QSet<QUuid> afterIDs;
    afterIDs.reserve(after.size());
    for (const CanvasElement& element : after) {
        afterIDs.insert(element.id);
        const auto found = beforeByID.constFind(element.id);
        if (found == beforeByID.constEnd() || !(*found.value() == element))
            changed.insert(element.id);
    }
    for (const CanvasElement& element : before) {
        if (!afterIDs.contains(element.id))
            changed.insert(element.id);
    }
    return changed;
}

QHash<QUuid, CanvasElement> snapshotOf(const QList<CanvasElement>& elements, const QSet<QUuid>& ids)
{
    QHash<QUuid, CanvasElement> snapshot;
    snapshot.reserve(ids.size());
    for (const CanvasElement& element : elements) {
        if (ids.contains(element.id))
            snapshot.insert(element.id, element);
    }
    return snapshot;
}

QList<QUuid> orderOf(const QList<CanvasElement>& elements)
{
    QList<QUuid> order;
    order.reserve(elements.size());
    for (const CanvasElement& element : elements)
        order.append(element.id);
    return order;
}

} // namespace

CanvasDocument::CanvasDocument(QList<CanvasElement> elements, BoardCollaborators collaborators, QObject* parent)
    : QObject(parent)
    , collaborators_(std::move(collaborators))
    , elements_(std::move(elements))
{
    if (!collaborators_.clock)
        collaborators_.clock = Clock::system();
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
    referenceMutationLocked_ = locked;
    Q_EMIT referenceMutationLockedChanged();
}

void CanvasDocument::attach(const QUuid& boardID)
{
    boardID_ = boardID;
    restoreCamera();
}

// MARK: Observer of elements

void CanvasDocument::assignElements(QList<CanvasElement> elements)
{
    const QList<CanvasElement> previous = std::exchange(elements_, std::move(elements));
    Q_EMIT elementsChanged();
    elementsDidChange(previous);
}

void CanvasDocument::elementsDidChange(const QList<CanvasElement>& previous)
{
    if (applyingSharedChange_ || correctingElements_)
        return;
    if (referenceMutationLocked_) {
        // Another writer holds the board: the edit is dropped silently.
        correctingElements_ = true;
        assignElements(previous);
        correctingElements_ = false;
        return;
    }
    if (elements_ == previous)
        return;
    if (!boardID_)
        return;

    if (!isDerivedRefresh(previous, elements_)) {
        adoptEditedAIElements(previous);
        lastAIChange_.reset();
        if (collaborators_.aiChangeCenter)
            collaborators_.aiChangeCenter->userEdited(*boardID_);
    }
    if (collaborators_.registry)
        collaborators_.registry->commit(*this);
    else
        qCWarning(lcCanvas) << "board" << uuidText(*boardID_) << "changed but no registry takes its commits";
}

bool CanvasDocument::isDerivedRefresh(const QList<CanvasElement>& old, const QList<CanvasElement>& now)
{
    if (old.size() != now.size())
        return false;
    for (qsizetype i = 0; i < old.size(); ++i) {
        const CanvasElement& before = old[i];
        const CanvasElement& after = now[i];
        if (before.id != after.id)
            return false;
        if (before == after)
            continue;
        if (!isLink(before) || !isLink(after))
            return false;
        CanvasElement withOldPayload = after;
        withOldPayload.kind = before.kind;
        if (!(withOldPayload == before))
            return false;
    }
    return true;
}

void CanvasDocument::adoptEditedAIElements(const QList<CanvasElement>& previous)
{
    if (std::none_of(elements_.cbegin(), elements_.cend(), isUnadoptedAIElement))
        return;

    QHash<QUuid, const CanvasElement*> previousByID;
    previousByID.reserve(previous.size());
    for (const CanvasElement& element : previous) {
        if (!previousByID.contains(element.id))
            previousByID.insert(element.id, &element);
    }
    // Stored dates keep whole seconds; so does the stamp, so that the element
    // equals itself after a store round-trip.
    const QDateTime now = wholeSeconds(collaborators_.clock->now());

    QList<CanvasElement> stamped = elements_;
    bool anyStamped = false;
    for (qsizetype i = 0; i < elements_.size(); ++i) {
        const CanvasElement& element = elements_[i];
        if (!isUnadoptedAIElement(element))
            continue;
        const CanvasElement* before = previousByID.value(element.id);
        if (!before || !userVisiblyChanged(element, *before))
            continue;
        stamped[i].provenance->adoptedAt = now;
        anyStamped = true;
    }
    if (!anyStamped)
        return;
    correctingElements_ = true;
    assignElements(std::move(stamped));
    correctingElements_ = false;
}

// MARK: Edits and undo steps

void CanvasDocument::checkpoint()
{
    if (!pendingBefore_)
        pendingBefore_ = elements_;
}

void CanvasDocument::finishCheckpoint()
{
    if (!pendingBefore_)
        return;
    const QList<CanvasElement> before = *std::exchange(pendingBefore_, std::nullopt);
    const QSet<QUuid> affected = changedIds(before, elements_);
    if (affected.isEmpty())
        return;

    UndoEntry entry;
    entry.affected = affected;
    entry.before = snapshotOf(before, affected);
    entry.after = snapshotOf(elements_, affected);
    entry.beforeOrder = orderOf(before);
    entry.afterOrder = orderOf(elements_);
    if (undoStack_.size() >= maximumUndoSteps)
        undoStack_.removeFirst();
    undoStack_.append(std::move(entry));
    redoStack_.clear();
}

void CanvasDocument::replaceElementsAsOneStep(QList<CanvasElement> elements)
{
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
    finishCheckpoint();
    QList<UndoEntry>& source = undo ? undoStack_ : redoStack_;
    QList<UndoEntry>& target = undo ? redoStack_ : undoStack_;
    if (source.isEmpty())
        return;
    // A copy: applying runs the observer, which reaches outside the document.
    const UndoEntry entry = source.takeLast();
    target.append(entry);
    apply(entry, undo);
}

void CanvasDocument::apply(const UndoEntry& entry, bool inverse)
{
    const QList<CanvasElement> current = elements_;
    const QHash<QUuid, CanvasElement>& snapshots = inverse ? entry.before : entry.after;
    const QList<QUuid>& order = inverse ? entry.beforeOrder : entry.afterOrder;

    QHash<QUuid, const CanvasElement*> table;
    table.reserve(current.size() + snapshots.size());
    for (const CanvasElement& element : current) {
        if (!entry.affected.contains(element.id))
            table.insert(element.id, &element);
    }
    for (auto it = snapshots.cbegin(); it != snapshots.cend(); ++it)
        table.insert(it.key(), &it.value());

    QList<CanvasElement> result;
    result.reserve(table.size());
    for (const QUuid& id : order) {
        const auto found = table.constFind(id);
        if (found == table.constEnd())
            continue;
        result.append(*found.value());
        table.erase(found);
    }

    // Elements that exist now but not in the recorded order (added since by
    // another window or writer) follow, by stacking order; ties keep the
    // document order.
    QList<const CanvasElement*> leftovers;
    for (const CanvasElement& element : current) {
        if (table.value(element.id) == &element)
            leftovers.append(&element);
    }
    for (auto it = snapshots.cbegin(); it != snapshots.cend(); ++it) {
        if (table.value(it.key()) == &it.value())
            leftovers.append(&it.value());
    }
    std::stable_sort(leftovers.begin(), leftovers.end(),
        [](const CanvasElement* a, const CanvasElement* b) { return a->zIndex < b->zIndex; });
    for (const CanvasElement* element : leftovers)
        result.append(*element);

    assignElements(std::move(result));
    dropMissingFromSelection();
    recomputeNextZ();
}

void CanvasDocument::invalidateHistory(const QSet<QUuid>& ids)
{
    if (!ids.isEmpty()) {
        for (QList<UndoEntry>* stack : { &undoStack_, &redoStack_ }) {
            for (UndoEntry& entry : *stack) {
                if (!entry.affected.intersects(ids))
                    continue;
                for (const QUuid& id : ids) {
                    entry.affected.remove(id);
                    entry.before.remove(id);
                    entry.after.remove(id);
                }
            }
            stack->removeIf([](const UndoEntry& entry) { return entry.affected.isEmpty(); });
        }
    }
    if (pendingBefore_) {
        pendingBefore_.reset();
        noteEditID_.reset();
        paletteEditID_.reset();
    }
}

void CanvasDocument::applySharedElements(QList<CanvasElement> elements)
{
    invalidateHistory(changedIds(elements_, elements));
    applyingSharedChange_ = true;
    assignElements(std::move(elements));
    dropMissingFromSelection();
    recomputeNextZ();
    applyingSharedChange_ = false;
}

void CanvasDocument::refreshDerivedLinkInHistory(const QUuid& id)
{
    const auto found = std::find_if(elements_.cbegin(), elements_.cend(),
        [&id](const CanvasElement& element) { return element.id == id; });
    if (found == elements_.cend())
        return;
    for (QList<UndoEntry>* stack : { &undoStack_, &redoStack_ }) {
        for (UndoEntry& entry : *stack) {
            const auto after = entry.after.find(id);
            if (after != entry.after.end())
                after.value() = *found;
        }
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
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(zoom) || zoom < CanvasCamera::minimumZoom
        || zoom > CanvasCamera::maximumZoom)
        return;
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
    const QPointF centre(found->position.x() + found->size.width() / 2,
        found->position.y() + found->size.height() / 2);
    setSelection({ id });
    pendingRevealID_ = id;
    CanvasCamera camera = camera_;
    camera.position = centre;
    setCamera(camera);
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
    if (!(viewportSize_.width() > 0) || !(viewportSize_.height() > 0))
        return;
    const QUuid id = *std::exchange(pendingRevealID_, std::nullopt);
    const auto found = std::find_if(elements_.cbegin(), elements_.cend(),
        [&id](const CanvasElement& element) { return element.id == id; });
    if (found == elements_.cend())
        return;
    const QList<CanvasElement> revealed { *found };
    CanvasCamera camera = camera_;
    camera.fit(revealed, viewportSize_, kRevealMargin);
    setCamera(camera);
    if (camera_.zoom > kRevealMaximumZoom) {
        camera.zoom = kRevealMaximumZoom;
        setCamera(camera);
    }
}

} // namespace quorvel
