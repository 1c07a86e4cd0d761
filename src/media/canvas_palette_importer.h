#pragma once

#include "values/color.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// Colours written as hexadecimal text ("#FF8800", "ff8800", "#f80").
class CanvasPaletteImporter {
public:
    // Every colour of a text made only of 1 to 16 colours separated by
    // whitespace, commas or semicolons, at most 512 bytes of UTF-8; nothing
    // otherwise.
    static std::optional<QList<Color>> colors(const QString& text);
    // One colour: six digits with or without "#", three only after "#".
    static std::optional<Color> color(const QString& hex);
};

} // namespace quorvel
