/*
 * Turns an AIAppRowContent value into one row of widgets. The constructor creates the full set of
 * widgets once; setContent then stores a new value and shows, hides or fills them to match. Clicks
 * go back to the stored value: the trailing button looks up its action there, and the menu is
 * built from it at the moment it opens. The two spinners run a timer just while they are shown.
 */
#include "ui/app/ai_app_row.h"

#include "ui/app/ai_connect_style.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// A label that shows its text on one line, cut in the middle when too long.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The whole text is kept apart from what QLabel displays, since setText receives the shortened
    // form and a wider label must be able to show more again.
    void setFullText(const QString& text)
    {
        full_ = text;
        updateText();
    }
    // A small fixed minimum lets the layout squeeze the label below the width of its text, which
    // is what makes eliding take effect.
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
    // Measured on the whole text, not the displayed one; otherwise a label that was cut once would
    // ask for no more than its cut width.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    void updateText() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width(), 20))); }
    QString full_;
};

} // namespace

// A divider keeps its place in the list as a dash, so positions here match positions in the menu.
QStringList AIAppRowContent::menuTexts() const
{
    QStringList texts;
    for (const MenuItem& item : menu)
        texts.append(item.text.isEmpty() ? QStringLiteral("—") : item.text);
    return texts;
}

AISpinner::AISpinner(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(14, 14);
}

void AISpinner::showEvent(QShowEvent*)
{
    // Zero means no timer is running. The check stops a repeated show event from starting a second
    // timer and losing the id of the first.
    if (!timer_)
        timer_ = startTimer(80);
}

void AISpinner::hideEvent(QHideEvent*)
{
    if (timer_)
        killTimer(timer_);
    timer_ = 0;
}

void AISpinner::timerEvent(QTimerEvent*)
{
    // Twelve steps of 30 degrees at 80 ms make one turn in about 0.96 s; 330 + 30 wraps to 0.
    angle_ = (angle_ + 30) % 360;
    update();
}

void AISpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(AIConnectStyle::secondary, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // drawArc counts in sixteenths of a degree, counter-clockwise, so the negated angle turns the
    // arc clockwise. It spans 270 degrees, and the 2-pixel inset keeps the 1.6-wide pen inside the
    // widget.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

AIAppRow::AIAppRow(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setSpacing(8);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = new QLabel(this);
    title_->setFont(AIConnectStyle::font(13, QFont::Medium));
    text->addWidget(title_);
    auto* detailLine = new QHBoxLayout;
    detailLine->setSpacing(4);
    triangle_ = new QLabel(this);
    triangle_->setPixmap(SymbolIcons::pixmap(QStringLiteral("exclamationmark.triangle"), QColor(255, 149, 0), 11, devicePixelRatioF()));
    detail_ = new MiddleElidedLabel(this);
    detail_->setFont(AIConnectStyle::font(11));
    QPalette palette = detail_->palette();
    palette.setColor(QPalette::WindowText, AIConnectStyle::secondary);
    detail_->setPalette(palette);
    detailLine->addWidget(triangle_);
    detailLine->addWidget(detail_, 1);
    text->addLayout(detailLine);
    layout->addLayout(text, 1);
    layout->addSpacing(8);
    busySpinner_ = new AISpinner(this);
    layout->addWidget(busySpinner_);
    trailingSpinner_ = new AISpinner(this);
    layout->addWidget(trailingSpinner_);
    status_ = new QLabel(this);
    status_->setFont(AIConnectStyle::font(11, QFont::Medium));
    layout->addWidget(status_);
    button_ = new QuorvelButton(this);
    layout->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // The action is looked up at the click, so setContent has nothing to reconnect. Calling an
        // empty std::function would throw, hence the check.
        if (content_.trailing.action)
            content_.trailing.action();
    });
    more_ = new QToolButton(this);
    more_->setAutoRaise(true);
    more_->setFixedSize(22, 22);
    more_->setIcon(SymbolIcons::icon(QStringLiteral("ellipsis"), AIConnectStyle::secondary));
    more_->setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    layout->addWidget(more_);
    connect(more_, &QToolButton::clicked, this, [this] {
        QMenu* menu = buildMenu();
        // popup returns at once, so the menu has to outlive this handler. Deleting it on close
        // keeps old menus from piling up as children of the row.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(more_->mapToGlobal(QPoint(0, more_->height())));
    });
    // Must stay last: it touches the widgets created above, and the empty content hides the
    // triangle, both spinners, the status and the button.
    setContent({});
}

// The menu is a child of the row, but nothing here deletes it sooner; the click handler sets that
// up for the menus it opens.
QMenu* AIAppRow::buildMenu()
{
    auto* menu = new QMenu(this);
    for (const AIAppRowContent::MenuItem& item : content_.menu) {
        if (item.text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        // The action is copied into the connection, so an open menu keeps its own even when
        // setContent replaces the content meanwhile.
        connect(action, &QAction::triggered, this, [action = item.action] {
            if (action)
                action();
        });
    }
    return menu;
}

// Answers from the stored kind, not from widget visibility; null when the row has no trailing
// control. The busy spinner does not count as one.
QWidget* AIAppRow::trailingWidget() const
{
    switch (content_.trailing.kind) {
    case AIAppRowContent::Trailing::Kind::spinner:
        return trailingSpinner_;
    case AIAppRowContent::Trailing::Kind::label:
        return status_;
    case AIAppRowContent::Trailing::Kind::primaryButton:
    case AIAppRowContent::Trailing::Kind::secondaryButton:
        return button_;
    case AIAppRowContent::Trailing::Kind::none:
        break;
    }
    return nullptr;
}

bool AIAppRow::spinnerShown() const
{
    // isHidden reports the row's own choice, so the answer is right even before the window is on
    // screen, when isVisible would be false.
    return !busySpinner_->isHidden();
}

void AIAppRow::setContent(AIAppRowContent content)
{
    content_ = std::move(content);
    title_->setText(content_.title);
    // The header declares a plain QLabel because the eliding class is local to this file; the cast
    // holds as long as the constructor creates detail_ as that class.
    static_cast<MiddleElidedLabel*>(detail_)->setFullText(content_.detail);
    triangle_->setVisible(content_.warning);
    quorvelHelp(detail_, content_.tooltip());
    busySpinner_->setVisible(content_.busy);
    using Kind = AIAppRowContent::Trailing::Kind;
    const Kind kind = content_.trailing.kind;
    trailingSpinner_->setVisible(kind == Kind::spinner);
    status_->setVisible(kind == Kind::label);
    status_->setText(content_.trailing.text);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, content_.trailing.colour);
    status_->setPalette(palette);
    const bool isButton = kind == Kind::primaryButton || kind == Kind::secondaryButton;
    button_->setVisible(isButton);
    // For other kinds the hidden button keeps its previous text, style and enabled state.
    if (isButton) {
        button_->setText(content_.trailing.text);
        button_->setStyle(QuorvelButtonStyle{kind == Kind::primaryButton ? QuorvelButtonKind::Primary : QuorvelButtonKind::Secondary,
                                             QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
        button_->setEnabled(content_.trailing.enabled);
    }
    quorvelHelp(more_, QStringLiteral("More for ") + content_.title);
    more_->setAccessibleName(QStringLiteral("More for ") + content_.title);
}

} // namespace quorvel
