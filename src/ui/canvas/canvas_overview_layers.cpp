/*
 * Decides when thumbnail loading starts, continues or is cancelled, and paints the resting and
 * moving elements from one shared picture store. A full list starts a pass with its own cancel
 * flag, later steps join that pass, and stop() ends it. A step is therefore accepted only after a
 * full list of the same generation.
 */
#include "ui/canvas/canvas_overview_layers.h"

#include "ui/canvas/canvas_overview_drawing.h"

namespace quorvel {

CanvasOverviewLayers::CanvasOverviewLayers(QObject* parent) : QObject(parent)
{
    connect(&assets_, &CanvasOverviewAssets::revisionChanged, this, &CanvasOverviewLayers::changed);
}

CanvasOverviewLayers::~CanvasOverviewLayers() { stop(); }

void CanvasOverviewLayers::setStaticElements(const QList<const CanvasElement*>& elements, quint64 generation,
    const QHash<QUuid, CanvasElement>& present)
{
    // Only a changed board can take pictures' elements away.
    if (generation_ != generation)
        assets_.prune([&present](const QUuid& id) { return present.contains(id); });
    // The ids are kept in place of the pointers, which are valid only during this call.
    QList<QUuid> ids;
    ids.reserve(elements.size());
    for (const CanvasElement* element : elements)
        ids.push_back(element->id);
    // The same ids in another order count as a change. After stop() there is no pass, so even an
    // identical list loads again.
    if (pass_ && generation_ == generation && ids == staticIDs_)
        return;
    stop();
    staticIDs_ = std::move(ids);
    generation_ = generation;
    pass_ = CancelFlag::make();
    assets_.load(elements, pass_);
}

bool CanvasOverviewLayers::stepStaticElements(const QList<QUuid>& ids, const QList<const CanvasElement*>& entered,
    const QList<const CanvasElement*>& left, quint64 generation, const CanvasOverviewAssets::Wanted& stillWanted)
{
    if (!pass_ || generation_ != generation)
        return false;
    if (!assets_.loadStep(entered, left, pass_, stillWanted))
        return false;
    // Recorded only once the step is accepted, so a later full list with these ids is recognised
    // as unchanged.
    staticIDs_ = ids;
    return true;
}

void CanvasOverviewLayers::stop()
{
    // The loader was handed this same flag, so dropping our pointer alone would not tell it to
    // stop.
    if (pass_)
        pass_->cancel();
    pass_.reset();
    staticIDs_.clear();
}

void CanvasOverviewLayers::paint(QPainter& painter, const QList<const CanvasElement*>& restingElements,
    const QList<const CanvasElement*>& activeElements, const QHash<QUuid, QRectF>& activeRectangles,
    const CoordinateTransform& transform, const QSet<QUuid>& selection) const
{
    CanvasOverviewDrawing::draw(painter, restingElements, {}, transform, selection, assets_.images());
    CanvasOverviewDrawing::draw(painter, activeElements, activeRectangles, transform, selection, assets_.images());
}

} // namespace quorvel
