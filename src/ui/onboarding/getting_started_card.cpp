/*
 * Shows the first steps of using the app as a card with a header, a progress bar and one row for
 * each step. OnboardingState holds what is done and whether the card is dismissed; its changed
 * signal leads to refresh, which renews the header, the bar, the rows and the visibility and then
 * starts or cancels the delayed hiding of a finished list. The card itself keeps just the
 * collapsed flag and the AI access level. Rows are built for one width, so a resize builds them
 * again.
 */
#include "ui/onboarding/onboarding_style.h"
#include "ui/onboarding/getting_started_card.h"

#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include "onboarding/onboarding_state.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr int kCardInnerMargin = 10;
constexpr int kCardSpacing = 7;
constexpr double kChecklistCornerRadius = 11;
constexpr double kChecklistRowSpacing = 7;
constexpr double kChecklistSymbolSide = 12;

QColor doneGreen() { return QColor::fromRgbF(0.2f, 0.62f, 0.3f, 0.75f); }

// One step: a circle (ticked when done), the title (struck through when
// done) and, while not done, the hint under it.
struct ChecklistRowPainting {
    OnboardingChecklist::Item item;
    bool done;

    // The room right of the circle, used for measuring and painting alike: a row 240 wide leaves
    // 221.
    double textWidth(double width) const { return width - kChecklistSymbolSide - kChecklistRowSpacing; }
    double height(double width) const
    {
        double h = QFontMetricsF(OnboardingStyle::font(12)).height();
        // Has to add up what paint draws: the title, then, for an open step, a gap of 1 and the
        // wrapped hint. A finished step is therefore shorter, and the rows below it move up.
        if (!done)
            h += 1 + OnboardingStyle::wrappedHeight(item.hint, OnboardingStyle::font(10.5), textWidth(width));
        // Never below 14, since the circle ends 13.5 below the top of the row.
        return std::max(h, kChecklistSymbolSide + 2);
    }
    void paint(QPainter& painter, const QRectF& rect) const
    {
        // The painter may belong to a button that goes on using it, so its pen, brush and font are
        // put back at the end.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // The half pixel puts the 1 wide outline on whole pixels, which keeps it sharp.
        const QRectF circle(rect.left() + 0.5, rect.top() + 2.5, kChecklistSymbolSide - 1, kChecklistSymbolSide - 1);
        if (done) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(doneGreen());
            painter.drawEllipse(circle);
            QPainterPath tick;
            // Within the 11 wide circle the tick runs from (3, 5.5) down to (5, 8) and up to (8.5,
            // 3).
            tick.moveTo(circle.left() + 3, circle.center().y());
            tick.lineTo(circle.left() + 5, circle.bottom() - 3);
            tick.lineTo(circle.right() - 2.5, circle.top() + 3);
            painter.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        } else {
            painter.setPen(QPen(OnboardingStyle::secondaryText(), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
        }
        const double x = rect.left() + kChecklistSymbolSide + kChecklistRowSpacing;
        QFont title = OnboardingStyle::font(12);
        title.setStrikeOut(done);
        painter.setFont(title);
        painter.setPen(done ? OnboardingStyle::secondaryText() : OnboardingStyle::primaryText());
        const double titleHeight = QFontMetricsF(title).height();
        painter.drawText(QRectF(x, rect.top(), textWidth(rect.width()), titleHeight), Qt::AlignLeft | Qt::AlignTop, item.title);
        if (!done) {
            painter.setFont(OnboardingStyle::font(10.5));
            painter.setPen(OnboardingStyle::tertiaryText());
            painter.drawText(QRectF(x, rect.top() + titleHeight + 1, textWidth(rect.width()), rect.height()),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, item.hint);
        }
        painter.restore();
    }
};

class ChecklistPlainRow : public QWidget {
public:
    ChecklistPlainRow(ChecklistRowPainting row, int width, QWidget* parent)
        : QWidget(parent)
        , row_(std::move(row))
    {
        // Sets both width and height; makeRow later frees the width again and leaves this height
        // in place.
        setFixedSize(width, int(std::ceil(row_.height(width))));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        row_.paint(painter, QRectF(rect()));
    }

private:
    ChecklistRowPainting row_;
};

} // namespace

const QString& GettingStartedCard::hideHelp()
{
    static const QString text = QStringLiteral("Hide this checklist. Find it again in Help.");
    return text;
}

// Builds the fixed parts once and leaves everything that depends on the state to refresh. The
// state is kept by reference, so it has to outlive the card; without a clock the system one is
// used.
GettingStartedCard::GettingStartedCard(OnboardingState& state, std::function<void()> onOpenInbox, std::function<void()> onOpenAI,
                                       std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , onOpenInbox_(std::move(onOpenInbox))
    , onOpenAI_(std::move(onOpenAI))
    , clock_(clock ? std::move(clock) : Clock::system())
{
    setObjectName(QStringLiteral("checklist.card"));
    auto* column = new QVBoxLayout(this);
    // Outer margins of 10 (leading, trailing, bottom), inner margins of 10.
    column->setContentsMargins(10 + kCardInnerMargin, kCardInnerMargin, 10 + kCardInnerMargin, 10 + kCardInnerMargin);
    column->setSpacing(kCardSpacing);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    toggle_ = new ImmediateButton(PointerActivationPhase::MouseDown, this);
    toggle_->setObjectName(QStringLiteral("checklist.toggle"));
    toggle_->setStyle(QuorvelRowButtonStyle {QuorvelButtonTone::Automatic, 5});
    toggle_->setAction([this] { setCollapsed(!collapsed_); });
    header->addWidget(toggle_);
    header->addStretch(1);
    hide_ = new ImmediateButton(PointerActivationPhase::MouseDown, this);
    hide_->setObjectName(QStringLiteral("checklist.hide"));
    hide_->setStyle(QuorvelIconButtonStyle {QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    hide_->setSymbol(QStringLiteral("xmark"));
    hide_->setAccessibleName(QStringLiteral("Hide getting started checklist"));
    quorvelHelp(hide_, hideHelp());
    // The card does not hide itself here: it changes the state, and shouldShow reads the dismissal
    // from there.
    hide_->setAction([this] { state_.setChecklistDismissed(true); });
    header->addWidget(hide_);
    column->addLayout(header);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("checklist.progress"));
    // One unit for each step, so refresh can set the number done as the value.
    progress_->setRange(0, int(OnboardingChecklist::items().size()));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(5);
    progress_->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(0,0,0,20); border: none; border-radius: 2px; }"
                                            "QProgressBar::chunk { background: %1; border-radius: 2px; }")
                                 .arg(QuorvelStyle::accentFill.light.toColor().name()));
    column->addWidget(progress_);

    rowsLayout_ = new QVBoxLayout();
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(kCardSpacing);
    column->addLayout(rowsLayout_);
    column->addStretch(1);

    connect(&state_, &OnboardingState::changed, this, [this] { refresh(); });
    // The signal tells of later changes only, so the first contents are filled in here.
    refresh();
}

GettingStartedCard::~GettingStartedCard()
{
    // The scheduled call uses this card, so it must not stay pending once the card is gone.
    if (autoHide_)
        clock_->cancel(*autoHide_);
}

bool GettingStartedCard::shouldShow() const
{
    // A dismissed card stays away even while the checklist is enabled, and an automated run never
    // shows it.
    return !state_.automated() && state_.checklistEnabled() && !state_.checklistDismissed();
}

int GettingStartedCard::done() const
{
    return OnboardingChecklist::completed(state_.featuresUsed());
}

QString GettingStartedCard::headerTitle() const
{
    return done() == OnboardingChecklist::items().size() ? QStringLiteral("You’re all set") : QStringLiteral("Getting started");
}

QString GettingStartedCard::countText() const
{
    return QStringLiteral("%1/%2").arg(done()).arg(OnboardingChecklist::items().size());
}

void GettingStartedCard::setCollapsed(bool collapsed)
{
    collapsed_ = collapsed;
    // Collapsing is not among the things rebuildRows compares. A width of -1 can never equal a
    // built width, which is at least 120, so the rows are surely rebuilt.
    builtWidth_ = -1;
    refresh();
}

QWidget* GettingStartedCard::row(OnboardingEvent event) const
{
    for (const auto& [rowEvent, widget] : rows_) {
        if (rowEvent == event)
            return widget;
    }
    // Also the answer for a known step while the card is collapsed, as no rows exist then.
    return nullptr;
}

void GettingStartedCard::refresh()
{
    const int total = int(OnboardingChecklist::items().size());
    const QString title = headerTitle();
    const QString count = countText();
    const QString chevron = collapsed_ ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down");
    const QFont titleFont = OnboardingStyle::font(12, QFont::DemiBold);
    const QFont countFont = OnboardingStyle::font(11);
    // The same run of parts the painter below walks through: chevron 9, gap 5, title, gap 5,
    // count. A title of 90 and a count of 20 make 129. Change one and the other must follow, or
    // the count is cut off.
    const double width = 9 + 5 + QFontMetricsF(titleFont).horizontalAdvance(title) + 5 + QFontMetricsF(countFont).horizontalAdvance(count);
    toggle_->setLabelPainter(
        [chevron, title, count, titleFont, countFont](QPainter& painter, const QRectF& rect, const QColor&) {
            const QPixmap icon = SymbolIcons::pixmap(chevron, OnboardingStyle::primaryText(), 9, painter.device()->devicePixelRatioF());
            if (!icon.isNull())
                painter.drawPixmap(QPointF(rect.left(), rect.center().y() - 4.5), icon);
            double x = rect.left() + 9 + 5;
            painter.setFont(titleFont);
            painter.setPen(OnboardingStyle::primaryText());
            const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
            painter.drawText(QRectF(x, rect.top(), titleWidth + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
            x += titleWidth + 5;
            painter.setFont(countFont);
            painter.setPen(OnboardingStyle::secondaryText());
            painter.drawText(QRectF(x, rect.top(), rect.right() - x + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, count);
        },
        QSizeF(std::ceil(width), 18));
    toggle_->setAccessibleName(QStringLiteral("Getting started, %1 of %2 done").arg(done()).arg(total));
    progress_->setValue(done());
    rebuildRows();
    setVisible(shouldShow());
    followCompletion();
    update();
}

void GettingStartedCard::rebuildRows()
{
    // Takes off the left and right margins of the column, 20 each: a card 260 wide gives rows of
    // 220. The floor of 120 serves a card that has not been laid out yet.
    const int width = std::max(120, this->width() - 2 * (10 + kCardInnerMargin));
    // Width, finished steps and AI level decide how the rows look. While none has changed the
    // existing widgets stay, so frequent calls cost little and a row being pressed is not swapped
    // for a new one.
    if (builtWidth_ == width && builtFor_ == state_.featuresUsed() && builtAILevel_ == aiLevel_)
        return;
    // Stored before the return for a collapsed card, so opening it again relies on setCollapsed
    // having cleared builtWidth_.
    builtWidth_ = width;
    builtFor_ = state_.featuresUsed();
    builtAILevel_ = aiLevel_;
    // A row may be the button whose press led here, so it goes later; it
    // leaves the card's sight now, or a window that is still starting (its
    // deletions held back) shows the old rows under the new ones.
    for (const auto& entry : std::as_const(rows_)) {
        entry.second->hide();
        entry.second->deleteLater();
    }
    rows_.clear();
    // Deleting a layout item does not delete its widget; the old rows go through deleteLater
    // above.
    while (QLayoutItem* item = rowsLayout_->takeAt(0))
        delete item;
    if (collapsed_)
        return;
    for (const OnboardingChecklist::Item& item : OnboardingChecklist::items()) {
        QWidget* widget = makeRow(item, state_.featuresUsed().contains(item.id()), width);
        rowsLayout_->addWidget(widget);
        // In sight at once, where the old row stood, rather than on the
        // layout's next turn: a press meanwhile finds the row.
        widget->show();
        rows_.append({item.event, widget});
    }
}

void GettingStartedCard::setAIAccessLevel(std::optional<AIAccessLevel> level)
{
    // The level shows in the hint of one row, but a longer hint can wrap and change that row's
    // height, so a real change rebuilds the list.
    if (aiLevel_ == level)
        return;
    aiLevel_ = level;
    rebuildRows();
}

QString GettingStartedCard::aiAccessDetail(std::optional<AIAccessLevel> level)
{
    // The row's own words say access is off; a workspace whose tools may
    // already read or edit says so instead.
    if (!level || *level == AIAccessLevel::Off)
        return QStringLiteral("Optional and off until you enable it.");
    // For any level but Off the hint names the level and where to change it.
    return QStringLiteral("Set to %1. Change it in AI > Connect AI Tools.").arg(AIAccessLevels::displayTitle(*level));
}

QWidget* GettingStartedCard::makeRow(const OnboardingChecklist::Item& shown, bool done, int width)
{
    QWidget* made = makeRowAt(shown, done, width);
    // A row is drawn for the width it was built at, which before the first
    // layout is not yet the sidebar's: it must never widen the card (the
    // card's resize builds the rows again at the width it got).
    made->setSizePolicy(QSizePolicy::Ignored, made->sizePolicy().verticalPolicy());
    // Undoes the fixed width a plain row was given, so the layout can stretch or shrink it until
    // the next rebuild.
    made->setMinimumWidth(0);
    made->setMaximumWidth(QWIDGETSIZE_MAX);
    return made;
}

QWidget* GettingStartedCard::makeRowAt(const OnboardingChecklist::Item& shown, bool done, int width)
{
    // A copy, because the hint may be replaced below and the shared list of steps has to keep its
    // own words.
    OnboardingChecklist::Item item = shown;
    if (item.event == OnboardingEvent::AIOpened)
        item.hint = aiAccessDetail(aiLevel_);
    const ChecklistRowPainting painting {item, done};
    const QString accessible = item.title + QStringLiteral(", ") + (done ? QStringLiteral("done") : QStringLiteral("not done yet"));
    // Stays empty for steps that open nothing, and also when the card was given no callback for
    // the inbox or AI step.
    std::function<void()> action;
    if (item.event == OnboardingEvent::InboxOpened)
        action = onOpenInbox_;
    else if (item.event == OnboardingEvent::AIOpened)
        action = onOpenAI_;
    // Without an action the step becomes a plain widget, so it does not look or act like a button.
    if (!action) {
        auto* row = new ChecklistPlainRow(painting, width, this);
        row->setObjectName(QStringLiteral("checklist.row.") + item.id());
        row->setAccessibleName(accessible);
        row->setAccessibleDescription(item.hint);
        return row;
    }
    auto* button = new ImmediateButton(PointerActivationPhase::MouseDown, this);
    button->setObjectName(QStringLiteral("checklist.row.") + item.id());
    button->setAccessibleName(accessible);
    button->setAccessibleDescription(item.hint);
    button->setStyle(QuorvelRowButtonStyle {QuorvelButtonTone::Automatic, 5});
    // The same painting measures and draws the row, and the lambda owns a copy because the local
    // one ends with this method.
    button->setLabelPainter([painting](QPainter& painter, const QRectF& rect, const QColor&) { painting.paint(painter, rect); },
                            QSizeF(width, std::ceil(painting.height(width))));
    button->setAction([action] { action(); });
    return button;
}

// Acts only when the list becomes complete or stops being so. Further refreshes of a complete list
// return early and leave the running delay alone; a card that is dismissed or switched off
// meanwhile has its pending hide cancelled.
void GettingStartedCard::followCompletion()
{
    const bool complete = shouldShow() && done() == OnboardingChecklist::items().size();
    if (complete == wasComplete_)
        return;
    wasComplete_ = complete;
    if (autoHide_) {
        clock_->cancel(*autoHide_);
        autoHide_.reset();
    }
    if (complete) {
        autoHide_ = clock_->schedule(kAutoHideDelay, this, [this] {
            // Both fields are reset before the state changes, because that change can lead
            // straight back here through refresh. With wasComplete_ false, the now dismissed card
            // counts as no change, and a finished list brought back later starts a new delay.
            autoHide_.reset();
            wasComplete_ = false;
            state_.setChecklistDismissed(true);
        });
    }
}

void GettingStartedCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Hints wrap to the width, so row heights depend on it. When the row width comes out the same,
    // rebuildRows returns at once.
    rebuildRows();
}

void GettingStartedCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves 10 free at the left, right and bottom and nothing at the top, matching the outer part
    // of the column's margins: a widget of 300 by 200 gets a card of 280 by 190.
    const QRectF card = QRectF(rect()).adjusted(10, 0, -10, -10);
    QPainterPath shape;
    shape.addRoundedRect(card, kChecklistCornerRadius, kChecklistCornerRadius);
    painter.fillPath(shape, Qt::white);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.08f), 1));
    // Drawn half a pixel inside the fill, so the 1 wide border lies within the card; the radius
    // shrinks by the same half to keep the corners parallel.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kChecklistCornerRadius - 0.5, kChecklistCornerRadius - 0.5);
}

} // namespace quorvel
