#pragma once

#include "canvas_engine/canvas_rect.h"

#include <QObject>

namespace quorvel {

// The live rectangle of one element on the canvas. Drag motion reaches the
// cards through these nodes, so only cards whose rectangle changed are
// redrawn and the element list is not re-published every frame. Every
// assignment notifies, also of an equal value; the engine avoids those.
class CanvasGeometryNode final : public QObject {
    Q_OBJECT

public:
    explicit CanvasGeometryNode(const CanvasRect& rect, QObject* parent = nullptr)
        : QObject(parent), rect_(rect) {}

    const CanvasRect& rect() const { return rect_; }
    void setRect(const CanvasRect& rect)
    {
        rect_ = rect;
        Q_EMIT rectChanged();
    }

Q_SIGNALS:
    void rectChanged();

private:
    CanvasRect rect_;
};

} // namespace quorvel
