#pragma once

#include "values/element_annotation.h"
#include "store/board_package.h"

#include <QHash>
#include <QList>
#include <QUuid>

namespace quorvel {

struct CanvasElement;

// The board-wide annotation rules, kept as running totals of the committed
// board: how often each annotation id occurs, how many elements break the
// per-element rule, and the byte length of the JSON list of all annotations.
// A commit that changes the annotations of a few elements is then checked
// at the cost of those elements, and refuses exactly what checking the
// whole board from scratch (`boardValid`) refuses.
//
// The byte length needs no encoding of the whole board: the compact list of
// n annotations is "[" a1 "," a2 ... "," an "]", so it is the sum of the
// annotations' own encodings plus two brackets plus n - 1 commas.
class AnnotationTally {
public:
    // What one element's annotations add to the totals.
    struct Share {
        QList<QUuid> ids;
        // The annotations' count and the sum of their own encodings; both 0
        // while the list breaks the per-element rule (a board holding such a
        // list is refused whatever its size, and an invalid list may have no
        // encoding at all).
        qint64 count = 0;
        qint64 bytes = 0;
        bool valid = true;

        static Share of(const QList<ElementAnnotation>& annotations);
        bool isEmpty() const { return ids.isEmpty() && valid; }
        friend bool operator==(const Share& a, const Share& b) = default;
    };

    // An edit of the tallied board: elements whose annotations change (new
    // elements included), with their new shares, and elements that leave.
    struct Change {
        QHash<QUuid, Share> replaced;
        QList<QUuid> removed;
    };

    explicit AnnotationTally(qint64 byteLimit = BoardPackage::kMaxAnnotationJsonBytes);

    // The rules checked from scratch over a whole element list: each list
    // valid on its own, ids unique across the list, and the encoding of all
    // annotations in one list at most `byteLimit` bytes.
    static bool boardValid(const QList<CanvasElement>& elements, qint64 byteLimit = BoardPackage::kMaxAnnotationJsonBytes);

    // The length of the compact JSON list of `count` annotations whose own
    // encodings add up to `bytes`.
    static qint64 listLength(qint64 count, qint64 bytes);

    void rebuild(const QHash<QUuid, CanvasElement>& elements);

    // Whether the board after `change` keeps the rules; the tally is not
    // touched.
    bool accepts(const Change& change) const;
    // Brings the tally to the board after `change` (whether it keeps the
    // rules or not).
    void apply(const Change& change);

    // Whether the tallied board keeps the rules.
    bool valid() const;
    qint64 encodedLength() const { return listLength(totals_.count, totals_.bytes); }
    qint64 byteLimit() const { return byteLimit_; }

    friend bool operator==(const AnnotationTally& a, const AnnotationTally& b) = default;

private:
    struct Totals {
        qint64 invalidElements = 0;
        qint64 surplusIDs = 0; // occurrences of ids beyond their first
        qint64 count = 0;
        qint64 bytes = 0;
        friend bool operator==(const Totals& a, const Totals& b) = default;
    };
    struct Outcome {
        Totals totals;
        QHash<QUuid, int> idDeltas;
    };

    Outcome evaluate(const Change& change) const;
    bool keepsRules(const Totals& totals) const;

    qint64 byteLimit_;
    QHash<QUuid, Share> shares_; // only elements with annotations or a broken list
    QHash<QUuid, int> idCounts_;
    Totals totals_;
};

} // namespace quorvel
