/*
 * Makes palettes from plain colours and compares them by name and by swatches in order.
 */
#include "values/palette_data.h"

#include "values/canonical_text.h"
#include "platform/uuid_text.h"

namespace quorvel {

PaletteData PaletteData::make(const QString& name, const QList<Color>& colors)
{
    PaletteData palette;
    palette.name = name;
    // An empty list yields one black swatch, so a palette made here has at least one.
    const QList<Color> source = colors.isEmpty() ? QList<Color>{Color::black()} : colors;
    palette.swatches.reserve(source.size());
    for (const Color& color : source)
        palette.swatches.append(PaletteSwatch{makeUuid(), color.opaqueSRGB()});
    return palette;
}

bool operator==(const PaletteData& a, const PaletteData& b)
{
    return sameText(a.name, b.name) && a.swatches == b.swatches;
}

} // namespace quorvel
