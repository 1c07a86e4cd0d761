/*
 * Draws a drop-down button as symbol, text and chevron, and builds its menu afresh at each press.
 * setOptions() stores the labels and the current one, then relabel() derives the painter, the size
 * and the accessible name from them. entries() turns the same stored labels into menu choices, and
 * a choice reports its position through the callback given to setChosen().
 */
#include "ui/search/reference_search_menu.h"

#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QFontMetricsF>
#include <QPainter>

namespace quorvel {

namespace {

constexpr double kSearchMenuSpacing = 7;
constexpr double kSearchMenuSymbol = 11;
constexpr double kSearchMenuChevron = 9;

QFont searchMenuFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

ReferenceSearchMenu::ReferenceSearchMenu(const QString& title, const QString& symbol, QWidget* parent)
    : ImmediateAnchoredButton(parent)
    , title_(title)
    , symbol_(symbol)
{
    setStyle(QuorvelButtonStyle{QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic});
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    tooltip_ = new QuorvelTooltipModifier(this, title_, std::nullopt);
    setAction([this](QWidget* anchor) {
        if (anchor)
            ImmediateMenuPresenter::show(entries(), anchor);
    });
    relabel();
}

void ReferenceSearchMenu::setOptions(const QStringList& labels, const QString& current)
{
    // The search view passes its options on every redraw, so equal values end here without a new
    // layout or repaint.
    if (labels == labels_ && current == current_)
        return;
    labels_ = labels;
    current_ = current;
    relabel();
}

std::vector<ImmediateMenuEntry> ReferenceSearchMenu::entries() const
{
    std::vector<ImmediateMenuEntry> entries;
    for (int i = 0; i < labels_.size(); ++i) {
        // The check mark goes by text, so labels should differ from each other. The handler holds
        // the position by value but reads chosen_ only when picked, so a callback set later still
        // counts.
        entries.push_back(ImmediateMenuEntry::choice(labels_[i], labels_[i] == current_, [this, i] {
            if (chosen_)
                chosen_(i);
        }));
    }
    return entries;
}

void ReferenceSearchMenu::relabel()
{
    const QFont font = searchMenuFont();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(current_);
    // Symbol, gap, text, gap and chevron: a label 40 pixels wide gives 11 + 7 + 40 + 7 + 9 = 74.
    const QSizeF size(kSearchMenuSymbol + kSearchMenuSpacing + textWidth + kSearchMenuSpacing + kSearchMenuChevron,
        QFontMetricsF(font).height());
    const QString symbol = symbol_;
    const QString text = current_;
    // The painter holds copies rather than this, so a new label shows only once relabel() installs
    // another painter. The colour it is offered is ignored in favour of the accent.
    setLabelPainter([symbol, text, font](QPainter& painter, const QRectF& rect, const QColor&) {
        const QColor accent = QuorvelStyle::accent.resolve(Appearance::Light).toColor();
        QColor secondary = accent;
        secondary.setAlphaF(0.6);
        const double mid = rect.center().y();
        painter.drawPixmap(QRectF(rect.left(), mid - kSearchMenuSymbol / 2, kSearchMenuSymbol, kSearchMenuSymbol),
            SymbolIcons::pixmap(symbol, secondary, kSearchMenuSymbol, painter.device()->devicePixelRatioF()), QRectF());
        painter.setFont(font);
        painter.setPen(accent);
        // The text gets what the symbol, chevron and both gaps leave over: 74 - 11 - 9 - 14 = 40.
        const QRectF textRect(rect.left() + kSearchMenuSymbol + kSearchMenuSpacing, rect.top(),
            rect.width() - kSearchMenuSymbol - kSearchMenuChevron - 2 * kSearchMenuSpacing, rect.height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
        painter.drawPixmap(QRectF(rect.right() - kSearchMenuChevron, mid - kSearchMenuChevron / 2, kSearchMenuChevron,
                               kSearchMenuChevron),
            SymbolIcons::pixmap(QStringLiteral("chevron.down"), secondary, kSearchMenuChevron,
                painter.device()->devicePixelRatioF()),
            QRectF());
    }, size);
    setAccessibleName(title_ + QStringLiteral(": ") + current_);
    updateGeometry();
    update();
}

} // namespace quorvel
