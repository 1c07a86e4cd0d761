/*
 * Shows a document as a dot grid with one rounded card per element, and turns mouse input into
 * selection and new notes. The widget keeps only the shared document: handlers change that
 * document, whose signals schedule the next paint. Painting and hit testing build a transform from
 * the current camera and widget size, so both follow the same view. Resizing passes the new size
 * on to the document.
 */
#include "app/board_area.h"

#include "document/canvas_document.h"
#include "document/coordinate_transform.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorvel {

BoardAreaFactory defaultBoardAreaFactory()
{
    return [](const std::shared_ptr<CanvasDocument>& document, QWidget* parent) -> QWidget* {
        // The parent widget owns the result; with a null parent, ownership falls to the caller.
        return new SimpleBoardArea(document, parent);
    };
}

SimpleBoardArea::SimpleBoardArea(std::shared_ptr<CanvasDocument> document, QWidget* parent)
    : QWidget(parent)
    , document_(std::move(document))
{
    setObjectName(QStringLiteral("board.area"));
    setFocusPolicy(Qt::StrongFocus);
    // Uses document_ because the parameter has been moved from. Qt merges repeated update calls
    // into one paint, so several signals in a row stay cheap.
    const auto repaint = [this] { update(); };
    connect(document_.get(), &CanvasDocument::elementsChanged, this, repaint);
    connect(document_.get(), &CanvasDocument::selectionChanged, this, repaint);
    connect(document_.get(), &CanvasDocument::cameraChanged, this, repaint);
}

void SimpleBoardArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    document_->setViewportSize(QSizeF(size()));
}

void SimpleBoardArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const CoordinateTransform transform {document_->camera(), QSizeF(size())};

    // Dot grid every 16 canvas points, thinned out when zoomed far out.
    const double zoom = document_->camera().zoom;
    double step = 16 * zoom;
    // Doubling keeps the remaining dots on canvas grid points. At zoom 0.25 the step goes from 4
    // to 8 to 16 pixels. Zoom has to be above 0, as a step of 0 would never grow.
    while (step < 12)
        step *= 2;
    const QPointF origin = transform.viewPoint(QPointF(0, 0));
    // The remainder ties the dots to the canvas origin, so they move with the content. An origin
    // at 100 with step 16 starts at 4, and a negative origin starts just left of the edge.
    const double startX = std::fmod(origin.x(), step);
    const double startY = std::fmod(origin.y(), step);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 28));
    for (double x = startX; x < width(); x += step)
        for (double y = startY; y < height(); y += step)
            painter.drawEllipse(QPointF(x, y), 0.9, 0.9);

    QList<CanvasElement> ordered = document_->elements();
    // Sorts a copy, leaving the document's own order alone. Equal zIndex values keep their list
    // order, so such cards do not swap places between paints.
    std::stable_sort(ordered.begin(), ordered.end(), [](const CanvasElement& a, const CanvasElement& b) { return a.zIndex < b.zIndex; });
    for (const CanvasElement& element : ordered) {
        const QRectF rect = transform.viewRect(element.rect());
        if (!rect.intersects(QRectF(0, 0, width(), height())))
            continue;
        const bool selected = document_->selection().contains(element.id);
        QPainterPath card;
        card.addRoundedRect(rect, 8 * zoom, 8 * zoom);
        painter.setPen(QPen(selected ? QColor(0x3B, 0x82, 0xF6) : QColor(0, 0, 0, 40), selected ? 2 : 1));
        painter.setBrush(QColor(0xFF, 0xF7, 0xD6));
        painter.drawPath(card);
        QString text;
        if (const QString* note = element.kind.noteText())
            text = *note;
        else
            text = CanvasElementKind::name(element.kind.kindCase());
        painter.setPen(QColor(0x2A, 0x2A, 0x2A));
        QFont font = painter.font();
        // The floor of 4 points keeps the font size valid and positive at small zooms.
        font.setPointSizeF(std::max(4.0, 13 * zoom));
        painter.setFont(font);
        painter.drawText(rect.adjusted(10 * zoom, 8 * zoom, -10 * zoom, -8 * zoom), Qt::TextWordWrap, text);
    }
}

void SimpleBoardArea::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const CoordinateTransform transform {document_->camera(), QSizeF(size())};
    // The click is converted to canvas units once, so element rectangles can be tested as they are
    // stored.
    const QPointF point = transform.canvasPoint(event->position());
    const QList<CanvasElement>& elements = document_->elements();
    for (auto it = elements.crbegin(); it != elements.crend(); ++it) {
        if (it->rect().contains(point)) {
            document_->select(it->id, event->modifiers() & Qt::ControlModifier);
            return;
        }
    }
    // Reached only when no element was hit, whatever modifier keys are held.
    document_->clearSelection();
}

void SimpleBoardArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    const CoordinateTransform transform {document_->camera(), QSizeF(size())};
    const QPointF point = transform.canvasPoint(event->position());
    for (const CanvasElement& element : document_->elements()) {
        // A double click on an element creates nothing. Qt sends a normal press first, so
        // selection has already been handled by then.
        if (element.rect().contains(point))
            return;
    }
    // A new note goes to the camera centre: aim the camera at the click for
    // the insertion, then put the view back where it was.
    const CanvasCamera original = document_->camera();
    // Copying the camera keeps its zoom; only the position changes for the insertion.
    CanvasCamera aimed = original;
    aimed.position = point;
    document_->setCamera(aimed);
    document_->add(CanvasElementKind::note(QStringLiteral("Note")));
    document_->setCamera(original);
}

} // namespace quorvel
