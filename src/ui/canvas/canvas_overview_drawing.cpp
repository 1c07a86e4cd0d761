/*
 * Maps canvas rectangles to view coordinates and paints each element as a flat shape, a text block
 * or a scaled picture. The by-value overload only collects pointers and forwards to the pointer
 * overload, which does the painting. There each element goes through the same steps: choose its
 * rectangle, map it with the camera, fill it by kind, then outline it if it is selected. Because
 * the outline belongs to the element's own turn, an element later in the list can cover it.
 */
#include "ui/canvas/canvas_overview_drawing.h"

#include "elements/note_preview_drawing.h"

#include <QPainter>

namespace quorvel {

namespace {

// The camera position is the canvas point shown at the viewport's centre. With an 800 by 600
// viewport, zoom 0.1 and the camera at (1000, 500), a canvas rectangle at (1200, 500) sized 300 by
// 200 lands at (420, 300) sized 30 by 20.
QRectF viewRect(const QRectF& canvas, const CoordinateTransform& t)
{
    const double zoom = t.camera.zoom;
    return QRectF(t.viewport.width() * 0.5 + zoom * (canvas.x() - t.camera.position.x()),
        t.viewport.height() * 0.5 + zoom * (canvas.y() - t.camera.position.y()), zoom * canvas.width(),
        zoom * canvas.height());
}

void paintPalette(QPainter& painter, const PaletteData& palette, const QRectF& r)
{
    const qsizetype n = palette.swatches.size();
    // The swatch list must not be empty, since the width is divided by its count; draw() checks
    // this before calling. Four swatches in a rectangle 20 wide give stripes of 5.
    const double stripe = r.width() / static_cast<double>(n);
    for (qsizetype i = 0; i < n; ++i)
        painter.fillRect(QRectF(r.x() + static_cast<double>(i) * stripe, r.y(), stripe, r.height()),
            palette.swatches[i].color.toQColor());
}

} // namespace

QColor CanvasOverviewDrawing::placeholderColour()
{
    return QColor::fromRgbF(placeholderGray, placeholderGray, placeholderGray);
}

QColor CanvasOverviewDrawing::selectionColour() { return QColor::fromRgbF(0.2f, 0.5f, 0.95f); }

void CanvasOverviewDrawing::draw(QPainter& painter, const QList<CanvasElement>& elements,
    const QHash<QUuid, QRectF>& rectangles, const CoordinateTransform& transform, const QSet<QUuid>& selection,
    const QHash<QUuid, QImage>& images)
{
    // The pointers refer into the caller's list, which outlives this call, so no element is
    // copied.
    QList<const CanvasElement*> pointers;
    pointers.reserve(elements.size());
    for (const CanvasElement& element : elements)
        pointers.push_back(&element);
    draw(painter, pointers, rectangles, transform, selection, images);
}

void CanvasOverviewDrawing::draw(QPainter& painter, const QList<const CanvasElement*>& elements,
    const QHash<QUuid, QRectF>& rectangles, const CoordinateTransform& transform, const QSet<QUuid>& selection,
    const QHash<QUuid, QImage>& images)
{
    if (elements.isEmpty())
        return;
    const QColor placeholder = placeholderColour();
    const QPen selectionPen(selectionColour(), 1);
    for (const CanvasElement* pointer : elements) {
        const CanvasElement& element = *pointer;
        const auto override = rectangles.constFind(element.id);
        // An override is used exactly as given, while the element's own rectangle is normalized
        // first so that a negative width or height still gives a proper one.
        const QRectF canvas = override != rectangles.constEnd() ? *override : element.rect().normalized();
        const QRectF r = viewRect(canvas, transform);
        switch (element.kind.kindCase()) {
        case CanvasElementKind::Case::Palette:
            // An empty palette paints nothing, but a selected one still gets its outline below.
            if (!element.kind.paletteData()->swatches.isEmpty())
                paintPalette(painter, *element.kind.paletteData(), r);
            break;
        case CanvasElementKind::Case::Note:
            // A note without a background has no colour to stand for it, so its text is drawn
            // instead; other notes become a plain fill.
            if (element.noteStyle.transparentBackground)
                NotePreviewDrawing::draw(*element.kind.noteText(), element.noteStyle, r, transform.camera.zoom, true,
                    painter);
            else
                painter.fillRect(r, element.noteStyle.background.color().toQColor());
            break;
        case CanvasElementKind::Case::Font:
        case CanvasElementKind::Case::Image:
        case CanvasElementKind::Case::Video:
        case CanvasElementKind::Case::Link: {
            // Until a thumbnail is in the table, the gray fill holds the element's place. A
            // thumbnail is stretched to the whole rectangle.
            const auto image = images.constFind(element.id);
            if (image != images.constEnd())
                painter.drawImage(r, *image);
            else
                painter.fillRect(r, placeholder);
            break;
        }
        }
        if (selection.contains(element.id)) {
            // The saved state keeps antialiasing, the pen and the empty brush from leaking into
            // the elements painted next.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(selectionPen);
            painter.setBrush(Qt::NoBrush);
            // Moving each edge out by half a unit puts the one-unit pen just outside the fill: a
            // left edge at 10 is stroked at 9.5 and covers 9 to 10.
            painter.drawRect(r.adjusted(-0.5, -0.5, 0.5, 0.5));
            painter.restore();
        }
    }
}

} // namespace quorvel
