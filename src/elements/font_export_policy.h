#pragma once

#include "values/font_element_data.h"

#include <QString>

namespace quorvel {

// Decides whether a font element's files may leave the workspace in a copy
// of a board, and strips the files that may not from such a copy.
class FontExportPolicy {
public:
    // fsType bits that forbid sharing: restricted, preview-and-print,
    // editable and bitmap-only embedding.
    static constexpr qint64 kForbiddingEmbeddingBits = 0x020E;

    static bool canShareFiles(const FontElementData& font);

    // Marks every font element of the copied package whose files may not be
    // shared, removes the asset files nobody references any more, records
    // the omitted families in the manifest and validates the copy.
    static void preparePackage(const QString& packagePath);
};

} // namespace quorvel
