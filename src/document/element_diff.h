#pragma once

#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

namespace quorvel {

// What one edit did to a board's element array: the elements it added and
// removed (with their places), the elements it changed (before and after),
// and, only when the edit restacked the array, the order of ids before and
// after. One value serves the document's undo history, the merge of edits
// from several windows and the store's change detection.
//
// Laws: `between(a, b).applied(a) == b`, `between(a, b).reversed() ==
// between(b, a)`, `d.reversed().reversed() == d`, `between(a, a)` is empty.
struct ElementDiff {
    struct Placed {
        qsizetype index = 0; // place in the array that holds the element
        CanvasElement element;

        friend bool operator==(const Placed& a, const Placed& b) = default;
    };
    struct Update {
        CanvasElement before;
        CanvasElement after;

        friend bool operator==(const Update& a, const Update& b) = default;
    };

    QList<Placed> added;   // by index in the array after
    QList<Update> updated; // by place in the array after
    QList<Placed> removed; // by index in the array before
    // Set (both) only when the elements present on both sides changed their
    // relative order.
    std::optional<QList<QUuid>> orderBefore;
    std::optional<QList<QUuid>> orderAfter;

    // Arrays that share their storage, or whose ids line up, are compared
    // element by element without building tables.
    static ElementDiff between(const QList<CanvasElement>& before, const QList<CanvasElement>& after);

    bool isEmpty() const { return !changesElements() && !orderAfter; }
    // True when the diff adds, changes or removes an element.
    bool changesElements() const { return !added.isEmpty() || !updated.isEmpty() || !removed.isEmpty(); }
    // Ids the diff adds, changes or removes (restacking alone names none).
    QSet<QUuid> ids() const;
    ElementDiff reversed() const;

    // The diff applied to `elements`. On the array it was computed from, the
    // result is the array after. On an array other writers changed since,
    // their elements stay: changes and removals go by id, added elements
    // take their places (capped at the end), and with a recorded order the
    // ids it names come first, the others after by stacking order.
    QList<CanvasElement> applied(const QList<CanvasElement>& elements) const;

    // Drops every mention of the ids (a shared change took them over).
    void forget(const QSet<QUuid>& ids);
    // Puts `element` in as the value after the diff where the diff adds or
    // changes that id.
    void refreshAfter(const CanvasElement& element);

    // Updates compare as a set; everything else exactly.
    friend bool operator==(const ElementDiff& a, const ElementDiff& b);
};

} // namespace quorvel
