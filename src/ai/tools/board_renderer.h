#pragma once

#include "search/types/reference_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quorvel {

// Draws reference records into one JPEG: saved previews for the records
// that have them (read only from inside the asset folder), drawn tiles for
// notes, palettes, fonts and anything whose preview cannot be read, and
// optional numbered badges. Stateless and safe on any thread (a
// QGuiApplication must exist for its text).
class BoardRenderer {
public:
    BoardRenderer() = delete;

    struct Output {
        QByteArray jpeg;
        int width = 0;
        int height = 0;
        QList<std::pair<int, QString>> legend; // mark number, reference id
    };

    static constexpr double kMargin = 40;
    static constexpr double kMaximumMagnification = 1.5;
    static constexpr int kMinimumSide = 64;
    static constexpr int kJpegQuality = 80;
    static constexpr int kPaletteStripes = 12;
    static constexpr int kTextCharacters = 600;
    static constexpr qint64 kLargestPreviewFile = 262144000;
    // The family drawn for "Helvetica" and "Helvetica-Bold": metric
    // compatible, and pinned so that renders are the same everywhere.
    static inline const QString kFontFamily = QStringLiteral("Liberation Sans");

    // Throws QuorvelMCPFailure RENDER_FAILED ("Could not render." for
    // geometry that is not finite or a bitmap that cannot be made, "Could
    // not encode." when the JPEG cannot be written).
    static Output render(QList<ReferenceRecord> records, int edge, bool marks, const std::optional<QString>& assetRoot);

    // The preview file's bytes when it lies inside the asset root once both
    // are resolved, and is a regular file that is no symbolic link; none
    // otherwise.
    static std::optional<QByteArray> readPreview(const QString& previewPath, const QString& assetRoot);
    // "#RRGGBB" (any number of "#") as an opaque colour; black when it does
    // not parse as a 32-bit hexadecimal number.
    static QColor color(const QString& hex);
};

} // namespace quorvel
