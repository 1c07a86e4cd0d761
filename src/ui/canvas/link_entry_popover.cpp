/*
 * Takes a typed web address in a small panel that is hidden between uses and can be opened again.
 * Return in the field and the Add button both lead to submit, which either shows a message and
 * stays open or emits linkSubmitted with the parsed address. Cancel and Escape hide the panel
 * without a signal and leave the typed text in the field.
 */
#include "ui/canvas/link_entry_popover.h"

#include "media/canvas_image_importer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

LinkEntryPopover::LinkEntryPopover(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("linkEntry"));
    setStyleSheet(QStringLiteral("#linkEntry { background: white; border-radius: 10px; border: 1px solid #d0d0d4; }"
                                 "QLabel { color: black; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Add a link"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("https://example.com"));
    field_->setFixedWidth(280);
    column->addWidget(field_);
    error_ = new QLabel(this);
    error_->setStyleSheet(QStringLiteral("color: #d70015; font-size: 11px;"));
    error_->hide();
    column->addWidget(error_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(add);
    column->addLayout(row);
    connect(cancel, &QPushButton::pressed, this, &QWidget::hide);
    connect(add, &QPushButton::pressed, this, &LinkEntryPopover::submit);
    connect(field_, &QLineEdit::returnPressed, this, &LinkEntryPopover::submit);
    adjustSize();
    hide();
}

// isVisible is also false while the panel itself is hidden, so a message counts only while it can
// be seen.
QString LinkEntryPopover::error() const { return error_->isVisible() ? error_->text() : QString(); }

void LinkEntryPopover::open()
{
    error_->hide();
    // A hidden label takes no room in the layout, so the panel shrinks back here after an attempt
    // that ended with a message.
    adjustSize();
    show();
    raise();
    field_->setFocus();
}

void LinkEntryPopover::submit()
{
    const std::optional<QUrl> url = validWebURL(field_->text());
    if (!url) {
        error_->setText(invalidMessage());
        error_->show();
        adjustSize();
        field_->setFocus();
        return;
    }
    // Only an accepted address is cleared; a refused one stays for correction. The signal comes
    // last, so its receivers find the panel already closed.
    field_->clear();
    error_->hide();
    hide();
    Q_EMIT linkSubmitted(*url);
}

void LinkEntryPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace quorvel
