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

    // The resting layer's elements; a changed list loads the pictures it
    // lacks that no running pass is loading yet, and cancels the running
    // passes only when one of them loads a picture from a source the list no
    // longer has. Thumbnails of ids missing from `present` leave the store.
    // The elements point into `present`.
    void setStaticElements(const QList<const CanvasElement*>& elements, const QHash<QUuid, CanvasElement>& present);
    // The overview is off: its loading stops; thumbnails stay.
    void stop();

    // The resting elements at their own rectangles, then the moving ones
    // at their live rectangles.
    void paint(QPainter& painter, const QList<const CanvasElement*>& restingElements,
        const QList<const CanvasElement*>& activeElements, const QHash<QUuid, QRectF>& activeRectangles,
        const CoordinateTransform& transform, const QSet<QUuid>& selection) const;

    CanvasOverviewAssets& assets() { return assets_; }

Q_SIGNALS:
    void changed();

private:
    CanvasOverviewAssets assets_;
    // The last list, as ids and the table they were read from: the same ids
    // from the same (shared, so unchanged) table are the same list.
    QList<QUuid> staticIDs_;
    QHash<QUuid, CanvasElement> staticPresent_;
    std::shared_ptr<CancelFlag> pass_;
    // What the running passes under `pass_` will store, by id.
    QHash<QUuid, CanvasOverviewAssets::Source> queued_;
};

} // namespace quorvel
