#include "ui/canvas/canvas_overview_layers.h"

#include "ui/canvas/canvas_overview_drawing.h"

namespace quorvel {

CanvasOverviewLayers::CanvasOverviewLayers(QObject* parent) : QObject(parent)
{
    connect(&assets_, &CanvasOverviewAssets::revisionChanged, this, &CanvasOverviewLayers::changed);
}

CanvasOverviewLayers::~CanvasOverviewLayers() { stop(); }

void CanvasOverviewLayers::setStaticElements(const QList<CanvasElement>& elements,
    const QHash<QUuid, CanvasElement>& present)
{
    assets_.prune([&present](const QUuid& id) { return present.contains(id); });
    if (pass_ && elements == staticElements_)
        return;
    stop();
    staticElements_ = elements;
    pass_ = CancelFlag::make();
    assets_.load(staticElements_, pass_);
}

void CanvasOverviewLayers::stop()
{
    if (pass_)
        pass_->cancel();
    pass_.reset();
    staticElements_.clear();
}

void CanvasOverviewLayers::paint(QPainter& painter, const QList<const CanvasElement*>& restingElements,
    const QList<const CanvasElement*>& activeElements, const QHash<QUuid, QRectF>& activeRectangles,
    const CoordinateTransform& transform, const QSet<QUuid>& selection) const
{
    CanvasOverviewDrawing::draw(painter, restingElements, {}, transform, selection, assets_.images());
    CanvasOverviewDrawing::draw(painter, activeElements, activeRectangles, transform, selection, assets_.images());
}

} // namespace quorvel
