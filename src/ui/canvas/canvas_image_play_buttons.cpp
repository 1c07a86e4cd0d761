/*
 * Lays a child button over each tile that shows a play button and keeps it in step with that tile.
 * Requests are folded into one queued pass, which asks the source for the placements, finds or
 * builds the button of each, relabels it, places it and decides whether it is seen, then deletes
 * the buttons whose ids the pass did not meet. The face of a button is painted by a closure that
 * holds its symbol and font, and a press goes to the tile through a guarded pointer.
 */
#include "ui/canvas/canvas_image_play_buttons.h"

#include "media/canvas_image_tile.h"
#include "ui/canvas/canvas_control_hit_region.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QPainter>
#include <QTransform>

namespace quorvel {

namespace {

constexpr double kPlayButtonGlyph = 10;

// Draws a symbol where the table has it, and the plain media glyph where it
// has not, so the button never shows an empty label.
void imagePlayButtonGlyph(QPainter& painter, const QRectF& box, const QString& symbol, const QColor& colour)
{
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = SymbolIcons::pixmap(symbol, colour, box.width(), dpr);
    if (!pixmap.isNull()) {
        painter.drawPixmap(box.topLeft(), pixmap);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    if (symbol == u"pause.fill") {
        // In a box 10 wide the bars are 3.2 wide and run from 1 to 4.2 and from 5.8 to 9, which
        // leaves a gap of 1.6.
        const double bar = box.width() * 0.32;
        painter.drawRect(QRectF(box.left() + box.width() * 0.1, box.top(), bar, box.height()));
        painter.drawRect(QRectF(box.right() - box.width() * 0.1 - bar, box.top(), bar, box.height()));
    } else {
        painter.drawPolygon(QPolygonF{box.topLeft(), QPointF(box.right(), box.center().y()), box.bottomLeft()});
    }
    painter.restore();
}

} // namespace

CanvasImagePlayButtons::CanvasImagePlayButtons(QWidget* canvas, CanvasControlRegions* regions, Source source)
    : QObject(canvas)
    , canvas_(canvas)
    , regions_(regions)
    , source_(std::move(source))
{
}

CanvasImagePlayButtons::~CanvasImagePlayButtons() = default;

void CanvasImagePlayButtons::scheduleSync()
{
    if (syncQueued_)
        return;
    syncQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the pass, so a request made while it runs queues another one instead of
        // being dropped.
        syncQueued_ = false;
        sync();
    }, Qt::QueuedConnection);
}

QRectF CanvasImagePlayButtons::buttonRect(const CanvasImageTile& tile, const QRectF& rect, double rotation)
{
    const QRectF level = tile.playButtonRect(rect);
    if (rotation == 0)
        return level;
    // The steps apply to a point in reverse order: card centre to the origin, turn, then back. For
    // a 100 by 100 card at the origin turned by 90 degrees, a button centre at (80, 90) is (30,
    // 40) from the middle, turns to (-40, 30) and lands at (10, 80).
    QTransform turn;
    turn.translate(rect.center().x(), rect.center().y());
    turn.rotate(rotation);
    turn.translate(-rect.center().x(), -rect.center().y());
    QRectF placed = level;
    placed.moveCenter(turn.map(level.center()));
    return placed;
}

CanvasImagePlayButtons::Entry& CanvasImagePlayButtons::entryFor(const QUuid& id, CanvasImageTile* tile)
{
    // A new id gets an empty entry here, whose null button leads on to the building below. A
    // button's action is bound to one tile, so an id that comes back with another tile, or whose
    // old tile has been destroyed, gets a new button too.
    Entry& entry = buttons_[id];
    if (entry.button && entry.tile == tile)
        return entry;
    delete entry.button;
    auto* button = new ImmediateButton(PointerActivationPhase::MouseDown, canvas_);
    button->setObjectName(QStringLiteral("gif.togglePlayback"));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Floating, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    QPointer<CanvasImageTile> target(tile);
    button->setAction([target] {
        if (target)
            target->pressPlayButton();
    });
    new CanvasControlHitRegion(button, regions_, CanvasControl::media(id));
    // Board content: every panel, popover and editor of the canvas lies
    // above it.
    button->lower();
    entry.button = button;
    entry.tile = tile;
    entry.tooltip = quorvelHelp(button, QString());
    return entry;
}

void CanvasImagePlayButtons::label(Entry& entry)
{
    CanvasImageTile& tile = *entry.tile;
    ImmediateButton& button = *entry.button;
    const QString symbol = tile.playing() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
    // The property remembers which symbol the current painter was made for, so the painter and the
    // label size are replaced only when playback flips, not on every pass.
    if (button.property("glyph").toString() != symbol) {
        button.setProperty("glyph", symbol);
        QFont font = button.font();
        font.setPixelSize(11);
        font.setWeight(QFont::DemiBold);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(QStringLiteral("GIF"));
        button.setLabelPainter(
            [symbol, font](QPainter& painter, const QRectF& rect, const QColor& colour) {
                const QRectF glyph(rect.left(), rect.center().y() - kPlayButtonGlyph / 2, kPlayButtonGlyph, kPlayButtonGlyph);
                imagePlayButtonGlyph(painter, glyph, symbol, colour);
                painter.save();
                painter.setFont(font);
                painter.setPen(colour);
                painter.drawText(rect.adjusted(kPlayButtonGlyph + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("GIF"));
                painter.restore();
            },
            QSizeF(kPlayButtonGlyph + 4 + textWidth, 14));
    }
    button.setEnabled(tile.playButtonEnabled());
    const QString accessible = tile.playButtonAccessibilityLabel();
    if (button.accessibleName() != accessible)
        button.setAccessibleName(accessible);
    if (entry.tooltip && entry.tooltip->content().title != tile.playButtonTooltip())
        entry.tooltip->setText(tile.playButtonTooltip());
}

void CanvasImagePlayButtons::sync()
{
    QSet<QUuid> shown;
    for (const Placement& placement : source_()) {
        if (!placement.tile || !placement.tile->showsPlayButton())
            continue;
        Entry& entry = entryFor(placement.id, placement.tile);
        label(entry);
        const QRectF area = buttonRect(*placement.tile, placement.viewRect, placement.rotation);
        // The larger of the two in each direction: a hint of 48 by 22 and an area of 40 by 24 give
        // 48 by 24.
        const QSize size = entry.button->sizeHint().expandedTo(area.size().toSize());
        QRect geometry(QPoint(0, 0), size);
        geometry.moveCenter(area.center().toPoint());
        // Anchored at the tile's bottom-right corner, whatever the style's
        // own size.
        if (placement.rotation == 0)
            geometry.moveBottomRight(area.bottomRight().toPoint());
        if (entry.button->geometry() != geometry)
            entry.button->setGeometry(geometry);
        // Only where the tile itself is seen, and only while the tile holds
        // the whole badge with its inset: at a low zoom it would stand out
        // past the card's edges over its neighbours.
        const double inset = CanvasImageTile::kPlayButtonInset;
        const bool fits = placement.viewRect.width() >= size.width() + 2 * inset
            && placement.viewRect.height() >= size.height() + 2 * inset;
        const bool visible = fits && placement.viewRect.intersects(QRectF(canvas_->rect())) && canvas_->isVisible();
        // Asks about the button's own shown state relative to the canvas, so a hidden window
        // around the canvas does not make a shown button look hidden.
        if (entry.button->isVisibleTo(canvas_) != visible)
            entry.button->setVisible(visible);
        shown.insert(placement.id);
    }
    // A button that is merely off screen or too big for its card was hidden above but still counts
    // as shown, so it survives. What goes are ids the source no longer lists, tiles that stopped
    // showing a play button, and entries whose button was already destroyed, for which the delete
    // does nothing.
    for (auto it = buttons_.begin(); it != buttons_.end();) {
        if (shown.contains(it.key()) && it->button) {
            ++it;
            continue;
        }
        delete it->button;
        it = buttons_.erase(it);
    }
}

ImmediateButton* CanvasImagePlayButtons::button(const QUuid& id) const
{
    // A const lookup, so asking about an unknown id adds no empty entry, as operator[] would. The
    // button returned may be hidden.
    const auto entry = buttons_.constFind(id);
    return entry == buttons_.constEnd() ? nullptr : entry->button.data();
}

} // namespace quorvel
