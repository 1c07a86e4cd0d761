#pragma once

#include "document/canvas_document.h"
#include "values/canvas_element.h"

#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <functional>

namespace quorvel {

class CardPictureSource;

// Everything a card's picture depends on besides its position. Two inputs
// that compare equal draw the same pixels, so the canvas keeps one cached
// image per card and re-renders only when this changes.
struct CardPaintInput {
    CanvasElement element; // size: the live size in canvas points
    double zoom = 1;
    bool selected = false;
    bool noteEditing = false;
    bool mediaVisible = true;
    bool contentOnly = false;
    bool showsImageActions = false;
    // The pointer is over the card: a deeper shadow, and the palette tile
    // shows its controls. View state, so not part of the card's equality.
    bool hovered = false;

    // Equal when everything but the element's position is equal.
    friend bool operator==(const CardPaintInput& a, const CardPaintInput& b);
};

// The paint routines of cards. One row per element kind draws the content;
// the chrome around it (rounded clip, hairline, shadow) and the selection
// decorations (outline, handles, action bars) are the same for every kind.
// Lengths inside a card scale with the zoom; the hairline, the outline, the
// handles and the bars keep their screen size.
class CanvasCardPainter {
public:
    static constexpr double cornerRadius = 11; // times the zoom
    static constexpr double handleDot = 9;
    static constexpr double handleGrab = 28;
    static constexpr double outlineWidth = 1.5;
    static constexpr double barOffset = 44;

    // Draws a card's content into its rectangle, in place of its kind's own
    // routine: tiles that are objects of their own (the image tile) come in
    // this way and still get the card's clip and hairline.
    using Content = std::function<void(QPainter&, const QRectF&)>;

    // The card (content, clip and hairline) into `rect` (view points).
    static void paintCard(QPainter& painter, const QRectF& rect, const CardPaintInput& input, CardPictureSource& pictures,
        const Content& content = {});
    // Room the shadow needs around a card, in view points.
    static double shadowMargin(double zoom);
    static void paintShadow(QPainter& painter, const QRectF& rect, double zoom, bool emphasized, bool enabled);
    // Whether a card of this element draws a shadow and a hairline.
    static bool hasChrome(const CanvasElement& element);

    // Strokes `path` with the painter's pen, drawing what drawPath draws,
    // without the raster engine handing a large outline to its thread pool.
    static void strokeOutline(QPainter& painter, const QPainterPath& path);

    static void paintSelection(QPainter& painter, const QRectF& rect, double zoom);
    // The four corner handles alone, as the selection draws them.
    static void paintHandles(QPainter& painter, const QRectF& rect);
    // The grab square of a corner's handle, centred on that corner.
    static QRectF handleRect(const QRectF& rect, CanvasDocument::ResizeCorner corner);
    static constexpr std::array<CanvasDocument::ResizeCorner, 4> corners {
        CanvasDocument::ResizeCorner::TopLeft, CanvasDocument::ResizeCorner::TopRight,
        CanvasDocument::ResizeCorner::BottomLeft, CanvasDocument::ResizeCorner::BottomRight,
    };

    // An image whose picture cannot be read (its file is gone from the
    // board): a muted card with the picture symbol, "Image unavailable" and
    // the file name, sized with the zoom but never below a readable size.
    static void paintMissingPicture(QPainter& painter, const QRectF& rect, double zoom, const QString& name);
    static QString missingPictureText() { return QStringLiteral("Image unavailable"); }

    // The note's text as the note layout measures it, drawn from the tile's
    // top-left corner at the zoom; the placeholder when the text is empty.
    static void paintNoteText(QPainter& painter, const QPointF& origin, const QString& text, const NoteStyle& style,
        double widthCanvas, double zoom);
};

} // namespace quorvel
