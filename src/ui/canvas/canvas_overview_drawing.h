#pragma once

#include "values/canvas_element.h"
#include "document/coordinate_transform.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QUuid>

class QPainter;

namespace quorvel {

// The low-zoom overview: every element as a flat rectangle, a colour, a text
// block or a thumbnail, with no card chrome and no rotation.
struct CanvasOverviewDrawing {
    static constexpr double placeholderGray = 0.92;

    // Paints `elements` in list order. `rectangles` overrides an element's
    // own rectangle (the live rectangles of moving elements, canvas points);
    // `images` holds the thumbnails by element id.
    static void draw(QPainter& painter, const QList<CanvasElement>& elements, const QHash<QUuid, QRectF>& rectangles,
        const CoordinateTransform& transform, const QSet<QUuid>& selection, const QHash<QUuid, QImage>& images);
    // The same over elements held elsewhere (the canvas's own element table).
    static void draw(QPainter& painter, const QList<const CanvasElement*>& elements,
        const QHash<QUuid, QRectF>& rectangles, const CoordinateTransform& transform, const QSet<QUuid>& selection,
        const QHash<QUuid, QImage>& images);

    static QColor placeholderColour();
    static QColor selectionColour();
};

} // namespace quorvel
