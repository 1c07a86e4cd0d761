#pragma once

#include "canvas/view/canvas_tool_selection.h"

#include <QList>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace quorvel {

// The floating tool bar's buttons and the zoom buttons beside it.
enum class ToolbarButton {
    Select, Pan, Annotate, Search, Note, Color, Font, Image, Video, Link,
    ZoomOut, ActualSize, ZoomIn, FitAll, FitSelection,
};

struct ToolbarButtonSpec {
    ToolbarButton button;
    QString help;
    QString shortcut;
    // Select and pan act on release (their press switches the tool at
    // once); every other button acts on the press.
    bool actsOnRelease;
};

// Where the tool bar and the zoom controls sit: side by side along the
// bottom from 700 points of width, stacked at the bottom-left below that.
struct CanvasToolbarLayout {
    QRectF toolbar;
    QRectF zoomControls;
    QList<std::pair<ToolbarButton, QRectF>> buttons;
    QList<QRectF> dividers;

    static constexpr double wideLayoutWidth = 700;
    static constexpr double edgeInset = 22;

    static CanvasToolbarLayout make(QSizeF viewport);
    std::optional<ToolbarButton> buttonAt(QPointF point) const;
    bool contains(QPointF point) const { return toolbar.contains(point) || zoomControls.contains(point); }
    std::optional<QRectF> rectOf(ToolbarButton button) const;

    static const ToolbarButtonSpec& spec(ToolbarButton button);
};

struct CanvasToolbarState {
    CanvasTool tool = CanvasTool::Select;
    bool annotationPlacing = false;
    double zoom = 1;
    bool hasSelection = false;
    std::optional<ToolbarButton> hovered;
};

class CanvasToolbarPainter {
public:
    static void paint(QPainter& painter, const CanvasToolbarLayout& layout, const CanvasToolbarState& state);
};

} // namespace quorvel
