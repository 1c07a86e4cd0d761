// The canvas's side of the video-site link tiles: what it tells them each
// frame and the presses and help it hands them.
#include "ui/canvas/infinite_canvas_view.h"

#include "ui/canvas/canvas_youtube_tiles.h"
#include "canvas_engine/canvas_interaction.h"

#include <QTransform>

namespace quorvel {

void InfiniteCanvasView::syncVideoSiteTiles()
{
    const QList<QUuid> ids = videoSiteTiles_->tileIDs();
    if (ids.isEmpty())
        return;
    const CanvasViewFrame f = frame();
    const CoordinateTransform t = f.transform();
    const QRectF visible = f.visibleRect();
    const auto& elements = interaction_->elements();
    QList<CanvasYouTubeTiles::Shown> shown;
    for (const QUuid& id : ids) {
        const auto element = elements.constFind(id);
        const auto r = liveCanvasRect(id);
        if (element == elements.constEnd() || !r || !isVisible())
            continue;
        CanvasElement live = *element;
        live.size = r->size();
        // A rotated element shows its player unrotated over its centre.
        shown.append({ live, t.viewRect(*r), r->intersects(visible) });
    }
    videoSiteTiles_->sync(shown, f.camera.zoom,
        QRectF(0, topBandHeight, width(), std::max(0.0, height() - topBandHeight)));
}

namespace {

// The point in the frame of a card drawn rotated about its centre.
QPointF videoSiteUnrotated(QPointF p, const QRectF& card, double rotation)
{
    if (rotation == 0)
        return p;
    QTransform back;
    back.translate(card.center().x(), card.center().y());
    back.rotate(-rotation);
    back.translate(-card.center().x(), -card.center().y());
    return back.map(p);
}

} // namespace

std::optional<InfiniteCanvasView::VideoSiteHit> InfiniteCanvasView::videoSiteHitAt(QPointF p) const
{
    const auto& elements = interaction_->elements();
    for (auto it = cardIDs_.crbegin(); it != cardIDs_.crend(); ++it) {
        const auto v = cardViewRect(*it);
        const auto element = elements.constFind(*it);
        if (!v || element == elements.constEnd())
            continue;
        const QPointF local = videoSiteUnrotated(p, *v, element->rotation);
        // The topmost card under the pointer takes the press.
        if (v->contains(local))
            return VideoSiteHit { *it, *v, local };
    }
    return std::nullopt;
}

bool InfiniteCanvasView::pressOnVideoSiteTile(QPointF p)
{
    const std::optional<VideoSiteHit> hit = videoSiteHitAt(p);
    return hit && videoSiteTiles_->press(hit->id, hit->rect, hit->local);
}

QString InfiniteCanvasView::videoSiteHelpAt(QPointF p) const
{
    const std::optional<VideoSiteHit> hit = videoSiteHitAt(p);
    return hit ? videoSiteTiles_->helpAt(hit->id, hit->rect, hit->local) : QString();
}

} // namespace quorvel
