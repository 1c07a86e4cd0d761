#pragma once

#include "canvas_engine/canvas_rect.h"

#include <QHash>
#include <QObject>
#include <QUuid>

namespace quorvel {

// The live rectangles, by element id, that the overview's moving layer
// draws during a drag. The engine writes them and announces each frame's
// changes once with notifyChanged().
class CanvasOverviewGeometry final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    QHash<QUuid, CanvasRect> rectangles;

    void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

} // namespace quorvel
