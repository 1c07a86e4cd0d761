#pragma once

#include "elements/palette_card_layout.h"
#include "values/palette_data.h"

#include <QList>
#include <QPainter>
#include <QRectF>

#include <optional>

namespace quorvel {

// What a palette card looks like at one moment: its palette, the pointer's
// state over it and the swatch widths of the moment (they animate between
// hover states).
struct PaletteTileState {
    bool hovered = false;  // the pointer is over the card
    bool selected = false;
    std::optional<int> hoveredSwatch; // highlighted swatch
    QList<double> widths;  // per swatch; empty = uniform
    bool hidesName = false; // the rename field lies over the name
};

// Draws the palette card and tells where its parts are. Lengths are in
// view points from the card's rectangle; the card is drawn the same on the
// board and in the Waiting Room's previews (there without pointer state).
class PaletteTilePainter {
public:
    static PaletteCardLayout layout(const QRectF& rect, double zoom, const PaletteData& palette);
    static void paint(QPainter& painter, const QRectF& rect, double zoom, const PaletteData& palette,
        const PaletteTileState& state = {});

    // The swatch rectangles in order, for the given widths (uniform when
    // the list is empty or does not match).
    static QList<QRectF> swatchRects(const QRectF& rect, double zoom, const PaletteData& palette,
        const QList<double>& widths = {});
    // The uniform swatch slots the inspector bar is anchored to.
    static QRectF anchorRect(const QRectF& rect, double zoom, const PaletteData& palette, int index);
    static QRectF footerRect(const QRectF& rect, double zoom, const PaletteData& palette);
    static QRectF addButtonRect(const QRectF& rect, double zoom, const PaletteData& palette);
    static QRectF nameRect(const QRectF& rect, double zoom, const PaletteData& palette);
    static QFont nameFont(double zoom);
    static QString nameTooltip(bool selected);
};

} // namespace quorvel
