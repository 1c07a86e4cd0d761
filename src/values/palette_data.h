#pragma once

#include "values/color.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace quorvel {

struct PaletteSwatch {
    QUuid id;     // stable identity; swatch annotations point at it
    Color color;

    friend bool operator==(const PaletteSwatch& a, const PaletteSwatch& b) = default;
};

struct PaletteData {
    QString name;
    QList<PaletteSwatch> swatches; // display order

    // One swatch per colour, each with a new id and the colour made opaque
    // sRGB; no colours gives one black swatch. The name is kept as given.
    static PaletteData make(const QString& name, const QList<Color>& colors);

    friend bool operator==(const PaletteData& a, const PaletteData& b);
};

} // namespace quorvel
