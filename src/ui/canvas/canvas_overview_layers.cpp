#include "ui/canvas/canvas_overview_layers.h"

#include "ui/canvas/canvas_overview_drawing.h"

#include <QFutureWatcher>

namespace quorvel {

CanvasOverviewLayers::CanvasOverviewLayers(QObject* parent) : QObject(parent)
{
    connect(&assets_, &CanvasOverviewAssets::revisionChanged, this, &CanvasOverviewLayers::changed);
}

CanvasOverviewLayers::~CanvasOverviewLayers() { stop(); }

void CanvasOverviewLayers::setStaticElements(const QList<const CanvasElement*>& elements,
    const QHash<QUuid, CanvasElement>& present)
{
    assets_.prune([&present](const QUuid& id) { return present.contains(id); });
    QList<QUuid> ids;
    ids.reserve(elements.size());
    for (const CanvasElement* element : elements)
        ids.push_back(element->id);
    if (pass_ && present.isSharedWith(staticPresent_) && ids == staticIDs_)
        return;
    // A pan changes the list only at the screen's edges: restarting the
    // passes on every step would throw away the batches in flight and, while
    // the camera keeps moving, never finish one.
    const QList<CanvasOverviewAssets::LoadItem> pending = assets_.pendingItems(elements);
    QList<CanvasOverviewAssets::LoadItem> fresh;
    bool sourceChanged = false;
    for (const CanvasOverviewAssets::LoadItem& item : pending) {
        const auto queued = queued_.constFind(item.id);
        if (queued == queued_.constEnd())
            fresh.push_back(item);
        else if (*queued != item.source)
            sourceChanged = true;
    }
    if (!pass_ || sourceChanged) {
        stop();
        pass_ = CancelFlag::make();
        fresh = pending;
    }
    staticIDs_ = std::move(ids);
    staticPresent_ = present;
    if (fresh.isEmpty())
        return;
    QList<QUuid> loading;
    loading.reserve(fresh.size());
    for (const CanvasOverviewAssets::LoadItem& item : std::as_const(fresh)) {
        queued_.insert(item.id, item.source);
        loading.push_back(item.id);
    }
    const std::shared_ptr<CancelFlag> pass = pass_;
    // Passes settle on this thread, so a plain watcher hears the end.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, pass, loading] {
        watcher->deleteLater();
        if (pass != pass_)
            return;
        for (const QUuid& id : loading)
            queued_.remove(id);
    });
    watcher->setFuture(assets_.loadItems(fresh, pass).done);
}

void CanvasOverviewLayers::stop()
{
    if (pass_)
        pass_->cancel();
    pass_.reset();
    staticIDs_.clear();
    staticPresent_.clear();
    queued_.clear();
}

void CanvasOverviewLayers::paint(QPainter& painter, const QList<const CanvasElement*>& restingElements,
    const QList<const CanvasElement*>& activeElements, const QHash<QUuid, QRectF>& activeRectangles,
    const CoordinateTransform& transform, const QSet<QUuid>& selection) const
{
    CanvasOverviewDrawing::draw(painter, restingElements, {}, transform, selection, assets_.images());
    CanvasOverviewDrawing::draw(painter, activeElements, activeRectangles, transform, selection, assets_.images());
}

} // namespace quorvel
