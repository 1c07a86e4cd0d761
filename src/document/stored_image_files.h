#pragma once

#include "document/element_diff.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QUrl>
#include <QUuid>

namespace quorvel {

// The image files a board store has written for bytes it was handed, by
// image asset id. A holder of elements swaps such an asset's in-memory
// bytes for its stored file, so that a photograph's encoded bytes are not
// kept alive once they lie on disk; the file is read again when the bytes
// are needed (a decode, a copy, an undo that stores the element again).
// The swap keeps every element equal to what it was (an image asset
// compares by id and crop), so it is no edit.
// A value is meant for one pass over the holders: it keeps the swapped
// kinds (and so their bytes) while it lives.
struct StoredImageFiles {
    QHash<QUuid, QUrl> files;

    bool isEmpty() const { return files.isEmpty(); }
    // Takes in the other's files (not its swapped kinds).
    void merge(const StoredImageFiles& other) { files.insert(other.files); }

    // The swaps for one element, one array (detached only when something
    // changes) and every element of a diff. Each returns whether anything
    // changed.
    bool apply(CanvasElement& element) const;
    bool apply(QList<CanvasElement>& elements) const;
    bool apply(ElementDiff& diff) const;

    // Whether the element holds image bytes that are written as a file.
    bool covers(const CanvasElement& element) const;

private:
    // Copies of one element share their kind's payload: every holder of the
    // same payload gets the same swapped kind, so they share again after
    // the swap. The old kind is kept while this value lives, so that its
    // payload's address names it alone.
    struct Swap {
        CanvasElementKind before;
        CanvasElementKind after;
    };
    mutable QHash<const void*, Swap> swaps_;
};

} // namespace quorvel
