/*
 * Divides a palette card into a swatch row and a footer and decides how the row reacts to the
 * pointer. The footer's height comes first; the row takes the rest, and the hex label and add
 * button are fitted to that rest. Hover is stored as a swatch id, which paletteHoveredIndex()
 * turns into the index swatchWidths() takes.
 */
#include "elements/palette_card_layout.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

void PaletteSwatchInteraction::retainAvailable(const QList<QUuid>& ids)
{
    if (hoveredID && !ids.contains(*hoveredID))
        hoveredID.reset();
    if (inspectedID && !ids.contains(*inspectedID))
        inspectedID.reset();
}

void PaletteSwatchInteraction::dismissInspector(const QUuid& id)
{
    if (inspectedID == id)
        inspectedID.reset();
}

double PaletteCardLayout::footerHeight() const
{
    // On a 100 high card at zoom 1 the share wins with 28; from a height of 150 the cap of 42
    // holds.
    return std::min(0.28 * size.height(), 42 * zoom);
}

double PaletteCardLayout::rowHeight() const
{
    return std::max(0.0, size.height() - footerHeight());
}

double PaletteCardLayout::uniformWidth() const
{
    // An empty palette divides by 1, not by 0.
    return size.width() / std::max(count, 1);
}

QList<double> PaletteCardLayout::swatchWidths(std::optional<int> hoveredIndex, bool keepsSwatchPositions) const
{
    QList<double> widths(count, uniformWidth());
    if (keepsSwatchPositions || count < 2 || !hoveredIndex || *hoveredIndex < 0 || *hoveredIndex >= count)
        return widths;
    // One grown and count - 1 plain swatches must fill the row: 4 swatches on a width of 422 give
    // 422 / 4.22 = 100, and 122 for the hovered one.
    const double other = size.width() / (count + hoverGrowth - 1);
    std::fill(widths.begin(), widths.end(), other);
    widths[*hoveredIndex] = other * hoverGrowth;
    return widths;
}

bool PaletteCardLayout::showsHexLabel(double swatchWidth) const
{
    return swatchWidth >= hexLabelRoom * zoom && rowHeight() >= hexLabelRoom * zoom;
}

double PaletteCardLayout::addButtonScale() const
{
    return std::max(0.0, std::min({ rowHeight() / 44, size.width() / 184, zoom }));
}

std::optional<int> paletteHoveredIndex(const PaletteData& palette, const PaletteSwatchInteraction& interaction,
    bool keepsSwatchPositions)
{
    if (keepsSwatchPositions || !interaction.hoveredID)
        return std::nullopt;
    for (int i = 0; i < palette.swatches.size(); ++i) {
        if (palette.swatches[i].id == *interaction.hoveredID)
            return i;
    }
    return std::nullopt;
}

double paletteRelativeLuminance(const Color& swatch)
{
    const Color c = swatch.opaqueSRGB();
    // The weights below hold for linear light, so the sRGB curve is undone first.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

Color paletteLabelInk(const Color& swatch)
{
    if (paletteRelativeLuminance(swatch) > 0.179)
        return { 0, 0, 0, 0.78 };
    return { 1, 1, 1, 0.92 };
}

} // namespace quorvel
