#pragma once

#include "media/youtube_tile_view.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace quorvel {

// Where the parts of a video-site tile lie, in view points. Every length is
// a canvas-point length times the zoom. An element shorter than the footer
// keeps everything inside its own rectangle: the footer is scaled down into
// it rather than drawn past the element's edge, hit area and selection.
struct YouTubeTileLayout {
    QRectF tile;    // the element
    QRectF media;   // the dark media area (empty below the footer's height)
    QRectF footer;
    double footerScale = 1; // below 1 only for an element shorter than the footer
    QRectF actionButton; // "Load YouTube player" or "Retry player"; null when the card has none
    QRectF stopButton;   // while the tile owns the live player; else null
    QRectF openButton;

    static constexpr double kFooterMargin = 14;
    static constexpr double kFooterSpacing = 10;
    static constexpr double kSymbolSize = 38;
    static constexpr double kStackSpacing = 12;

    static YouTubeTileLayout make(const QRectF& rect, double zoom, YouTubeTileCard card, bool activated);
};

// Draws a video-site tile from its view's state: the poster card, the
// player's place (the web view lies over it) with the loading badge, and
// the footer.
class YouTubeTilePainter {
public:
    static void paint(QPainter& painter, const QRectF& rect, const YouTubeTileView& tile);
    // Without a tile view (thumbnails, other canvases): the load or zoom card.
    static void paintResting(QPainter& painter, const QRectF& rect, const QString& title, QSizeF size, double zoom);
};

} // namespace quorvel
