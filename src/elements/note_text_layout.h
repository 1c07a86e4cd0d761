#pragma once

#include "values/note_style.h"

#include <QSizeF>
#include <QString>

namespace quorvel {

// Note geometry: the size of a note tile for its text and style, and the
// style that fits a text into a tile the user resized. Every note size of the
// system comes from here, so the tile, the editor and the previews must lay
// text out with the same font and constants. Pure and stateless; safe from
// any thread with a QGuiApplication.
class NoteTextLayout {
public:
    // Layout constants at the reference font size of 24 points; every use
    // scales them by fontSize / 24.
    static constexpr double horizontalInset = 12;
    static constexpr double verticalInset = 10;
    static constexpr double lineSpacing = 4;

    // What an empty note shows and is measured as.
    static QString placeholder();

    // The tile size for the text in the style. Without a wrap width the tile
    // is as wide as the longest line within 56 s...max(400 s, 400); with one
    // it is exactly that wide. The height follows the laid-out lines.
    static QSizeF size(const QString& text, const NoteStyle& style);

    // The style with the largest font size (bisection between 0.01 and the
    // target's smaller side) at which the text fits the target, and the
    // wrap width set to the target width.
    static NoteStyle styleForResizing(const QString& text, const NoteStyle& style, QSizeF target);

    // The rounded-up default line height of the note font at a font size.
    static double lineHeight(double fontSize);
};

} // namespace quorvel
