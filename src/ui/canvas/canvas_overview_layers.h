#pragma once

#include "ui/canvas/canvas_overview_assets.h"
#include "document/coordinate_transform.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

class QPainter;

namespace quorvel {

// The canvas's two overview layers: resting elements at their own
// rectangles, which drive thumbnail loading, and below-the-pointer moving
// elements at the engine's live rectangles on top.
class CanvasOverviewLayers final : public QObject {
    Q_OBJECT
public:
    explicit CanvasOverviewLayers(QObject* parent = nullptr);
    ~CanvasOverviewLayers() override;

    // The resting layer's elements, of the board as of `generation` (a
    // count the caller steps whenever its elements may have changed); a
    // changed list or board cancels the running pass and starts a new one.
    // Thumbnails of ids missing from `present` leave the store. The
    // pointers are read during the call only.
    void setStaticElements(const QList<const CanvasElement*>& elements, quint64 generation,
        const QHash<QUuid, CanvasElement>& present);
    // The resting layer's elements after a pan: `ids` are all of them now,
    // `entered` came and `left` went since the last list, of the same
    // board. Running passes go on and one more loads what came; a picture
    // arriving for an element `stillWanted` refuses is kept only where it
    // displaces nothing wanted. False when the layer cannot follow by a step
    // (the full list must be given). The pointers are read during the call
    // only.
    bool stepStaticElements(const QList<QUuid>& ids, const QList<const CanvasElement*>& entered,
        const QList<const CanvasElement*>& left, quint64 generation, const CanvasOverviewAssets::Wanted& stillWanted);
    // The overview is off: its loading stops; thumbnails stay.
    void stop();

    // The resting elements at their own rectangles, then the moving ones
    // at their live rectangles.
    void paint(QPainter& painter, const QList<const CanvasElement*>& restingElements,
        const QList<const CanvasElement*>& activeElements, const QHash<QUuid, QRectF>& activeRectangles,
        const CoordinateTransform& transform, const QSet<QUuid>& selection) const;

    CanvasOverviewAssets& assets() { return assets_; }
    const CanvasOverviewAssets& assets() const { return assets_; }

Q_SIGNALS:
    void changed();

private:
    CanvasOverviewAssets assets_;
    QList<QUuid> staticIDs_;
    std::optional<quint64> generation_;
    std::shared_ptr<CancelFlag> pass_;
};

} // namespace quorvel
