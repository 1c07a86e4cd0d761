/*
 * Shows how many selected items are on view and offers to remove or move them. The bar keeps no
 * selection of its own: refresh() reads the view again whenever InboxView::changed fires. The
 * buttons only call the view, which does the work and reports back through the same signal.
 */
#include "ui/inbox/inbox_selection_bar.h"

#include "inbox/inbox_drag.h"
#include "inbox/inbox_model.h"
#include "ui/controls/quorvel_button.h"
#include "ui/inbox/inbox_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace quorvel {

InboxSelectionBar::InboxSelectionBar(InboxView& view)
    : QWidget(&view)
    , view_(view)
{
    setObjectName(QStringLiteral("inbox.selectionBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(15, 15, 15, 15);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("inbox.selectionCount"));
    QFont font = count_->font();
    font.setPixelSize(12);
    count_->setFont(font);
    count_->setStyleSheet(QStringLiteral("color: rgba(60, 60, 67, 0.6);"));
    row->addWidget(count_);
    row->addStretch(1);
    remove_ = new QuorvelButton(this);
    remove_->setObjectName(QStringLiteral("inbox.remove"));
    remove_->setText(QStringLiteral("Remove"));
    remove_->setStyle(QuorvelButtonStyle {QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular,
        QuorvelButtonTone::Automatic});
    row->addWidget(remove_);
    move_ = new QuorvelButton(this);
    move_->setObjectName(QStringLiteral("inbox.move"));
    move_->setText(QStringLiteral("Move to Board…"));
    move_->setStyle(QuorvelButtonStyle {QuorvelButtonKind::Primary, QuorvelButtonSize::Regular,
        QuorvelButtonTone::Automatic});
    row->addWidget(move_);
    connect(remove_, &QAbstractButton::clicked, this, [this] { view_.removeSelected(); });
    connect(move_, &QAbstractButton::clicked, this, [this] { view_.requestDestinations(false); });
    connect(&view_, &InboxView::changed, this, &InboxSelectionBar::refresh);
    // The signal covers later changes only, so the first state is read here. This already calls
    // into the view, which must have its search and services ready by then.
    refresh();
}

void InboxSelectionBar::refresh()
{
    // Only what shows is counted and acted on.
    const qsizetype shown = view_.actionable().size();
    // Visibility follows the whole selection, the count only its shown part. With three items
    // selected and all of them filtered out, the bar stays, reads "0 selected" and has both
    // buttons disabled.
    setVisible(!view_.selection().isEmpty());
    count_->setText(QString::number(shown) + QStringLiteral(" selected"));
    const bool idle = view_.model().pending() <= 0;
    remove_->setEnabled(idle && shown > 0);
    // Pending model work disables both buttons, but the upper limit applies to moving alone.
    move_->setEnabled(idle && shown > 0 && shown <= InboxDrag::kMaximumItems);
}

void InboxSelectionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(246, 245, 242, 235));
    painter.fillRect(QRectF(0, 0, width(), 1), QColor(0, 0, 0, 18));
}

} // namespace quorvel
