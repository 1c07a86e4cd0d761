#include "ui/canvas/infinite_canvas_view.h"

#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/canvas_card_hover.h"
#include "ui/canvas/canvas_overview_layers.h"
#include "ui/canvas/grid_background.h"
#include "media/image_crop_overlay.h"

#include <QPainter>

#include <cmath>

namespace quorvel {

namespace {

// The room a card's repaint covers beyond its rectangle: its shadow, the
// bar above it and the handles.
constexpr double kFacesRepaintSlack = CanvasCardPainter::barOffset + CanvasCardPainter::handleGrab;

} // namespace

void InfiniteCanvasView::installCardHover()
{
    CanvasCardHover::Probe probe;
    probe.cardAt = [this](QPointF p) { return cardAt(p); };
    probe.hitAt = [this](QPointF p) { return elementAt(p); };
    probe.isCard = [this](const QUuid& id) { return nodes_.contains(id); };
    probe.busy = [this] { return isPanning_ || dragStarted_ || cropOverlay_->active(); };
    probe.tipAt = [this](QPointF p) -> std::optional<CanvasCardHover::Tip> {
        if (cropOverlay_->active())
            return std::nullopt;
        const QSet<QUuid>& selection = document_->selection();
        for (const QUuid& id : selection) {
            if (const auto button = noteBarButton(id); button && button->contains(p))
                return CanvasCardHover::Tip { editingNoteID_ == id ? QStringLiteral("Finish editing")
                                                                    : QStringLiteral("Edit text"), *button };
            if (selection.size() != 1 || toolSelection_->tool() == CanvasTool::Pan)
                continue;
            if (const auto buttons = imageBarButtons(id)) {
                if (buttons->first.contains(p))
                    return CanvasCardHover::Tip { QStringLiteral("Crop image"), buttons->first };
                if (!buttons->second.isNull() && buttons->second.contains(p))
                    return CanvasCardHover::Tip { QStringLiteral("Reset crop"), buttons->second };
            }
        }
        return std::nullopt;
    };
    hover_ = new CanvasCardHover(this, std::move(probe));
    connect(hover_, &CanvasCardHover::hoveredChanged, this,
        [this](const std::optional<QUuid>& before, const std::optional<QUuid>& now) {
            if (before)
                updateCard(*before);
            if (now)
                updateCard(*now);
        });
}

std::optional<QUuid> InfiniteCanvasView::elementAt(QPointF p) const
{
    if (p.y() < topBandHeight || toolbarLayout().contains(p))
        return std::nullopt;
    const auto hit = interaction_->hit(CanvasPoint::from(frame().transform().canvasPoint(p)));
    if (!hit)
        return std::nullopt;
    return hit->id;
}

std::optional<QUuid> InfiniteCanvasView::cardAt(QPointF p) const
{
    const auto hit = elementAt(p);
    if (!hit || !nodes_.contains(*hit))
        return std::nullopt;
    return hit;
}

std::optional<QUuid> InfiniteCanvasView::hoveredCardID() const
{
    return hover_ ? hover_->hovered() : std::nullopt;
}

void InfiniteCanvasView::updateCard(const QUuid& id)
{
    const auto v = cardViewRect(id);
    if (!v)
        return;
    const auto element = interaction_->elements().constFind(id);
    if (element != interaction_->elements().constEnd() && element->rotation != 0) {
        update();
        return;
    }
    const double slack = CanvasCardShadow::margin(document_->camera().zoom) + kFacesRepaintSlack;
    update(v->adjusted(-slack, -slack, slack, slack).toAlignedRect());
}

// The grid, and in the overview its resting blocks, are one picture that
// changes only with the camera, the board, the selection or a thumbnail: it
// is drawn once into an opaque image and copied while it holds.
void InfiniteCanvasView::paintBackdrop(QPainter& painter, const QRect& clip, const CanvasViewFrame& f, qreal dpr)
{
    const CoordinateTransform t = f.transform();
    if (compactIDs_.isEmpty()) {
        backdrop_ = QImage();
        backdropKey_.reset();
        painter.save();
        painter.setClipRect(clip);
        GridBackground::paintGrid(painter, f.viewport, t.camera, dpr, Appearance::Light);
        painter.restore();
        return;
    }
    const BackdropKey key { backdropGeneration_, overviewLayers_->assets().revision(), t.camera.position, t.camera.zoom,
        f.viewport, dpr };
    if (backdropKey_ == key) {
        painter.drawImage(QPointF(0, 0), backdrop_);
        return;
    }
    // A pan by whole pixels keeps what is still on screen and draws only
    // the strips it uncovers; anything else draws the whole picture again.
    const QSize pixels = (f.viewport * dpr).toSize();
    QPoint shift;
    bool shifts = false;
    if (backdropKey_) {
        BackdropKey moved = *backdropKey_;
        moved.position = key.position;
        const QPointF delta = (backdropKey_->position - key.position) * key.zoom * dpr;
        shift = delta.toPoint();
        shifts = moved == key && std::abs(delta.x() - shift.x()) < 1e-6 && std::abs(delta.y() - shift.y()) < 1e-6
            && std::abs(shift.x()) < pixels.width() && std::abs(shift.y()) < pixels.height();
        // The grid snaps its dots to whole pixels from the camera: the kept
        // part is right only where the dots moved by the same whole pixels.
        if (shifts) {
            CanvasCamera before = t.camera;
            before.position = backdropKey_->position;
            const auto was = GridGeometry::make(before, f.viewport, dpr);
            const auto now = GridGeometry::make(t.camera, f.viewport, dpr);
            const auto wraps = [](std::int64_t a, std::int64_t step) { return ((a % step) + step) % step; };
            shifts = was && now && was->step == now->step
                && wraps(was->originX + shift.x(), was->step) == now->originX
                && wraps(was->originY + shift.y(), was->step) == now->originY;
        }
    }
    QImage next(pixels, QImage::Format_RGB32);
    next.setDevicePixelRatio(dpr);
    QPainter p(&next);
    QRegion exposed(QRect(QPoint(0, 0), f.viewport.toSize()));
    if (shifts) {
        p.drawImage(QPointF(shift) / dpr, backdrop_);
        // A dot just outside the old picture was not drawn, yet its soft
        // edge reaches a pixel or two in: the band along the seam is drawn
        // again too.
        constexpr int seam = 3;
        exposed -= QRect(QPointF(QPointF(shift) / dpr).toPoint(), f.viewport.toSize()).adjusted(seam, seam, -seam, -seam);
        p.setClipRegion(exposed);
        ++backdropShifts_;
    }
    GridBackground::paintGrid(p, f.viewport, t.camera, dpr, Appearance::Light);
    const auto& elements = interaction_->elements();
    QList<const CanvasElement*> resting;
    resting.reserve(compactIDs_.size());
    for (const QUuid& id : std::as_const(compactIDs_)) {
        const auto element = elements.constFind(id);
        if (element == elements.constEnd() || interaction_->activeOverviewIDs().contains(id))
            continue;
        if (shifts && !exposed.intersects(t.viewRect(element->rect().normalized()).toAlignedRect().adjusted(-1, -1, 1, 1)))
            continue;
        resting.push_back(&*element);
    }
    overviewLayers_->paint(p, resting, {}, {}, t, document_->selection());
    p.end();
    backdrop_ = std::move(next);
    backdropKey_ = key;
    painter.drawImage(QPointF(0, 0), backdrop_);
}

} // namespace quorvel
