// The canvas's side of the video-site link tiles: what it tells them each
// frame and the presses and help it hands them.
#include "ui/canvas/infinite_canvas_view.h"

#include "ui/canvas/canvas_youtube_tiles.h"
#include "canvas_engine/canvas_interaction.h"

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

bool InfiniteCanvasView::pressOnVideoSiteTile(QPointF p)
{
    for (auto it = cardIDs_.crbegin(); it != cardIDs_.crend(); ++it) {
        const auto v = cardViewRect(*it);
        if (!v || !v->contains(p))
            continue;
        const auto element = interaction_->elements().constFind(*it);
        // The topmost card under the pointer takes the press; a rotated tile's
        // buttons are not where they are drawn, so it takes none.
        if (element == interaction_->elements().constEnd() || element->rotation != 0)
            return false;
        return videoSiteTiles_->press(*it, *v, p);
    }
    return false;
}

QString InfiniteCanvasView::videoSiteHelpAt(QPointF p) const
{
    for (auto it = cardIDs_.crbegin(); it != cardIDs_.crend(); ++it) {
        const auto v = cardViewRect(*it);
        if (v && v->contains(p))
            return videoSiteTiles_->helpAt(*it, *v, p);
    }
    return {};
}

} // namespace quorvel
