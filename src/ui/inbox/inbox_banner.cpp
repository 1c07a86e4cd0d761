/*
 * Forms a strip that reports either an error or a message of the inbox, with the buttons that suit
 * it. The kind is fixed at construction and decides layout, colours and which buttons exist. Text
 * and button states are never set from outside: refresh() pulls them from the model and the view
 * each time the view signals a change. Clicks go straight to the model or the view, so the strip
 * itself holds no inbox state.
 */
#include "ui/inbox/inbox_banner.h"

#include "inbox/inbox_model.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"
#include "ui/inbox/inbox_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace quorvel {

// The view is both parent and data source. The banner keeps a plain reference to it, which the
// parent's ownership of the banner supports.
InboxBanner::InboxBanner(InboxView& view, Kind kind)
    : QWidget(&view)
    , view_(view)
    , kind_(kind)
{
    const bool error = kind_ == Kind::Error;
    setObjectName(error ? QStringLiteral("inbox.errorBanner") : QStringLiteral("inbox.messageBanner"));
    auto* row = new QHBoxLayout(this);
    if (error)
        row->setContentsMargins(12, 12, 12, 12);
    else
        row->setContentsMargins(20, 9, 20, 9);
    row->setSpacing(8);
    if (error) {
        auto* symbol = new QLabel(this);
        symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("exclamationmark.triangle"), QColor(255, 149, 0), 14,
            devicePixelRatioF()));
        row->addWidget(symbol, 0, Qt::AlignTop);
    }
    text_ = new QLabel(this);
    text_->setObjectName(error ? QStringLiteral("inbox.errorText") : QStringLiteral("inbox.messageText"));
    QFont font = text_->font();
    font.setPixelSize(12);
    text_->setFont(font);
    text_->setWordWrap(true);
    // Error text can be selected for copying and may grow to any height. A message is capped: a
    // line spacing of 14.2 gives 28.4, rounded up to 29, plus 1, so 30 pixels.
    if (error)
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    else
        text_->setMaximumHeight(int(std::ceil(2 * QFontMetricsF(font).lineSpacing())) + 1); // two lines at most
    row->addWidget(text_, 1, error ? Qt::AlignTop : Qt::AlignVCenter);
    if (error) {
        // Buttons join the row in the order they are made, so these come after the text and before
        // the dismiss button.
        retry_ = addButton(QStringLiteral("Retry Filing"), true);
        keep_ = addButton(QStringLiteral("Keep in the Waiting Room"), false);
        connect(retry_, &QAbstractButton::clicked, this, [this] { view_.model().start(); });
        connect(keep_, &QAbstractButton::clicked, this, [this] { view_.model().keepPendingOriginals(); });
    } else {
        showBoard_ = addButton(QStringLiteral("Show Board"), false);
        undo_ = addButton(QStringLiteral("Undo"), false);
        connect(showBoard_, &QAbstractButton::clicked, this, [this] { view_.showLastDestination(); });
        connect(undo_, &QAbstractButton::clicked, this, [this] { view_.model().undo(); });
    }
    dismiss_ = new QuorvelButton(this);
    dismiss_->setObjectName(error ? QStringLiteral("inbox.dismissError") : QStringLiteral("inbox.dismissMessage"));
    dismiss_->setStyle(QuorvelIconButtonStyle {QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact,
        QuorvelButtonTone::Automatic});
    dismiss_->setSymbol(QStringLiteral("xmark"));
    dismiss_->setAccessibleName(error ? QStringLiteral("Dismiss Waiting Room error")
                                      : QStringLiteral("Dismiss saved message"));
    row->addWidget(dismiss_, 0, error ? Qt::AlignTop : Qt::AlignVCenter);
    connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        if (kind_ == Kind::Error)
            view_.dismissError();
        else
            view_.dismissMessage();
    });
    connect(&view_, &InboxView::changed, this, &InboxBanner::refresh);
    // The signal only announces later changes, so the first state has to be fetched here. It comes
    // last because refresh() uses the label and buttons made above.
    refresh();
}

// Relies on the constructor having installed the horizontal layout already, which makes the cast
// valid. The title becomes part of the object name, as in "inbox.banner.Undo", so rewording a
// button renames it as well.
QuorvelButton* InboxBanner::addButton(const QString& title, bool primary)
{
    auto* button = new QuorvelButton(this);
    button->setText(title);
    button->setObjectName(QStringLiteral("inbox.banner.") + title);
    button->setStyle(QuorvelButtonStyle {primary ? QuorvelButtonKind::Primary : QuorvelButtonKind::Secondary,
        QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    static_cast<QHBoxLayout*>(layout())->addWidget(button, 0, kind_ == Kind::Error ? Qt::AlignTop : Qt::AlignVCenter);
    return button;
}

void InboxBanner::refresh()
{
    const InboxModel& model = view_.model();
    const std::optional<QString> text = kind_ == Kind::Error ? model.error() : model.message();
    // No text hides the whole strip, and the return then leaves the old text and buttons untouched
    // until there is something to show.
    setVisible(text.has_value());
    if (!text)
        return;
    text_->setText(*text);
    // Running work disables the action buttons but does not hide them. With pending() at 2 and one
    // interrupted transfer, Retry and Keep are visible but cannot be pressed until pending() is
    // back at 0.
    const bool idle = model.pending() <= 0;
    if (kind_ == Kind::Error) {
        // An error without an interrupted transfer has nothing to retry or keep, so it shows only
        // its text and the dismiss button.
        const bool interrupted = model.pendingTransferCount() >= 1;
        retry_->setVisible(interrupted);
        keep_->setVisible(interrupted);
        retry_->setEnabled(idle);
        keep_->setEnabled(idle);
    } else {
        showBoard_->setVisible(view_.lastDestination().has_value());
        undo_->setVisible(model.canUndo());
        undo_->setEnabled(idle);
    }
}

void InboxBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (kind_ == Kind::Error) {
        // The same orange as the warning symbol, since 149 / 255 is about 0.584, at 8 percent
        // opacity.
        painter.fillRect(rect(), QColor::fromRgbF(1, 0.584f, 0, 0.08f));
    } else {
        // Resolved on every paint, so the tint follows the widget's current appearance.
        const StyleColour accent = QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(this));
        painter.fillRect(rect(), accent.withAlpha(0.07).toColor());
    }
}

} // namespace quorvel
