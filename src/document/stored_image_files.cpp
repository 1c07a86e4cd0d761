/*
 * Replaces image bytes held in memory with the URL of the file that already stores them, in single
 * elements, lists and diffs. The list and diff passes test each item with covers first and hand
 * only matches on, so the actual replacement happens in the single-element apply alone.
 */
#include "document/stored_image_files.h"

namespace quorvel {

// False once the bytes have been dropped, so an element that was already swapped no longer matches
// and a second pass leaves it alone.
bool StoredImageFiles::covers(const CanvasElement& element) const
{
    const CanvasImageAsset* image = element.kind.imageAsset();
    return image && image->data && files.contains(image->id);
}

bool StoredImageFiles::apply(CanvasElement& element) const
{
    if (!covers(element))
        return false;
    // The read-only view: the writable one would detach the payload first.
    const void* payload = &std::as_const(element.kind).payload();
    auto swap = swaps_.constFind(payload);
    if (swap == swaps_.cend()) {
        CanvasImageAsset stored = *element.kind.imageAsset();
        stored.fileURL = files.value(stored.id);
        stored.data.reset();
        swap = swaps_.insert(payload, Swap {element.kind, CanvasElementKind::image(stored)});
    }
    element.kind = swap->after;
    return true;
}

bool StoredImageFiles::apply(QList<CanvasElement>& elements) const
{
    if (files.isEmpty())
        return false;
    bool changed = false;
    // Read through a const view first: the array detaches from the arrays
    // sharing its storage only when one of its elements is swapped.
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (!covers(std::as_const(elements)[i]))
            continue;
        apply(elements[i]);
        changed = true;
    }
    return changed;
}

bool StoredImageFiles::apply(ElementDiff& diff) const
{
    if (files.isEmpty())
        return false;
    bool changed = false;
    const auto placed = [&](QList<ElementDiff::Placed>& list) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (covers(std::as_const(list)[i].element))
                changed = apply(list[i].element) || changed;
        }
    };
    placed(diff.added);
    placed(diff.removed);
    for (qsizetype i = 0; i < diff.updated.size(); ++i) {
        const ElementDiff::Update& update = std::as_const(diff.updated)[i];
        if (covers(update.before) || covers(update.after)) {
            // One side may not be covered, for instance when only before still holds its bytes;
            // apply then leaves that side as it is, so both can be passed without a further test.
            apply(diff.updated[i].before);
            apply(diff.updated[i].after);
            changed = true;
        }
    }
    return changed;
}

} // namespace quorvel
