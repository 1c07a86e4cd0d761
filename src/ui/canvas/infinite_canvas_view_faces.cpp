#include "ui/canvas/infinite_canvas_view.h"

#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/annotation_overlay.h"
#include "ui/canvas/canvas_card_hover.h"
#include "ui/canvas/canvas_tool_selection.h"
#include "ui/canvas/canvas_video_tiles.h"
#include "ui/canvas/canvas_overview_layers.h"
#include "ui/canvas/grid_background.h"
#include "media/image_crop_overlay.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The room a card's repaint covers beyond its rectangle: its shadow, the
// bar above it and the handles.
constexpr double kFacesRepaintSlack = CanvasCardPainter::barOffset + CanvasCardPainter::handleGrab;

// The view's pixels in a picture that wraps around its edges, with the
// view's top left pixel at `origin`: up to four pieces, each a rectangle of
// the view (in pixels) and where that rectangle starts in the picture.
template <typename Piece>
void facesWrappedPieces(QSize size, QPoint origin, Piece piece)
{
    const int w = size.width();
    const int h = size.height();
    for (const bool wrapsX : { false, true }) {
        const int viewX = wrapsX ? w - origin.x() : 0;
        const int width = wrapsX ? origin.x() : w - origin.x();
        if (width <= 0)
            continue;
        for (const bool wrapsY : { false, true }) {
            const int viewY = wrapsY ? h - origin.y() : 0;
            const int height = wrapsY ? origin.y() : h - origin.y();
            if (height <= 0)
                continue;
            piece(QRect(viewX, viewY, width, height), QPoint(wrapsX ? 0 : origin.x(), wrapsY ? 0 : origin.y()));
        }
    }
}

int facesWrap(int value, int size)
{
    return ((value % size) + size) % size;
}

} // namespace

void InfiniteCanvasView::installCardHover()
{
    CanvasCardHover::Probe probe;
    probe.cardAt = [this](QPointF p) { return cardAt(p); };
    probe.hitAt = [this](QPointF p) { return elementAt(p); };
    probe.isCard = [this](const QUuid& id) { return nodes_.contains(id); };
    probe.busy = [this] { return isPanning_ || dragStarted_ || cropOverlay_->active(); };
    hover_ = new CanvasCardHover(this, std::move(probe));
    // The painted controls over the cards explain themselves in the
    // application's tooltip, like the tool bar's buttons.
    barTips_ = new QuorvelAreaTooltip(this, [this](QPointF p) { return paintedControlTip(p); });
    connect(hover_, &CanvasCardHover::hoveredChanged, this,
        [this](const std::optional<QUuid>& before, const std::optional<QUuid>& now) {
            if (before)
                updateCard(*before);
            if (now)
                updateCard(*now);
        });
}

std::optional<QuorvelAreaTooltip::Tip> InfiniteCanvasView::paintedControlTip(QPointF p) const
{
    using Tip = QuorvelAreaTooltip::Tip;
    if (cropOverlay_->active()) {
        // Crop mode takes every press: only its command bar explains itself.
        const std::optional<ImageCropOverlay::BarItem> item = cropOverlay_->barItemAt(p);
        if (!item || cropOverlay_->barItemTooltip(*item).isEmpty())
            return std::nullopt;
        return Tip { QuorvelTooltipContent(cropOverlay_->barItemTooltip(*item), ImageCropOverlay::barItemShortcut(*item)),
            cropOverlay_->barItemRect(*item) };
    }
    const QSet<QUuid>& selection = document_->selection();
    for (const QUuid& id : selection) {
        if (const auto button = noteBarButton(id); button && button->contains(p))
            return Tip { QuorvelTooltipContent(editingNoteID_ == id ? QStringLiteral("Finish editing") : QStringLiteral("Edit text")),
                *button };
        if (const auto button = noteAppearanceButton(id); button && button->contains(p))
            return Tip { QuorvelTooltipContent(QStringLiteral("Note appearance")), *button };
        if (selection.size() != 1 || toolSelection_->tool() == CanvasTool::Pan)
            continue;
        if (const auto buttons = imageBarButtons(id)) {
            if (buttons->first.contains(p))
                return Tip { QuorvelTooltipContent(QStringLiteral("Crop image")), buttons->first };
            if (!buttons->second.isNull() && buttons->second.contains(p))
                return Tip { QuorvelTooltipContent(QStringLiteral("Reset crop")), buttons->second };
        }
    }
    // The video tiles' painted buttons and slider.
    if (const auto tip = videoTiles_->tooltipAt(p))
        return Tip { QuorvelTooltipContent(tip->text), tip->area };
    // Pins: the topmost first.
    for (auto it = annotations_->pins().crbegin(); it != annotations_->pins().crend(); ++it) {
        if (it->rect.contains(p)) {
            const qsizetype n = it->group.size();
            return Tip { QuorvelTooltipContent(n == 1 ? QStringLiteral("Open annotation") : QStringLiteral("%1 annotations").arg(n)),
                it->rect };
        }
    }
    return std::nullopt;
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
void InfiniteCanvasView::paintBackdrop(QPainter& painter, const QRegion& region, const CanvasViewFrame& f, qreal dpr)
{
    const CoordinateTransform t = f.transform();
    if (compactIDs_.isEmpty()) {
        backdrop_ = QImage();
        backdropKey_.reset();
        painter.save();
        painter.setClipRect(region.boundingRect());
        GridBackground::paintGrid(painter, f.viewport, t.camera, dpr, Appearance::Light);
        painter.restore();
        return;
    }
    const BackdropKey key = backdropKeyFor(f, dpr);
    if (backdropKey_ == key) {
        drawBackdrop(painter, region);
        return;
    }
    // A pan by whole pixels keeps what is still on screen and draws only
    // the strips it uncovers; anything else draws the whole picture again.
    const QSize pixels = (f.viewport * dpr).toSize();
    const std::optional<QPoint> kept = backdropKey_ ? backdropShift(*backdropKey_, key) : std::nullopt;
    const QPoint shift = kept.value_or(QPoint());
    bool shifts = kept.has_value();
    // The picture is drawn over in place: a fresh frame-sized image on
    // every pan step cost more in page faults than the strips it draws.
    if (backdrop_.size() != pixels || backdrop_.format() != QImage::Format_RGB32) {
        backdrop_ = QImage(pixels, QImage::Format_RGB32);
        shifts = false;
    }
    backdrop_.setDevicePixelRatio(dpr);
    QRegion exposed(QRect(QPoint(0, 0), f.viewport.toSize()));
    if (shifts) {
        // The kept pixels stay where they are; the view now starts `shift`
        // earlier in the picture, over the pixels it uncovers.
        backdropOrigin_ = QPoint(facesWrap(backdropOrigin_.x() - shift.x(), pixels.width()),
            facesWrap(backdropOrigin_.y() - shift.y(), pixels.height()));
        exposed = backdropExposed(shift, dpr, f.viewport.toSize());
        ++backdropShifts_;
    } else {
        backdropOrigin_ = QPoint();
    }
    // The uncovered strips on the canvas, widened by two view points: an
    // element is drawn again when its view rectangle, rounded out to whole
    // pixels and a pixel more, touches a strip. Tested on the canvas, a pan
    // step costs a few comparisons per element on screen instead of
    // converting each one to view pixels.
    QList<QRectF> strips;
    if (shifts) {
        for (const QRect& strip : exposed)
            strips.append(t.canvasRect(QRectF(strip).adjusted(-2, -2, 2, 2)));
    }
    const auto touches = [](const QRectF& r, const QRectF& s) {
        return r.left() <= s.right() && s.left() <= r.right() && r.top() <= s.bottom() && s.top() <= r.bottom();
    };
    const auto touchesStrip = [&strips, &touches](const QRectF& r) {
        return std::any_of(strips.cbegin(), strips.cend(), [&](const QRectF& s) { return touches(r, s); });
    };
    const QList<const CanvasElement*>& compact = compactElements();
    const QSet<QUuid>& active = interaction_->activeOverviewIDs();
    QList<const CanvasElement*> resting;
    QList<QRectF> restingRects;
    resting.reserve(compact.size());
    restingRects.reserve(compact.size());
    for (qsizetype i = 0; i < compact.size(); ++i) {
        const CanvasElement* element = compact[i];
        if (!element)
            continue;
        if (shifts && !touchesStrip(compactRects_[i]))
            continue;
        if (!active.isEmpty() && active.contains(element->id))
            continue;
        resting.push_back(element);
        restingRects.push_back(compactRects_[i]);
    }
    // Each piece of the wrapped picture is drawn as the view's rectangle
    // moved to where it lies in the picture; within a piece, each strip is
    // drawn alone under a plain rectangular clip, with the elements that
    // touch it.
    QPainter p(&backdrop_);
    facesWrappedPieces(pixels, backdropOrigin_, [&](const QRect& view, const QPoint& at) {
        const QRectF points(QPointF(view.topLeft()) / dpr, QSizeF(view.size()) / dpr);
        const QPointF offset = QPointF(at - view.topLeft()) / dpr;
        // Without a pan the picture starts afresh: one piece, the whole view.
        const auto paintArea = [&](const QRectF& area) {
            p.save();
            p.translate(offset);
            p.setClipRect(area);
            GridBackground::paintGrid(p, f.viewport, t.camera, dpr, Appearance::Light);
            if (!shifts) {
                overviewLayers_->paint(p, resting, {}, {}, t, document_->selection());
            } else {
                const QRectF onCanvas = t.canvasRect(area.adjusted(-2, -2, 2, 2));
                QList<const CanvasElement*> inArea;
                for (qsizetype i = 0; i < resting.size(); ++i) {
                    if (touches(restingRects[i], onCanvas))
                        inArea.push_back(resting[i]);
                }
                overviewLayers_->paint(p, inArea, {}, {}, t, document_->selection());
            }
            p.restore();
        };
        if (!shifts) {
            paintArea(points);
            return;
        }
        for (const QRect& strip : exposed) {
            const QRectF area = QRectF(strip).intersected(points);
            if (!area.isEmpty())
                paintArea(area);
        }
    });
    p.end();
    backdropKey_ = key;
    drawBackdrop(painter, region);
}

// Copies the picture's pixels under `region` (view points) to the painter.
void InfiniteCanvasView::drawBackdrop(QPainter& painter, const QRegion& region) const
{
    const qreal dpr = backdrop_.devicePixelRatio();
    facesWrappedPieces(backdrop_.size(), backdropOrigin_, [&](const QRect& view, const QPoint& at) {
        if (dpr != 1) {
            painter.drawImage(QPointF(view.topLeft()) / dpr, backdrop_, QRectF(QRect(at, view.size())));
            return;
        }
        // At one pixel a point, only the pixels to paint are copied, each
        // rectangle under a clip of its own: a plain rectangle lets the copy
        // be a blit, where the paint event's many-piece clip made it blend
        // line by line on the thread pool.
        painter.save();
        for (const QRect& r : region.intersected(view)) {
            painter.setClipRect(r, Qt::ReplaceClip);
            painter.drawImage(r.topLeft(), backdrop_, r.translated(at - view.topLeft()));
        }
        painter.restore();
    });
}

InfiniteCanvasView::BackdropKey InfiniteCanvasView::backdropKeyFor(const CanvasViewFrame& f, qreal dpr) const
{
    const CanvasCamera camera = f.transform().camera;
    return { backdropGeneration_, overviewLayers_->assets().revision(), camera.position, camera.zoom, f.viewport, dpr };
}

std::optional<QPoint> InfiniteCanvasView::backdropShift(const BackdropKey& from, const BackdropKey& to)
{
    BackdropKey moved = from;
    moved.position = to.position;
    if (!(moved == to))
        return std::nullopt;
    const qreal dpr = to.devicePixelRatio;
    const QSize pixels = (to.viewport * dpr).toSize();
    const QPointF delta = (from.position - to.position) * to.zoom * dpr;
    const QPoint shift = delta.toPoint();
    if (std::abs(delta.x() - shift.x()) >= 1e-6 || std::abs(delta.y() - shift.y()) >= 1e-6
        || std::abs(shift.x()) >= pixels.width() || std::abs(shift.y()) >= pixels.height())
        return std::nullopt;
    // The grid snaps its dots to whole pixels from the camera: the kept
    // part is right only where the dots moved by the same whole pixels.
    CanvasCamera before;
    before.position = from.position;
    before.zoom = from.zoom;
    CanvasCamera now = before;
    now.position = to.position;
    const auto was = GridGeometry::make(before, to.viewport, dpr);
    const auto is = GridGeometry::make(now, to.viewport, dpr);
    const auto wraps = [](std::int64_t a, std::int64_t step) { return ((a % step) + step) % step; };
    if (!was || !is || was->step != is->step || wraps(was->originX + shift.x(), was->step) != is->originX
        || wraps(was->originY + shift.y(), was->step) != is->originY)
        return std::nullopt;
    return shift;
}

QRegion InfiniteCanvasView::backdropExposed(QPoint shift, qreal dpr, QSize size)
{
    // A dot just outside the old picture was not drawn, yet its soft edge
    // reaches a pixel or two in: the band along the seam is drawn again
    // too. On the far side a dot that has just left the picture was drawn,
    // and a fresh picture leaves out its soft edge: a narrow band there
    // too. Along the edges the pan runs parallel to, the kept pixels are
    // what a fresh picture draws.
    constexpr int seam = 3;
    constexpr int edge = 2;
    QRegion exposed(QRect(QPoint(0, 0), size));
    exposed -= QRect(QPointF(QPointF(shift) / dpr).toPoint(), size)
                   .adjusted(shift.x() > 0 ? seam : 0, shift.y() > 0 ? seam : 0, shift.x() < 0 ? -seam : 0,
                       shift.y() < 0 ? -seam : 0);
    if (shift.x() != 0)
        exposed += QRect(shift.x() > 0 ? size.width() - edge : 0, 0, edge, size.height());
    if (shift.y() != 0)
        exposed += QRect(0, shift.y() > 0 ? size.height() - edge : 0, size.width(), edge);
    return exposed;
}

} // namespace quorvel
