#pragma once

#include <QHash>
#include <QImage>
#include <QRectF>

class QPainter;

namespace quorvel {

// The card's two-layer drop shadow, drawn from a nine-patch: the shadow of
// one small card is rendered once per zoom, emphasis and pixel ratio, and
// every card stretches its edges and copies its corners. A card that covers
// the middle of its shadow (every card with chrome is opaque) skips it, so a
// frame pays a few image copies per card instead of a dozen antialiased
// rounded rectangles.
class CanvasCardShadow {
public:
    // Room the shadow needs around a card, in view points.
    static double margin(double zoom);

    // The shadow as a live painter draws it (also the nine-patch's source).
    static void paintLive(QPainter& painter, const QRectF& rect, double zoom, bool emphasized);

    // The shadow of the card at `rect` (view points). The middle, which
    // the card covers, is left out unless `fillMiddle`.
    void paint(QPainter& painter, const QRectF& rect, double zoom, bool emphasized, bool fillMiddle = false);

    int patches() const { return static_cast<int>(patches_.size()); }

private:
    struct Patch {
        QImage image;
        double inset = 0;   // from the image's edge to the card's edge, in view points
        double corner = 0;  // the fixed part of each edge past the card's edge
    };
    struct Key {
        double zoom;
        bool emphasized;
        qreal dpr;
        friend bool operator==(const Key&, const Key&) = default;
        friend size_t qHash(const Key& k, size_t seed = 0)
        {
            return qHashMulti(seed, k.zoom, k.emphasized, k.dpr);
        }
    };
    const Patch& patch(double zoom, bool emphasized, qreal dpr);

    QHash<Key, Patch> patches_;
};

} // namespace quorvel
