#pragma once

#include "metadata/metadata_input.h"

namespace quorvel {

// The "image.properties" extractor: the header facts of a stored image file
// (type, frames, size, pixel size, orientation, depth, alpha, colour profile
// and model, the element's crop) and up to 25 entries of each embedded
// dictionary (Exif, TIFF, PNG, JFIF, IPTC, GPS). Location entries and entries
// naming a serial number, an owner or a unique id are sensitive. No pixel is
// decoded.
class ImageProperties {
public:
    static constexpr int kEntriesPerDictionary = 25;
    static constexpr int kMaxValueCharacters = 2048;
    static MetadataOutput extract(const MetadataInput& input);

    // Sensitive by the image rule: every GPS entry, and keys naming a serial
    // number, an owner or a unique id (case-sensitive).
    static bool isSensitiveKey(const QString& key);
};

} // namespace quorvel
