/*
 * Computes where the canvas toolbar and the zoom controls sit in a viewport, answers which button
 * lies under a point, and paints the toolbar panel. A layout is made from the viewport size alone
 * and holds plain rectangles, so it has to be made again when the viewport changes. Painting and
 * hit testing read the same rectangles, which keeps what is drawn and what can be clicked in step.
 * The current tool, hover, zoom and selection come in separately as state and affect only the
 * painting.
 */
#include "canvas/view/canvas_toolbar.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kButton = 30;
constexpr double kSpacing = 7;
constexpr double kPadding = 8;
constexpr double kDividerHeight = 22;
constexpr double kPanelRadius = 15;
constexpr double kZoomLabelWidth = 52;

const QColor kPanel(38, 40, 46, 242);
const QColor kForeground(236, 236, 240);
const QColor kSelectionFill(255, 255, 255, 46);

// Looked up by the enum's numeric value, so the entries must stay in the order of ToolbarButton; a
// button inserted in one place only would shift the texts of those after it.
const std::array<ToolbarButtonSpec, 15> kSpecs { {
    { ToolbarButton::Select, QStringLiteral("Select items or box-select"), QStringLiteral("V"), true },
    { ToolbarButton::Pan, QStringLiteral("Move around the canvas"), QStringLiteral("H"), true },
    { ToolbarButton::Annotate, QStringLiteral("Add an annotation to an element (A)"), QString(), true },
    { ToolbarButton::Search, QStringLiteral("Find references (Ctrl+F)"), QString(), false },
    { ToolbarButton::Note, QStringLiteral("Add a note"), QStringLiteral("N"), false },
    { ToolbarButton::Color, QStringLiteral("Add a color palette"), QStringLiteral("C"), false },
    { ToolbarButton::Font, QStringLiteral("Add a font file or Google Fonts link"), QStringLiteral("F"), false },
    { ToolbarButton::Image, QStringLiteral("Add an image or GIF"), QStringLiteral("I"), false },
    { ToolbarButton::Video, QStringLiteral("Add a video file"), QStringLiteral("Shift+V"), false },
    { ToolbarButton::Link, QStringLiteral("Add a web page or YouTube link"), QStringLiteral("L"), false },
    { ToolbarButton::ZoomOut, QStringLiteral("Zoom out"), QStringLiteral("Ctrl+-"), false },
    { ToolbarButton::ActualSize, QStringLiteral("Actual size"), QStringLiteral("Ctrl+0"), false },
    { ToolbarButton::ZoomIn, QStringLiteral("Zoom in"), QStringLiteral("Ctrl+="), false },
    { ToolbarButton::FitAll, QStringLiteral("Fit all"), QString(), false },
    { ToolbarButton::FitSelection, QStringLiteral("Fit selection"), QString(), false },
} };

// Lays out a row of buttons from `origin`; dividers come before the
// buttons named in `dividerBefore`.
QRectF rowOf(QPointF origin, const QList<ToolbarButton>& buttons, const QList<ToolbarButton>& dividerBefore,
    QList<std::pair<ToolbarButton, QRectF>>& out, QList<QRectF>& dividers)
{
    // x is the left edge of the next item. The row starts one padding in from the panel's edge and
    // ends with another.
    double x = origin.x() + kPadding;
    const double y = origin.y() + kPadding;
    bool first = true;
    for (ToolbarButton b : buttons) {
        if (!first)
            x += kSpacing;
        // A divider sits between two gaps: 7 of spacing, the 1 wide line, then 7 more before the
        // button. Its 22 height is centred on the 30 high button, 4 down from the top.
        if (dividerBefore.contains(b)) {
            dividers << QRectF(x, y + (kButton - kDividerHeight) / 2, 1, kDividerHeight);
            x += 1 + kSpacing;
        }
        // The zoom label is wider than the icons so that a percentage fits.
        const double w = b == ToolbarButton::ActualSize ? kZoomLabelWidth : kButton;
        out << std::pair { b, QRectF(x, y, w, kButton) };
        x += w;
        first = false;
    }
    // The panel is as wide as its contents and always 46 high, 30 plus 8 above and below. The ten
    // tools with one divider come to 387: 300 of buttons, 63 of spacing, 8 for the divider and 16
    // of padding.
    return QRectF(origin, QSizeF(x + kPadding - origin.x(), kButton + 2 * kPadding));
}

void paintGlyph(QPainter& p, ToolbarButton b, const QRectF& r, const CanvasToolbarState& state)
{
    // Glyphs are drawn as offsets from the button's centre, so they stay centred in a button of
    // any width.
    const QPointF c = r.center();
    QPen pen(kForeground, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // Pen and brush are set afresh for each glyph because the painter is shared and the previous
    // glyph or highlight may have left others behind.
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
            // Swapping the coordinates of an axis direction gives a perpendicular one. For the
            // right arrow, d is (1, 0) and n is (0, 1), so the head runs from (7, 0) back to (4.5,
            // 2.5) and (4.5, -2.5).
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
        p.setBrush(kForeground);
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
        // The rotation has to be undone, or the glyphs drawn after this one would be turned and
        // moved too.
        p.save();
        p.translate(c);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-7, -2.8, 8, 5.6), 2.8, 2.8);
        p.drawRoundedRect(QRectF(-1, -2.8, 8, 5.6), 2.8, 2.8);
        p.restore();
        break;
    case ToolbarButton::ZoomOut:
        p.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
        break;
    case ToolbarButton::ZoomIn:
        p.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
        p.drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
        break;
    case ToolbarButton::ActualSize: {
        QFont f;
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        // Rounded to a whole percent, so a zoom of 0.666 reads 67%.
        p.drawText(r, Qt::AlignCenter, QString::number(std::lround(state.zoom * 100)) + QLatin1Char('%'));
        break;
    }
    case ToolbarButton::FitAll:
    case ToolbarButton::FitSelection: {
        const double e = 6, k = 3;
        // Each sign pair picks a corner, and both strokes run back towards the middle: (-1, -1)
        // starts at (-6, -6) and goes to (-3, -6) and (-6, -3).
        for (const QPointF& s : { QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1) }) {
            const QPointF corner = c + s * e;
            p.drawLine(corner, corner - QPointF(s.x() * k, 0));
            p.drawLine(corner, corner - QPointF(0, s.y() * k));
        }
        if (b == ToolbarButton::FitSelection) {
            // The inner square is dimmed while nothing is selected.
            p.setBrush(state.hasSelection ? kForeground : QColor(255, 255, 255, 80));
            p.setPen(Qt::NoPen);
            p.drawRect(QRectF(c + QPointF(-2.5, -2.5), QSizeF(5, 5)));
        }
        break;
    }
    }
}

bool highlighted(ToolbarButton b, const CanvasToolbarState& s)
{
    switch (b) {
    // Placing an annotation takes the highlight from Select, even though the tool itself may still
    // be Select. Pan does not look at placing, so it can be lit together with Annotate.
    case ToolbarButton::Select: return s.tool == CanvasTool::Select && !s.annotationPlacing;
    case ToolbarButton::Pan: return s.tool == CanvasTool::Pan;
    case ToolbarButton::Annotate: return s.annotationPlacing;
    default: return false;
    }
}

void paintPanel(QPainter& p, const QRectF& r)
{
    // Painted from back to front, two soft shadows and then the panel. The wider shadow grows by
    // 1.5 on each side and its radius by the same amount, so its corners stay parallel to the
    // panel's.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 30));
    p.drawRoundedRect(r.translated(0, 2).adjusted(-1.5, -1.5, 1.5, 1.5), kPanelRadius + 1.5, kPanelRadius + 1.5);
    p.setBrush(QColor(0, 0, 0, 46));
    p.drawRoundedRect(r.translated(0, 1), kPanelRadius, kPanelRadius);
    p.setBrush(kPanel);
    p.drawRoundedRect(r, kPanelRadius, kPanelRadius);
}

} // namespace

const ToolbarButtonSpec& CanvasToolbarLayout::spec(ToolbarButton button)
{
    return kSpecs[static_cast<std::size_t>(button)];
}

CanvasToolbarLayout CanvasToolbarLayout::make(QSizeF viewport)
{
    CanvasToolbarLayout l;
    const QList<ToolbarButton> tools { ToolbarButton::Select, ToolbarButton::Pan, ToolbarButton::Annotate,
        ToolbarButton::Search, ToolbarButton::Note, ToolbarButton::Color, ToolbarButton::Font, ToolbarButton::Image,
        ToolbarButton::Video, ToolbarButton::Link };
    const QList<ToolbarButton> zoom { ToolbarButton::ZoomOut, ToolbarButton::ActualSize, ToolbarButton::ZoomIn,
        ToolbarButton::FitAll, ToolbarButton::FitSelection };
    const double height = kButton + 2 * kPadding;
    const double bottom = viewport.height() - edgeInset;
    const bool wide = viewport.width() >= wideLayoutWidth;

    QList<std::pair<ToolbarButton, QRectF>> zoomButtons;
    QList<QRectF> noDividers;
    // Laid out at the origin just to learn its size, since the right-aligned position depends on
    // the width. The five zoom buttons come to 216 wide; their rectangles are not kept.
    const QRectF zoomSize = rowOf(QPointF(0, 0), zoom, {}, zoomButtons, noDividers);
    QPointF zoomOrigin;
    QPointF toolbarOrigin;
    // A wide viewport puts the two panels on one line at opposite sides. A narrower one stacks
    // them at the left, the toolbar above with a gap of 10, so its top is 102 above the bottom
    // inset line: 46, 10 and 46.
    if (wide) {
        toolbarOrigin = QPointF(edgeInset, bottom - height);
        zoomOrigin = QPointF(viewport.width() - edgeInset - zoomSize.width(), bottom - height);
    } else {
        zoomOrigin = QPointF(edgeInset, bottom - height);
        toolbarOrigin = QPointF(edgeInset, bottom - height - 10 - height);
    }
    l.toolbar = rowOf(toolbarOrigin, tools, { ToolbarButton::Note }, l.buttons, l.dividers);
    // The zoom controls are their own widget; the layout only keeps room for them.
    l.zoomControls = zoomSize.translated(zoomOrigin);
    return l;
}

std::optional<ToolbarButton> CanvasToolbarLayout::buttonAt(QPointF point) const
{
    // The gaps between buttons, the dividers and the padding give no button. Zoom buttons are
    // never found, because the layout lists only the tools.
    for (const auto& [button, rect] : buttons) {
        if (rect.contains(point))
            return button;
    }
    return std::nullopt;
}

std::optional<QRectF> CanvasToolbarLayout::rectOf(ToolbarButton button) const
{
    // Empty for a button that the layout does not hold, which includes the zoom buttons.
    for (const auto& [b, rect] : buttons) {
        if (b == button)
            return rect;
    }
    return std::nullopt;
}

void CanvasToolbarPainter::paint(QPainter& p, const CanvasToolbarLayout& layout, const CanvasToolbarState& state)
{
    // Saved and restored so that the caller's pen, brush, font and render hints survive.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintPanel(p, layout.toolbar);
    for (const QRectF& d : layout.dividers)
        p.fillRect(d, QColor(255, 255, 255, 50));
    for (const auto& [button, rect] : layout.buttons) {
        // The fill goes under the glyph. A button that is both active and hovered gets the
        // stronger selection fill, not a blend of the two.
        if (highlighted(button, state) || state.hovered == button) {
            p.setPen(Qt::NoPen);
            p.setBrush(highlighted(button, state) ? kSelectionFill : QColor(255, 255, 255, 22));
            p.drawRoundedRect(rect, 7, 7);
        }
        paintGlyph(p, button, rect, state);
    }
    p.restore();
}

} // namespace quorvel
