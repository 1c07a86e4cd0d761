/*
 * Keeps a small metadata card in step with the selection, the model and the display flags, and
 * paints it on the canvas. Changes to these go through refresh(), which caches the summary and
 * rectangle, places the hit widget and asks the canvas to repaint. The canvas then calls paint(),
 * which draws from the cached summary but lays the card out again for the current canvas width.
 * Both halves report to the latency trace under the same key and revision, so a sample begun by a
 * selection change can be matched with the paint that shows it.
 */
#include "ui/inspector/metadata_selection_badge.h"

#include "document/canvas_document.h"
#include "inspector/metadata_info_presentation.h"
#include "inspector/metadata_inspector_model.h"
#include "inspector/metadata_latency_trace.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/controls/input_monitor.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"
#include "ui/inspector/metadata_inspector_style.h"
#include "ui/inspector/metadata_latency_probe.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace quorvel {

using namespace MetadataInspectorStyle;

namespace {

// layoutCard() adds up the card height from these values and paint() steps down the rows with
// them, so a row added or resized in one must change in the other too.
constexpr double kBadgePadding = 12;
constexpr double kBadgeRowSpacing = 7;
constexpr double kBadgeRadius = 10;
constexpr double kBadgeSwatchHeight = 12;

// Transparent widget over the badge. It accepts every press, release and
// double click so the canvas underneath never sees them; a left press opens
// the inspector immediately.
class BadgeHitArea final : public QWidget {
public:
    BadgeHitArea(QWidget* parent, MetadataSelectionBadge* badge)
        : QWidget(parent)
        , badge_(badge)
    {
        setObjectName(QStringLiteral("metadata.badge"));
        setAccessibleName(QStringLiteral("Show selection metadata"));
        setCursor(Qt::PointingHandCursor);
        quorvelHelp(this, QStringLiteral("Show metadata for the selection (⌘I)"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (event->button() == Qt::LeftButton && badge_)
            badge_->open();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

private:
    // The hit area and the badge are both children of the canvas and may be destroyed in either
    // order; the guarded pointer turns null if the badge goes first.
    QPointer<MetadataSelectionBadge> badge_;
};

// Uses the same mapping as the input recorder, so the event handed to begin() has the same kind as
// the one recorded for it.
MetadataLatencyTrace::InputEvent::Kind badgeEventKind(const InputEvent& event)
{
    using Kind = MetadataLatencyTrace::InputEvent::Kind;
    if (event.isLeftDown())
        return Kind::LeftMouseDown;
    if (event.isLeftUp())
        return Kind::LeftMouseUp;
    if (event.type == InputEvent::Type::KeyDown)
        return Kind::KeyDown;
    return Kind::Other;
}

} // namespace

MetadataSelectionBadge::MetadataSelectionBadge(QWidget* canvas, CanvasDocument* document, CanvasControlRegions* regions)
    : QObject(canvas)
    , canvas_(canvas)
    , document_(document)
{
    // Safe to repeat for every badge, since the recorder installs itself once per process.
    installMetadataLatencyInputRecorder();
    hitArea_ = new BadgeHitArea(canvas, this);
    hitArea_->hide();
    if (regions)
        regions->registerView(hitArea_, CanvasControl::metadata());
    if (document_)
        connect(document_, &CanvasDocument::selectionChanged, this, [this] { selectionDidChange(); });
}

MetadataSelectionBadge::~MetadataSelectionBadge() = default;

void MetadataSelectionBadge::configure(MetadataInspectorModel* model, std::function<void()> onOpen)
{
    // Drops the connection to the previous model. Without this, configuring the same model twice
    // would run refresh() twice for each itemsChanged.
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    onOpen_ = std::move(onOpen);
    if (model_)
        connect(model_, &MetadataInspectorModel::itemsChanged, this, [this] { refresh(); });
    refresh();
}

void MetadataSelectionBadge::setShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    refresh();
}

void MetadataSelectionBadge::setCropMode(bool on)
{
    if (on == cropMode_)
        return;
    cropMode_ = on;
    refresh();
}

void MetadataSelectionBadge::setYieldedAreas(std::function<QList<QRectF>(const QRectF&)> areas)
{
    yieldedAreas_ = std::move(areas);
    refresh();
}

bool MetadataSelectionBadge::hasCard() const
{
    return shown_ && !cropMode_ && model_ && document_ && !document_->selection().isEmpty();
}

MetadataSelectionSummaryContent MetadataSelectionBadge::content() const
{
    if (!document_)
        return {};
    const QSet<QUuid>& selection = document_->selection();
    // Without a model the summary is built from the selection and an empty item list.
    return MetadataSelectionSummaryContent::make(selection, model_ ? model_->selectedItems(selection) : std::vector<MetadataItem>());
}

void MetadataSelectionBadge::selectionDidChange()
{
    // A selection changed by user input starts a latency sample, which ends
    // when the badge or the open panel paints the result.
    if (document_ && !document_->selection().isEmpty()) {
        // currentEvent() is null when the selection changes outside input handling, for example
        // from code run by a timer; no sample is started then.
        if (const InputEvent* current = InputMonitor::shared().currentEvent()) {
            MetadataLatencyTrace::begin(QStringLiteral("Selection update"), QStringLiteral("selection"),
                                        MetadataLatencyTrace::selectionRevision(document_->selection()),
                                        MetadataLatencyTrace::InputEvent { badgeEventKind(*current), current->receivedAt });
        }
    }
    // Must follow begin(), because refresh() reports updated() and that report should fall inside
    // the new sample.
    refresh();
}

void MetadataSelectionBadge::open()
{
    if (onOpen_)
        onOpen_();
}

// Computes the card in canvas coordinates, anchored to the right edge. On a canvas 800 wide, 788
// is available, so the width is capped at 260 and x is 800 - 12 - 260 = 528. On one 200 wide the
// card takes 188 and starts at x = 0. Below 92 the minimum of 80 wins and x turns negative, so the
// card runs past the left edge.
QRectF MetadataSelectionBadge::layoutCard(const MetadataSelectionSummaryContent& content) const
{
    const double available = canvas_ ? canvas_->width() - kTrailingMargin : kMaximumWidth;
    const double width = std::max(80.0, std::min(kMaximumWidth, available));
    // Starts with the padding and heading, then adds a spacing before each further row. With a
    // caption height of 14 and a callout height of 16, a multiple selection gives 24 + 14 + 7 + 16
    // + 7 + 14 = 82; a single element with summary and swatches gives 82 + 7 + 12 = 101.
    double height = kBadgePadding * 2 + QFontMetricsF(MetadataInspectorStyle::font(TextRole::Caption, QFont::DemiBold)).height();
    const double callout = QFontMetricsF(MetadataInspectorStyle::font(TextRole::Callout, QFont::Medium)).height();
    const double caption = QFontMetricsF(MetadataInspectorStyle::font(TextRole::Caption)).height();
    if (content.single()) {
        height += kBadgeRowSpacing + callout;
        if (content.summary)
            height += kBadgeRowSpacing + caption;
        if (!content.swatches.isEmpty())
            height += kBadgeRowSpacing + kBadgeSwatchHeight;
    } else {
        height += kBadgeRowSpacing + callout + kBadgeRowSpacing + caption;
    }
    const double x = (canvas_ ? canvas_->width() : width) - kTrailingMargin - width;
    return QRectF(x, kTopMargin, width, std::ceil(height));
}

void MetadataSelectionBadge::placeHitArea()
{
    // Rounds outward to whole pixels, so the widget covers the fractional edges of the card.
    const QRect frame = cardRect_.toAlignedRect();
    // This runs during painting, and changing a child's geometry or mask can make Qt repaint the
    // canvas beneath it. Writing only real differences keeps one paint from causing the next.
    if (hitArea_->geometry() != frame)
        hitArea_->setGeometry(frame);
    // Canvas buttons overlapping the badge are subtracted from the mask so
    // they keep receiving their clicks.
    QRegion region(QRect(QPoint(0, 0), frame.size()));
    const QRegion whole = region;
    if (yieldedAreas_) {
        for (const QRectF& area : yieldedAreas_(cardRect_)) {
            // Masks use the widget's own coordinates. With the card at (528, 56), a control at
            // (780, 60) is cut out at (252, 4).
            if (area.intersects(cardRect_))
                region -= QRegion(area.toAlignedRect().translated(-frame.topLeft()));
        }
    }
    if (region == whole) {
        // mask() is empty when none is set, so clearMask() runs only if an earlier overlap left
        // one behind.
        if (!hitArea_->mask().isEmpty())
            hitArea_->clearMask();
    } else if (hitArea_->mask() != region) {
        hitArea_->setMask(region);
    }
}

void MetadataSelectionBadge::refresh()
{
    // Repaint the canvas only if the badge was or now is visible, so that a
    // reconfigure or a model reload with nothing selected costs no frame.
    const bool hadCard = !cardRect_.isEmpty();
    if (!hasCard()) {
        // Clearing the rectangle also records that no card is showing, which the next refresh()
        // reads as hadCard.
        summary_ = {};
        cardRect_ = QRectF();
        hitArea_->hide();
    } else {
        summary_ = content();
        const MetadataSelectionSummaryContent& summary = summary_;
        cardRect_ = layoutCard(summary);
        placeHitArea();
        hitArea_->show();
        // Child widgets created after the hit area would otherwise lie above it and take its
        // clicks.
        hitArea_->raise();
        MetadataLatencyTrace::updated(QStringLiteral("summary"), summary.revision);
    }
    // hadCard covers the case where the card has just gone: the canvas needs one more paint to
    // erase it.
    if (canvas_ && (hadCard || hasCard()))
        canvas_->update();
}

void MetadataSelectionBadge::paint(QPainter& painter)
{
    if (!hasCard())
        return;
    const MetadataSelectionSummaryContent& summary = summary_;
    // The canvas may have been resized since the last refresh(), so the rectangle is worked out
    // again and the stored copy follows it.
    const QRectF card = layoutCard(summary);
    if (card != cardRect_)
        cardRect_ = card;
    // Handles move with pans, zooms and drags, so the hit area and its mask
    // are recomputed on every paint.
    placeHitArea();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(card, kBadgeRadius, kBadgeRadius);
    // Two shadow passes offset downward, then the fill and a 1 px outline.
    painter.fillPath(shape.translated(0, 2), QColor(0, 0, 0, 20));
    painter.fillPath(shape.translated(0, 1), QColor(0, 0, 0, 30));
    painter.fillPath(shape, QColor(250, 249, 246, 238));
    painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
    painter.drawPath(shape);

    const QRectF inner = card.adjusted(kBadgePadding, kBadgePadding, -kBadgePadding, -kBadgePadding);
    double y = inner.top();
    const QFont heading = MetadataInspectorStyle::font(TextRole::Caption, QFont::DemiBold);
    const double headingHeight = QFontMetricsF(heading).height();
    painter.setFont(heading);
    painter.setPen(secondaryColour());
    painter.drawText(QRectF(inner.left(), y, inner.width(), headingHeight), Qt::AlignLeft | Qt::AlignVCenter, summary.heading);
    // Icons are requested at the device's pixel ratio so that they stay sharp on high-density
    // screens.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(QRectF(inner.right() - 9, y + (headingHeight - 9) / 2, 9, 9),
                       SymbolIcons::pixmap(QStringLiteral("chevron.right"), secondaryColour(), 9, dpr), QRectF());
    y += headingHeight + kBadgeRowSpacing;

    const QFont callout = MetadataInspectorStyle::font(TextRole::Callout, QFont::Medium);
    const double calloutHeight = QFontMetricsF(callout).height();
    const QFont caption = MetadataInspectorStyle::font(TextRole::Caption);
    const double captionHeight = QFontMetricsF(caption).height();
    if (summary.single()) {
        // Dereferencing kind relies on single() being true only when a kind is present.
        painter.drawPixmap(QRectF(inner.left(), y + (calloutHeight - 13) / 2, 13, 13),
                           SymbolIcons::pixmap(MetadataInfoPresentation::kindSymbol(*summary.kind), primaryColour(), 13, dpr), QRectF());
        painter.setFont(callout);
        painter.setPen(primaryColour());
        // The 18 units are the 13 wide icon plus a gap of 5; the width shrinks by the same amount
        // so that long titles elide at the inner right edge.
        const QRectF titleRect(inner.left() + 18, y, inner.width() - 18, calloutHeight);
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(callout).elidedText(summary.title, Qt::ElideRight, titleRect.width()));
        y += calloutHeight + kBadgeRowSpacing;
        if (summary.summary) {
            painter.setFont(caption);
            painter.setPen(secondaryColour());
            painter.drawText(QRectF(inner.left(), y, inner.width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetricsF(caption).elidedText(*summary.summary, Qt::ElideRight, inner.width()));
            y += captionHeight + kBadgeRowSpacing;
        }
        if (!summary.swatches.isEmpty()) {
            const int count = int(summary.swatches.size());
            // Shares the row among the swatches after taking out the gaps of 3 between them. At
            // full card width the inner width is 236, so five swatches get (236 - 12) / 5 = 44.8
            // each and start 47.8 apart. The isEmpty() check above keeps count from being zero.
            const double swatchWidth = (inner.width() - 3.0 * (count - 1)) / count;
            for (int i = 0; i < count; ++i) {
                QPainterPath swatch;
                swatch.addRoundedRect(QRectF(inner.left() + i * (swatchWidth + 3), y, swatchWidth, kBadgeSwatchHeight), 3, 3);
                painter.fillPath(swatch, colorFromMetadataHex(summary.swatches[i]).toQColor());
            }
        }
    } else {
        painter.setFont(callout);
        painter.setPen(primaryColour());
        painter.drawText(QRectF(inner.left(), y, inner.width(), calloutHeight), Qt::AlignLeft | Qt::AlignVCenter, summary.countLine);
        y += calloutHeight + kBadgeRowSpacing;
        painter.setFont(caption);
        painter.setPen(secondaryColour());
        painter.drawText(QRectF(inner.left(), y, inner.width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(caption).elidedText(summary.hint, Qt::ElideRight, inner.width()));
    }
    painter.restore();
    // Reported last, with the revision that refresh() passed to updated(), so the trace can pair
    // the two.
    MetadataLatencyTrace::drawn(QStringLiteral("summary"), summary.revision);
}

} // namespace quorvel
