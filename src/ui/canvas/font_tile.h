#pragma once

#include "values/font_element_data.h"

#include <QPainter>
#include <QRectF>
#include <QString>

namespace quorvel {

// The card of a font element: family and badge, style, the live specimen,
// the size-and-styles summary and the "Explore" button, every length a
// fixed number of points times the zoom.
class FontTile {
public:
    static QString badge(const FontElementData& font);   // "VARIABLE" or "TYPEFACE"
    static QString styleText(const FontElementData& font); // the selected style, or "Declared in CSS"
    static QString summary(const FontElementData& font);   // "48 PX  ·  1 STYLE", or "REFERENCE"
    static QString placeholderTitle(const FontElementData& font);
    static QString placeholderMessage(const FontElementData& font);

    // Where the specimen and the explore button lie in a tile drawn in `rect`.
    static QRectF specimenRect(const QRectF& rect, double zoom);
    static QRectF exploreRect(const QRectF& rect, double zoom);

    // Draws the tile. `view` names the drawing place (the element's id) so
    // its specimen stays while a new one is resolved. Returns false while
    // the specimen is still being resolved (the tile shows its background
    // there and should be drawn again when it arrives).
    static bool paint(QPainter& painter, const QRectF& rect, double zoom, const FontElementData& font,
                      const QString& view);

    // Just the specimen area: the specimen, the placeholder, or the
    // background alone while the first resolution runs.
    static bool paintSpecimen(QPainter& painter, const QRectF& area, double zoom, const FontElementData& font,
                              const QString& view, std::optional<double> size = std::nullopt);
};

} // namespace quorvel
