/*
 * Builds the floating tool bar from one table of button specs, draws its glyphs and panel, and
 * computes where it and the zoom panel sit. The constructor walks the table and makes a button for
 * each entry, whose presses and clicks leave as the signals pressed and released. The tool state
 * comes in through setToolState() and affects only the highlight painted behind the buttons. The
 * panel background is drawn once into an image and then copied from a small cache shared by all
 * callers.
 */
#include "ui/canvas/canvas_toolbar.h"
#include "ui/canvas/floating_panel_layout.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/ui_interaction_trace.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace quorvel {

namespace {

constexpr QSizeF kGlyphSize(18, 18);

// The entries must stand in the order of the ToolbarButton values, because spec() uses the value
// as the index. The same order places the buttons from left to right.
const std::array<ToolbarButtonSpec, 10> kSpecs { {
    { ToolbarButton::Select, QStringLiteral("Select"), QStringLiteral("Select items or box-select"), QStringLiteral("V"), true },
    { ToolbarButton::Pan, QStringLiteral("Pan"), QStringLiteral("Move around the canvas"), QStringLiteral("H"), true },
    { ToolbarButton::Annotate, QStringLiteral("Annotate"), QStringLiteral("Add an annotation to an element (A)"), QString(), true },
    { ToolbarButton::Search, QStringLiteral("Find References"), QStringLiteral("Find references (Ctrl+F)"), QString(), false },
    { ToolbarButton::Note, QStringLiteral("Note"), QStringLiteral("Add a note"), QStringLiteral("N"), false },
    { ToolbarButton::Color, QStringLiteral("Color"), QStringLiteral("Add a color palette"), QStringLiteral("C"), false },
    { ToolbarButton::Font, QStringLiteral("Add font"), QStringLiteral("Add a font file or Google Fonts link"), QStringLiteral("F"), false },
    { ToolbarButton::Image, QStringLiteral("Image"), QStringLiteral("Add an image or GIF"), QStringLiteral("I"), false },
    { ToolbarButton::Video, QStringLiteral("Video"), QStringLiteral("Add a video file"), QStringLiteral("Shift+V"), false },
    { ToolbarButton::Link, QStringLiteral("Link"), QStringLiteral("Add a web page or YouTube link"), QStringLiteral("L"), false },
} };

// The "UIAction" names of the buttons that act on the press.
QString actionName(ToolbarButton button)
{
    switch (button) {
    case ToolbarButton::Search: return QStringLiteral("ToolbarSearch");
    case ToolbarButton::Link: return QStringLiteral("LinkPopover");
    default: return CanvasToolbar::spec(button).title;
    }
}

void paintGlyph(QPainter& p, ToolbarButton b, const QRectF& r, const QColor& colour)
{
    const QPointF c = r.center();
    QPen pen(colour, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (b) {
    case ToolbarButton::Select: {
        QPainterPath arrow;
        arrow.moveTo(c + QPointF(-5, -7));
        arrow.lineTo(c + QPointF(5, 2));
        arrow.lineTo(c + QPointF(0, 2.5));
        arrow.lineTo(c + QPointF(-2.5, 7));
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    case ToolbarButton::Pan:
        p.drawLine(c + QPointF(-7, 0), c + QPointF(7, 0));
        p.drawLine(c + QPointF(0, -7), c + QPointF(0, 7));
        for (const QPointF& d : { QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1) }) {
            const QPointF tip = c + d * 7;
            // Swapping the components gives a direction across the arrow. For d = (1, 0) the tip
            // is at (7, 0) and the two barbs end at (4.5, 2.5) and (4.5, -2.5).
            const QPointF n(d.y(), d.x());
            p.drawLine(tip, tip - d * 2.5 + n * 2.5);
            p.drawLine(tip, tip - d * 2.5 - n * 2.5);
        }
        break;
    case ToolbarButton::Annotate: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(c + QPointF(-7, -6), QSizeF(14, 10)), 3, 3);
        p.drawPath(bubble);
        p.drawLine(c + QPointF(-3, 4), c + QPointF(-5, 7.5));
        break;
    }
    case ToolbarButton::Search:
        p.drawEllipse(c + QPointF(-1.5, -1.5), 5, 5);
        p.drawLine(c + QPointF(2.2, 2.2), c + QPointF(6.5, 6.5));
        break;
    case ToolbarButton::Note:
        p.drawRoundedRect(QRectF(c + QPointF(-6, -7), QSizeF(12, 14)), 2, 2);
        p.drawLine(c + QPointF(-3, -3), c + QPointF(3, -3));
        p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
        p.drawLine(c + QPointF(-3, 3), c + QPointF(1, 3));
        break;
    case ToolbarButton::Color:
        p.drawEllipse(c, 7, 7);
        // Set only after the large circle, so that one stays an outline while the three dots are
        // filled.
        p.setBrush(colour);
        p.drawEllipse(c + QPointF(-3, -2), 1.3, 1.3);
        p.drawEllipse(c + QPointF(1, -4), 1.3, 1.3);
        p.drawEllipse(c + QPointF(3.5, 0), 1.3, 1.3);
        break;
    case ToolbarButton::Font: {
        QFont f;
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("Aa"));
        break;
    }
    case ToolbarButton::Image:
        p.drawRoundedRect(QRectF(c + QPointF(-7, -6), QSizeF(14, 12)), 2, 2);
        p.drawPolyline(QPolygonF({ c + QPointF(-6, 4), c + QPointF(-2, 0), c + QPointF(1, 3), c + QPointF(3, 1),
            c + QPointF(6, 4) }));
        p.drawEllipse(c + QPointF(3, -2.5), 1.2, 1.2);
        break;
    case ToolbarButton::Video:
        p.drawRoundedRect(QRectF(c + QPointF(-8, -5), QSizeF(11, 10)), 2, 2);
        p.drawPolygon(QPolygonF({ c + QPointF(4, -1), c + QPointF(8, -4), c + QPointF(8, 4), c + QPointF(4, 1) }));
        break;
    case ToolbarButton::Link:
        // The rotation must not outlast this glyph. The two capsules span -7 to 1 and -1 to 7
        // along the turned axis, so they overlap in the middle like chain links.
        p.save();
        p.translate(c);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-7, -2.8, 8, 5.6), 2.8, 2.8);
        p.drawRoundedRect(QRectF(-1, -2.8, 8, 5.6), 2.8, 2.8);
        p.restore();
        break;
    }
}

} // namespace

CanvasPanelDivider::CanvasPanelDivider(int height, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(1, height);
}

void CanvasPanelDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QuorvelStyle::panelForeground.withAlpha(0.2).toColor());
}

namespace {

void paintFloatingPanelLive(QPainter& painter, const QRectF& shape, double cornerRadius)
{
    // Two soft shadows: black 0.18 (0.8 blur, 1 down), black 0.12 (2.5 blur,
    // 2 down).
    struct Shadow {
        double alpha, blur, dy;
    };
    // The wider, fainter shadow is painted first and the tighter one over it.
    for (const Shadow s : { Shadow { 0.12, 2.5, 2 }, Shadow { 0.18, 0.8, 1 } }) {
        // The blur is imitated by stacked translucent shapes, about one per half unit. A blur of
        // 2.5 gives 5 shapes grown by 2.5 down to 0.5, each with alpha 0.12 / 6 = 0.02; they
        // overlap most near the panel, so the shadow fades outwards.
        const int steps = std::max(1, int(std::ceil(s.blur * 2)));
        for (int i = steps; i >= 1; --i) {
            const double grow = s.blur * i / steps;
            QPainterPath path;
            // The radius grows with the shape, which keeps the rounded corners concentric.
            path.addRoundedRect(shape.translated(0, s.dy).adjusted(-grow, -grow, grow, grow), cornerRadius + grow,
                cornerRadius + grow);
            painter.fillPath(path, QColor::fromRgbF(0, 0, 0, float(s.alpha / (steps + 1))));
        }
    }
    QuorvelStyle::paintPanelBackground(painter, shape, cornerRadius);
}

} // namespace

void paintFloatingPanel(QPainter& painter, const QRectF& shape, double cornerRadius)
{
    // The panels float over the canvas and are painted again with every
    // canvas frame under them: their shadow, gradients and grain are drawn
    // once per shape and copied after that.
    struct Drawn {
        QRectF shape;
        double cornerRadius = 0;
        qreal dpr = 1;
        QImage image;
    };
    // The list lives as long as the process and has no lock, so painting has to stay on one
    // thread.
    static QList<Drawn> drawn;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The extra room must hold the whole shadow: the larger one reaches 2.5 to each side and 2.5 +
    // 2 = 4.5 downwards. Aligning to whole coordinates keeps the image's origin and size integral.
    const QRectF area = shape.adjusted(-6, -6, 6, 8).toAlignedRect();
    for (const Drawn& d : std::as_const(drawn)) {
        // The key includes the shape's position in the painter's coordinates, so a resized panel
        // or a change of screen scale gets its own image.
        if (d.shape == shape && d.cornerRadius == cornerRadius && d.dpr == dpr) {
            painter.drawImage(area.topLeft(), d.image);
            return;
        }
    }
    // The image is allocated in device pixels: an area 100 wide at ratio 2 needs 200. Setting the
    // ratio below makes it draw at 100 again.
    QImage image((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Shifts the area's corner to the image's origin, so the live painting can use the shape's own
    // coordinates.
    p.translate(-area.topLeft());
    paintFloatingPanelLive(p, shape, cornerRadius);
    p.end();
    // At most eight images are kept. The one added first goes first, since a hit does not move an
    // entry.
    if (drawn.size() >= 8)
        drawn.removeFirst();
    drawn.append(Drawn { shape, cornerRadius, dpr, image });
    painter.drawImage(area.topLeft(), image);
}

const ToolbarButtonSpec& CanvasToolbar::spec(ToolbarButton button)
{
    return kSpecs[static_cast<std::size_t>(button)];
}

CanvasToolbarLayout CanvasToolbarLayout::make(QSizeF viewport, QSizeF toolbarPanel, QSizeF zoomPanel)
{
    CanvasToolbarLayout l;
    const double bottom = viewport.height() - edgeInset;
    // One row from the wide width on, as long as the two panels fit in it
    // side by side; a row they do not fit would put one over the other.
    const bool fits = toolbarPanel.width() + stackGap + zoomPanel.width() + 2 * edgeInset <= viewport.width();
    // Panels 440 and 180 wide need 440 + 10 + 180 + 44 = 674, so they share a row at 700. With a
    // tool bar 500 wide the sum is 734, and the panels stay stacked until the viewport is that
    // wide.
    if (viewport.width() >= wideLayoutWidth && fits) {
        l.toolbar = QRectF(QPointF(edgeInset, bottom - toolbarPanel.height()), toolbarPanel);
        l.zoomControls = QRectF(QPointF(viewport.width() - edgeInset - zoomPanel.width(), bottom - zoomPanel.height()),
            zoomPanel);
    } else {
        // The zoom panel is placed first because the tool bar is measured up from its top. In a
        // viewport 600 high with both panels 40 high, the zoom panel starts at 538 and the tool
        // bar at 488.
        l.zoomControls = QRectF(QPointF(edgeInset, bottom - zoomPanel.height()), zoomPanel);
        l.toolbar = QRectF(QPointF(edgeInset, l.zoomControls.top() - stackGap - toolbarPanel.height()), toolbarPanel);
    }
    return l;
}

CanvasToolbar::CanvasToolbar(QWidget* parent)
    : QWidget(parent)
    , panel_(new QWidget(this))
{
    // Lets the canvas show through the margin around the panel, where the shadow is drawn.
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Tools"));
    auto* row = floatingPanelRow(this, panel_, kShadowMargin, kPadding, kSpacing);
    for (const ToolbarButtonSpec& s : kSpecs) {
        // The divider goes in just before Note, separating the tools and search from the buttons
        // that add elements.
        if (s.button == ToolbarButton::Note)
            row->addWidget(new CanvasPanelDivider(kDividerHeight, panel_), 0, Qt::AlignVCenter);
        row->addWidget(makeButton(s.button), 0, Qt::AlignVCenter);
    }
}

QuorvelButton* CanvasToolbar::makeButton(ToolbarButton which)
{
    const ToolbarButtonSpec& s = spec(which);
    QuorvelButton* button = nullptr;
    if (s.actsOnRelease) {
        // An ordinary button: the press reaches the canvas's tool switch at
        // once, the click on release is the button's own action.
        button = new QuorvelButton(panel_);
        connect(button, &QAbstractButton::pressed, this, [this, which] { Q_EMIT pressed(which); });
        // The released signal follows the click, not the raw release, so a press that is let go
        // outside the button sends pressed alone.
        connect(button, &QAbstractButton::clicked, this, [this, which] { Q_EMIT released(which); });
    } else {
        auto* immediate = new ImmediateButton(PointerActivationPhase::MouseDown, panel_);
        immediate->setAction([this, which] {
            // The trace is recorded before the signal, ahead of whatever work the receivers do.
            UIInteractionTrace::action(actionName(which));
            Q_EMIT pressed(which);
        });
        button = immediate;
    }
    // Using the tool bar with the mouse leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyle(kFloatingPanelIconStyle);
    button->setLabelPainter(
        [which](QPainter& painter, const QRectF& rect, const QColor& colour) { paintGlyph(painter, which, rect, colour); },
        kGlyphSize);
    button->setAccessibleName(s.title);
    quorvelHelp(button, s.help, s.shortcut.isEmpty() ? std::nullopt : std::optional<QString>(s.shortcut));
    buttons_.insert(which, button);
    return button;
}

void CanvasToolbar::setToolState(CanvasTool tool, bool annotationPlacing)
{
    // An unchanged state costs no repaint, so the caller may pass it repeatedly.
    if (tool == tool_ && annotationPlacing == annotationPlacing_)
        return;
    tool_ = tool;
    annotationPlacing_ = annotationPlacing;
    update();
}

bool CanvasToolbar::highlighted(ToolbarButton button) const
{
    switch (button) {
    // While an annotation is being placed, the highlight moves from Select to Annotate although
    // the tool itself is still Select.
    case ToolbarButton::Select: return tool_ == CanvasTool::Select && !annotationPlacing_;
    case ToolbarButton::Pan: return tool_ == CanvasTool::Pan;
    case ToolbarButton::Annotate: return annotationPlacing_;
    default: return false;
    }
}

QRectF CanvasToolbar::buttonRect(ToolbarButton which, const QWidget* widget) const
{
    const QuorvelButton* b = button(which);
    if (!b)
        return {};
    // Qt's mapTo() expects `widget` to be an ancestor of the button. A button that was never made
    // gives an empty rectangle instead.
    return QRectF(b->mapTo(widget, QPoint(0, 0)), QSizeF(b->size()));
}

void CanvasToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tool bar paints the panel itself, not the panel widget, so the shadow can spill into the
    // margin. Child widgets paint after their parent, which keeps the buttons on top.
    paintFloatingPanel(painter, QRectF(panel_->geometry()), kCornerRadius);
    // The current tool's highlight sits behind its button.
    for (ToolbarButton b : { ToolbarButton::Select, ToolbarButton::Pan, ToolbarButton::Annotate }) {
        if (!highlighted(b))
            continue;
        QPainterPath path;
        path.addRoundedRect(buttonRect(b, this), kHighlightRadius, kHighlightRadius);
        painter.fillPath(path, QuorvelStyle::panelSelection.toColor());
    }
}

} // namespace quorvel
