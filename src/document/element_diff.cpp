/*
 * Computes the difference between two element arrays, and reverses, replays, trims and compares
 * such differences. between() matches elements by id and records places in ascending order, which
 * applied() later depends on when it puts added elements back. Replaying goes by id rather than by
 * place for changes and removals, so it also works on an array that has moved on. Ids must be
 * unique within an array, since the lookup tables hold one entry per id.
 */
#include "document/element_diff.h"

#include <algorithm>

namespace quorvel {

namespace {

bool sameIDs(const QList<CanvasElement>& a, const QList<CanvasElement>& b)
{
    return a.size() == b.size()
        && std::equal(a.cbegin(), a.cend(), b.cbegin(),
                      [](const CanvasElement& x, const CanvasElement& y) { return x.id == y.id; });
}

QHash<QUuid, qsizetype> placesOf(const QList<CanvasElement>& elements)
{
    QHash<QUuid, qsizetype> places;
    places.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i)
        places.insert(elements[i].id, i);
    return places;
}

} // namespace

ElementDiff ElementDiff::between(const QList<CanvasElement>& before, const QList<CanvasElement>& after)
{
    ElementDiff diff;
    if (before.constData() == after.constData() && before.size() == after.size())
        return diff;

    // With the ids lined up nothing can have been added, removed or restacked, so comparing place
    // by place is enough.
    if (sameIDs(before, after)) {
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (!(before[i] == after[i]))
                diff.updated.append({before[i], after[i]});
        }
        return diff;
    }

    const QHash<QUuid, qsizetype> beforePlaces = placesOf(before);
    const QHash<QUuid, qsizetype> afterPlaces = placesOf(after);
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (!afterPlaces.contains(before[i].id))
            diff.removed.append({i, before[i]});
    }
    // The survivors keep their relative order unless their places in the
    // array before, read in the order after, ever go down.
    qsizetype lastPlace = -1;
    // From A B C to C A the places read 2, 0 and go down, so the order is recorded. From A B C to
    // A C they read 0, 2: a removal alone leaves gaps but no descent.
    bool restacked = false;
    for (qsizetype i = 0; i < after.size(); ++i) {
        const CanvasElement& element = after[i];
        const auto found = beforePlaces.constFind(element.id);
        if (found == beforePlaces.cend()) {
            diff.added.append({i, element});
            continue;
        }
        restacked = restacked || found.value() < lastPlace;
        lastPlace = found.value();
        if (!(before[found.value()] == element))
            diff.updated.append({before[found.value()], element});
    }
    if (restacked) {
        diff.orderBefore = elementIDs(before);
        diff.orderAfter = elementIDs(after);
    }
    return diff;
}

QSet<QUuid> ElementDiff::ids() const
{
    QSet<QUuid> ids;
    ids.reserve(added.size() + updated.size() + removed.size());
    for (const Placed& placed : added)
        ids.insert(placed.element.id);
    for (const Update& update : updated)
        ids.insert(update.after.id);
    for (const Placed& placed : removed)
        ids.insert(placed.element.id);
    return ids;
}

// Swapping the lists is enough because each index already refers to the array that holds the
// element. The updates keep their sequence instead of being sorted by the other array's places,
// which is why equality treats them as a set.
ElementDiff ElementDiff::reversed() const
{
    ElementDiff reverse;
    reverse.added = removed;
    reverse.removed = added;
    reverse.updated.reserve(updated.size());
    for (const Update& update : updated)
        reverse.updated.append({update.after, update.before});
    reverse.orderBefore = orderAfter;
    reverse.orderAfter = orderBefore;
    return reverse;
}

QList<CanvasElement> ElementDiff::applied(const QList<CanvasElement>& elements) const
{
    QSet<QUuid> dropped;
    dropped.reserve(removed.size() + added.size());
    for (const Placed& placed : removed)
        dropped.insert(placed.element.id);
    // An added id already present (put back by another window) is replaced.
    for (const Placed& placed : added)
        dropped.insert(placed.element.id);
    // The pointers refer into `updated`, so this diff must stay unchanged while the table is in
    // use. A changed id that is absent from `elements` is skipped, not brought back.
    QHash<QUuid, const CanvasElement*> changed;
    changed.reserve(updated.size());
    for (const Update& update : updated)
        changed.insert(update.after.id, &update.after);

    QList<CanvasElement> result;
    result.reserve(elements.size() + added.size());
    for (const CanvasElement& element : elements) {
        if (dropped.contains(element.id))
            continue;
        const auto found = changed.constFind(element.id);
        result.append(found == changed.cend() ? element : *found.value());
    }

    // Places do not matter here, since the recorded order decides: with order C, A the array A, X,
    // C becomes C, A, X. Ranks are distinct, so a plain sort will do; the others need a stable one
    // to keep ties in zIndex as they stood.
    if (orderAfter) {
        for (const Placed& placed : added)
            result.append(placed.element);
        QHash<QUuid, qsizetype> rank;
        rank.reserve(orderAfter->size());
        for (qsizetype i = 0; i < orderAfter->size(); ++i)
            rank.insert(orderAfter->at(i), i);
        QList<CanvasElement> named;
        QList<CanvasElement> others;
        for (CanvasElement& element : result)
            (rank.contains(element.id) ? named : others).append(std::move(element));
        std::sort(named.begin(), named.end(), [&rank](const CanvasElement& a, const CanvasElement& b) {
            return rank.value(a.id) < rank.value(b.id);
        });
        std::stable_sort(others.begin(), others.end(),
                         [](const CanvasElement& a, const CanvasElement& b) { return a.zIndex < b.zIndex; });
        named.append(std::move(others));
        return named;
    }

    // Ascending order matters, as each index counts the elements added before it. For B C A made
    // from A, B goes in at 0 and then C at 1; the other way round would give B A C.
    for (const Placed& placed : added)
        result.insert(std::min(placed.index, result.size()), placed.element);
    return result;
}

// The remaining places are not renumbered, and the recorded orders stay, so a restack is still
// replayed; applied() passes over ids it finds no element for.
void ElementDiff::forget(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    const auto named = [&ids](const Placed& placed) { return ids.contains(placed.element.id); };
    added.removeIf(named);
    removed.removeIf(named);
    updated.removeIf([&ids](const Update& update) { return ids.contains(update.after.id); });
}

// The value before is left alone, so the reversed diff still leads back to the old state. An id
// that is neither added nor changed has no effect.
void ElementDiff::refreshAfter(const CanvasElement& element)
{
    for (Placed& placed : added) {
        if (placed.element.id == element.id)
            placed.element = element;
    }
    for (Update& update : updated) {
        if (update.after.id == element.id)
            update.after = element;
    }
}

bool operator==(const ElementDiff& a, const ElementDiff& b)
{
    if (a.added != b.added || a.removed != b.removed || a.orderBefore != b.orderBefore
        || a.orderAfter != b.orderAfter || a.updated.size() != b.updated.size())
        return false;
    QHash<QUuid, const ElementDiff::Update*> updates;
    updates.reserve(a.updated.size());
    for (const ElementDiff::Update& update : a.updated)
        updates.insert(update.after.id, &update);
    // Checking one direction is enough: the sizes are equal and ids are unique, so if each update
    // in b has its match in a, none in a is left over.
    return std::all_of(b.updated.cbegin(), b.updated.cend(), [&updates](const ElementDiff::Update& update) {
        const ElementDiff::Update* other = updates.value(update.after.id);
        return other && *other == update;
    });
}

} // namespace quorvel
