#pragma once

#include "values/canvas_element.h"
#include "values/image_crop.h"

#include <optional>

namespace quorvel {

// Pure rules behind the document's content edits: how a note's style follows
// a font-size change, and how an image element's rectangle follows a crop.
class ContentEdits {
public:
    // A crop within this of the whole image on every side is no crop.
    static constexpr double fullImageTolerance = 0.000001;
    static constexpr double largestCroppedSide = 10000000;

    // The style a note takes when `given` replaces `current`. A font-size
    // change that leaves the wrap width as it was scales the wrap width too,
    // so the lines keep breaking in the same places.
    static NoteStyle editedNoteStyle(const NoteStyle& current, const NoteStyle& given);

    // The element showing `crop` (none resets it), its rectangle covering the
    // place where that region is shown now, rotation included. The element
    // itself when nothing would change and the crop is already that one;
    // nothing when there is nothing to change or the crop cannot apply.
    static std::optional<CanvasElement> cropped(const CanvasElement& element, const std::optional<ImageCrop>& crop);
};

} // namespace quorvel
