#pragma once

#include "ui/canvas/canvas_card_painter.h"

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QUuid>

#include <functional>

namespace quorvel {

// What a cached card face was drawn from. Two equal keys draw the same
// pixels: the element's content and flags (its position aside), the zoom
// and pixel ratio it was drawn at (the level of detail), the hover state,
// and the revision of content that arrives on its own (a decoded poster, a
// GIF frame), which its tile bumps through invalidate().
struct CanvasFaceKey {
    CardPaintInput input;
    qreal devicePixelRatio = 1;

    friend bool operator==(const CanvasFaceKey& a, const CanvasFaceKey& b)
    {
        return a.input.hovered == b.input.hovered && a.devicePixelRatio == b.devicePixelRatio && a.input == b.input;
    }
};

// The canvas's cache of card faces: one image per element, drawn by the
// card painter at the current level of detail and copied to the screen on
// every later frame. The cache knows nothing of element kinds: whatever a
// kind's paint routine draws is cached, and a tile whose content changes
// by itself calls invalidate() for its element. Faces not drawn for a while
// leave first once the cache passes its byte budget, so the decoded pixels
// it holds stay near what the screen shows.
class CanvasFaceCache {
public:
    using Draw = std::function<void(QPainter&, const QRectF&)>;

    explicit CanvasFaceCache(qint64 byteBudget = 64ll * 1024 * 1024);

    // Starts a frame: faces used from here on are the newest.
    void beginFrame() { ++frame_; }

    // The element's face for `key`: a card of `size` (view points) with
    // `margin` of room around it for its shadow, drawn with `draw` (given
    // the card's rectangle inside the image) into a clear image when missing
    // or stale. `waits` answers, after drawing, whether the face was drawn
    // without content it asked for (it is drawn again on the next
    // invalidateWaiting()). The image's top-left corner lies `margin` above
    // and left of the card.
    template <typename DrawFunction>
    const QImage& face(const QUuid& element, const CardPaintInput& input, qreal devicePixelRatio, QSizeF size,
        double margin, DrawFunction&& draw, const std::function<bool()>& waits = {})
    {
        // Every card of every frame asks: a hit neither copies the input nor
        // wraps the drawing.
        if (const QImage* hit = find(element, input, devicePixelRatio, size, margin))
            return *hit;
        return store(element, CanvasFaceKey { input, devicePixelRatio }, size, margin,
            Draw(std::forward<DrawFunction>(draw)), waits);
    }

    // The element's content changed without its value changing.
    void invalidate(const QUuid& element);
    // Faces drawn while a picture they asked for was still decoding.
    void invalidateWaiting();
    // Keeps only the faces of `elements`.
    void retain(const QSet<QUuid>& elements);
    void clear()
    {
        entries_.clear();
        bytes_ = 0;
    }

    int renders() const { return renders_; }
    int size() const { return static_cast<int>(entries_.size()); }
    qint64 bytes() const { return bytes_; }
    qint64 byteBudget() const { return budget_; }

private:
    const QImage* find(const QUuid& element, const CardPaintInput& input, qreal devicePixelRatio, QSizeF size,
        double margin);
    const QImage& store(const QUuid& element, CanvasFaceKey key, QSizeF size, double margin, const Draw& draw,
        const std::function<bool()>& waits);
    static QSize pixelSize(QSizeF size, double margin, qreal devicePixelRatio);

    struct Entry {
        CanvasFaceKey key;
        QImage image;
        QSize pixels; // the image's size, without reaching into its pixels' header
        quint64 lastFrame = 0;
        bool waits = false;
    };
    void trim();
    static qint64 cost(const QImage& image) { return image.sizeInBytes(); }

    QHash<QUuid, Entry> entries_;
    qint64 budget_;
    qint64 bytes_ = 0;
    quint64 frame_ = 0;
    int renders_ = 0;
};

} // namespace quorvel
