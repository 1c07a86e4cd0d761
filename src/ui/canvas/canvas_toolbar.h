#pragma once

#include "ui/canvas/canvas_tool_selection.h"

#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace quorvel {

class QuorvelButton;

// The floating tool bar's buttons, in the order they stand.
enum class ToolbarButton { Select, Pan, Annotate, Search, Note, Color, Font, Image, Video, Link };

struct ToolbarButtonSpec {
    ToolbarButton button;
    QString title;    // accessible name, and the "UIAction" name of the add buttons
    QString help;     // tooltip text
    QString shortcut; // tooltip key caps (none when empty)
    // Select, pan and annotate act on release (the select and pan presses
    // switch the tool at once); every other button acts on the raw press.
    bool actsOnRelease;
};

// Where the tool bar and the zoom panel sit: side by side along the bottom
// from 700 points of width, stacked at the bottom-left below that. Sizes are
// the panels' own (without their shadow margins).
struct CanvasToolbarLayout {
    QRectF toolbar;
    QRectF zoomControls;

    static constexpr double wideLayoutWidth = 700;
    static constexpr double edgeInset = 22;
    static constexpr double stackGap = 10;

    // From `wideLayoutWidth` on (when both fit) the tool bar sits at the
    // bottom-left and the zoom controls at the bottom-right; narrower, the
    // tool bar stands above the zoom controls at the bottom-left.
    static CanvasToolbarLayout make(QSizeF viewport, QSizeF toolbarPanel, QSizeF zoomPanel);
    bool contains(QPointF point) const { return toolbar.contains(point) || zoomControls.contains(point); }
};

// The floating tool bar: select and pan tools, annotate, find references,
// then the buttons that add a note, a palette, a font, an image, a video or a
// link. A row of the shared buttons with the shared tooltips on the dark
// panel; the canvas gives it the tool state and acts on its signals.
class CanvasToolbar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kShadowMargin = 5;
    static constexpr int kPadding = 8;
    static constexpr int kSpacing = 7;
    static constexpr double kCornerRadius = 15;
    static constexpr double kHighlightRadius = 7;
    static constexpr int kDividerHeight = 22;

    explicit CanvasToolbar(QWidget* parent = nullptr);

    static const ToolbarButtonSpec& spec(ToolbarButton button);

    void setToolState(CanvasTool tool, bool annotationPlacing);
    bool highlighted(ToolbarButton button) const;

    // The panel inside the margin its shadow draws into: the area the canvas
    // registers as its tool bar control.
    QWidget* panel() const { return panel_; }
    QuorvelButton* button(ToolbarButton button) const { return buttons_.value(button); }
    // A button's rectangle in `widget`'s coordinates.
    QRectF buttonRect(ToolbarButton button, const QWidget* widget) const;

Q_SIGNALS:
    void pressed(quorvel::ToolbarButton button);
    void released(quorvel::ToolbarButton button);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuorvelButton* makeButton(ToolbarButton button);

    QWidget* panel_;
    QHash<ToolbarButton, QuorvelButton*> buttons_;
    CanvasTool tool_ = CanvasTool::Select;
    bool annotationPlacing_ = false;
};

// The thin upright rule between groups of a floating panel's buttons.
class CanvasPanelDivider : public QWidget {
public:
    CanvasPanelDivider(int height, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The two soft shadows and the dark background of a floating panel.
void paintFloatingPanel(QPainter& painter, const QRectF& shape, double cornerRadius);

} // namespace quorvel
