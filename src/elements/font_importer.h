#pragma once

#include "values/canvas_imported_content.h"

#include <QList>
#include <QString>

namespace quorvel {

// Font import operations shared by the board, the font editor and the web
// font importers. Only the merging of one family's contents lives here so
// far; reading font files joins it with the font import.
class FontImporter {
public:
    static constexpr int maxMergedFaces = 64;
    static constexpr qint64 maxMergedFileBytes = 67108864;

    // The contents with every font whose family release (family, version,
    // vendor, source) matches an earlier font's merged into that earlier one,
    // which stays in its place; a merge that would pass 64 faces or 64 MiB of
    // files leaves the font as an element of its own. Never fails.
    static QList<CanvasImportedContent> grouped(const QList<CanvasImportedContent>& contents);

private:
    static QString groupingKey(const FontElementData& data);
};

} // namespace quorvel
