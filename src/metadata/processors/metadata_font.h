#pragma once

#include "values/note_style.h"
#include "values/font_element_data.h"
#include "colour/output/metadata_output.h"

namespace quorvel {

// The facts of a font element's record: family, files and faces, how its
// identity is known, the specimen settings, the specimen's two colours and
// the record's shareable copy.
class MetadataFont {
public:
    static constexpr int kMaxValueCharacters = 4096;
    static MetadataOutput extract(const FontElementData& record);
    // "#RRGGBB" of a colour, components times 255 rounded half away from zero.
    static QString hex(const NoteColor& colour);
};

} // namespace quorvel
