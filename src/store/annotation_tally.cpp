/*
 * Judges an edit to a board's annotations by arithmetic on per-element shares. Share::of condenses
 * one element's list, and evaluate works on a copy of the totals, taking the old shares out and
 * putting the new ones in. Both accepts and apply go through evaluate, so a change is judged by
 * the same numbers that apply stores. evaluate reads the shares and id counts as they stood before
 * the change, so a change must be applied just once and evaluated before any member is touched.
 */
#include "store/annotation_tally.h"

#include "values/canvas_element.h"
#include "platform/stored_json.h"

#include <QSet>
#include <algorithm>

namespace quorvel {

namespace {

// An id that has left the board has 0 occurrences and must give 0, not -1; three occurrences give
// 2.
qint64 surplus(qint64 occurrences) { return std::max<qint64>(occurrences - 1, 0); }

} // namespace

AnnotationTally::Share AnnotationTally::Share::of(const QList<ElementAnnotation>& annotations)
{
    Share share;
    share.ids.reserve(annotations.size());
    for (const ElementAnnotation& annotation : annotations)
        share.ids.append(annotation.id);
    // The ids are gathered before this check, so a broken list still takes part in the board-wide
    // uniqueness count.
    share.valid = ElementAnnotation::valid(annotations);
    if (!share.valid)
        return share;
    share.count = annotations.size();
    for (const ElementAnnotation& annotation : annotations)
        share.bytes += encodeStoredJson(annotation.toJson()).size();
    return share;
}

AnnotationTally::AnnotationTally(qint64 byteLimit)
    : byteLimit_(byteLimit)
{
}

bool AnnotationTally::boardValid(const QList<CanvasElement>& elements, qint64 byteLimit)
{
    QSet<QUuid> ids;
    QList<ElementAnnotation> all;
    for (const CanvasElement& element : elements) {
        if (!ElementAnnotation::valid(element.annotations))
            return false;
        for (const ElementAnnotation& annotation : element.annotations) {
            if (ids.contains(annotation.id))
                return false;
            ids.insert(annotation.id);
            all.append(annotation);
        }
    }
    return encodeStoredJson(ElementAnnotation::toJson(all)).size() <= byteLimit;
}

qint64 AnnotationTally::listLength(qint64 count, qint64 bytes)
{
    // An empty list has no commas, hence the clamp: it is "[]", 2 bytes. Three annotations of 120
    // bytes together give 2 + 120 + 2 = 124.
    return 2 + bytes + std::max<qint64>(count - 1, 0);
}

void AnnotationTally::rebuild(const QHash<QUuid, CanvasElement>& elements)
{
    // Starting from nothing matters: elements absent from the new board would otherwise stay
    // counted.
    shares_.clear();
    idCounts_.clear();
    totals_ = {};
    Change change;
    for (auto it = elements.cbegin(); it != elements.cend(); ++it) {
        if (!it->annotations.isEmpty())
            change.replaced.insert(it.key(), Share::of(it->annotations));
    }
    apply(change);
}

AnnotationTally::Outcome AnnotationTally::evaluate(const Change& change) const
{
    Outcome outcome{totals_, {}};
    Totals& totals = outcome.totals;
    QSet<QUuid> left;
    // Takes an element's stored share out at most once, even if the change names it as both
    // removed and replaced. An element without a stored share has nothing to take out.
    const auto leave = [&](const QUuid& element) {
        if (left.contains(element))
            return;
        left.insert(element);
        const auto it = shares_.constFind(element);
        if (it == shares_.cend())
            return;
        totals.invalidElements -= it->valid ? 0 : 1;
        totals.count -= it->count;
        totals.bytes -= it->bytes;
        for (const QUuid& id : it->ids)
            --outcome.idDeltas[id];
    };
    for (const QUuid& element : change.removed)
        leave(element);
    for (auto it = change.replaced.cbegin(); it != change.replaced.cend(); ++it) {
        leave(it.key());
        totals.invalidElements += it->valid ? 0 : 1;
        totals.count += it->count;
        totals.bytes += it->bytes;
        for (const QUuid& id : it->ids)
            ++outcome.idDeltas[id];
    }
    // Deltas are netted over the whole change first, so an id moved from one element to another
    // (-1 + 1) adds no surplus. An id held once and added again goes from surplus 0 to 1.
    for (auto it = outcome.idDeltas.cbegin(); it != outcome.idDeltas.cend(); ++it) {
        const qint64 before = idCounts_.value(it.key());
        totals.surplusIDs += surplus(before + it.value()) - surplus(before);
    }
    return outcome;
}

bool AnnotationTally::keepsRules(const Totals& totals) const
{
    return totals.invalidElements == 0 && totals.surplusIDs == 0 && listLength(totals.count, totals.bytes) <= byteLimit_;
}

bool AnnotationTally::accepts(const Change& change) const { return keepsRules(evaluate(change).totals); }

bool AnnotationTally::valid() const { return keepsRules(totals_); }

void AnnotationTally::apply(const Change& change)
{
    const Outcome outcome = evaluate(change);
    totals_ = outcome.totals;
    for (auto it = outcome.idDeltas.cbegin(); it != outcome.idDeltas.cend(); ++it) {
        if (it.value() == 0)
            continue;
        auto count = idCounts_.find(it.key());
        if (count == idCounts_.end())
            count = idCounts_.insert(it.key(), 0);
        *count += it.value();
        // Ids that are gone leave no zero entry, which would make two tallies of the same board
        // compare unequal.
        if (*count == 0)
            idCounts_.erase(count);
    }
    // Removals come first, so an element also in `replaced` ends with its new share, as evaluate
    // counted it.
    for (const QUuid& element : change.removed)
        shares_.remove(element);
    for (auto it = change.replaced.cbegin(); it != change.replaced.cend(); ++it) {
        if (it->isEmpty())
            shares_.remove(it.key());
        else
            shares_.insert(it.key(), *it);
    }
}

} // namespace quorvel
