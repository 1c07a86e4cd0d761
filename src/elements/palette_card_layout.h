#pragma once

#include "values/color.h"
#include "values/palette_data.h"

#include <QList>
#include <QSizeF>
#include <QUuid>

#include <optional>

namespace quorvel {

// Which swatch of a palette card is under the pointer and which one's
// inspector is open. Both refer to swatch ids, so they follow a swatch when
// others are added or removed.
struct PaletteSwatchInteraction {
    std::optional<QUuid> hoveredID;
    std::optional<QUuid> inspectedID;

    // Forgets an id that no longer names a swatch of the list.
    void retainAvailable(const QList<QUuid>& ids);
    // Closes the inspector only when it is open on this swatch: a late
    // dismissal of one swatch's inspector leaves another's open.
    void dismissInspector(const QUuid& id);

    friend bool operator==(const PaletteSwatchInteraction&, const PaletteSwatchInteraction&) = default;
};

// The lengths of a palette card for one layout pass: the row of swatches
// above a footer with the name and the add button. `size` is the card's
// size on screen; every length is a multiple of the zoom.
struct PaletteCardLayout {
    QSizeF size;
    double zoom = 1;
    int count = 0;

    double footerHeight() const;
    double rowHeight() const;
    double uniformWidth() const;
    // The width of every swatch when the swatch at `hoveredIndex` is under
    // the pointer: it grows to 1.22 times the others, the row keeps its
    // width. A single swatch, no hover or kept positions give equal widths.
    QList<double> swatchWidths(std::optional<int> hoveredIndex, bool keepsSwatchPositions) const;
    // Whether a swatch of this width has room for its hex code.
    bool showsHexLabel(double swatchWidth) const;
    // Scale of the add button, so that it fits low and narrow cards.
    double addButtonScale() const;

    static constexpr double hoverGrowth = 1.22;
    static constexpr double hexLabelRoom = 64;
};

// The hovered swatch's index: the first swatch whose id is the hovered id;
// none when it names no swatch or positions are kept.
std::optional<int> paletteHoveredIndex(const PaletteData& palette, const PaletteSwatchInteraction& interaction,
    bool keepsSwatchPositions);

// Text drawn on a swatch: black at 78 % on light colours, white at 92 % on
// dark ones, by relative luminance (0.179 and below is dark).
Color paletteLabelInk(const Color& swatch);
double paletteRelativeLuminance(const Color& swatch);

} // namespace quorvel
