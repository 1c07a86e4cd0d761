/*
 * Shows a window-modal sheet for writing a note whose text belongs to the InboxView, not to the
 * sheet. Edits go to the view through setComposition, and the view's changed signal brings the
 * counter and the Save button up to date. Save, Cancel, Return and Escape are requests to the
 * view; the sheet itself closes through dismiss.
 */
#include "ui/inbox/inbox_composer_sheet.h"

#include "inbox/inbox_composer_rules.h"
#include "ui/controls/quorvel_button.h"
#include "ui/inbox/inbox_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quorvel {

InboxComposerSheet::InboxComposerSheet(InboxView& view)
    : QDialog(&view, Qt::Sheet)
    , view_(view)
{
    setObjectName(QStringLiteral("inbox.composer"));
    setWindowTitle(QStringLiteral("Save to the Waiting Room"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(450);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(15);

    auto* title = new QLabel(QStringLiteral("Save to the Waiting Room"), this);
    QFont headline = title->font();
    headline.setPixelSize(13);
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    column->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("Write a note, paste a link, or enter hex colors."), this);
    QFont caption = hint->font();
    caption.setPixelSize(11);
    hint->setFont(caption);
    hint->setStyleSheet(QStringLiteral("color: rgba(60, 60, 67, 0.6);"));
    column->addWidget(hint);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("inbox.composerText"));
    QFont body = editor_->font();
    body.setPixelSize(14);
    editor_->setFont(body);
    editor_->setFixedHeight(180);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(0, 0, 0, 31); }"));
    column->addWidget(editor_);

    auto* row = new QHBoxLayout;
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("inbox.composerCount"));
    counter_->setFont(caption);
    counter_->setStyleSheet(QStringLiteral("color: rgba(60, 60, 67, 0.6);"));
    row->addWidget(counter_);
    row->addStretch(1);
    cancel_ = new QuorvelButton(this);
    cancel_->setObjectName(QStringLiteral("inbox.composerCancel"));
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->setStyle(QuorvelButtonStyle {QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular,
        QuorvelButtonTone::Automatic});
    row->addWidget(cancel_);
    save_ = new QuorvelButton(this);
    save_->setObjectName(QStringLiteral("inbox.composerSave"));
    save_->setText(QStringLiteral("Save"));
    save_->setStyle(QuorvelButtonStyle {QuorvelButtonKind::Primary, QuorvelButtonSize::Regular,
        QuorvelButtonTone::Automatic});
    row->addWidget(save_);
    column->addLayout(row);

    // The comparison keeps text that came from the view, as when present fills the editor, from
    // being sent back to it as a new edit.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (editor_->toPlainText() != view_.composition())
            view_.setComposition(editor_->toPlainText());
    });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { view_.cancelComposer(); });
    connect(save_, &QAbstractButton::clicked, this, [this] { view_.saveComposition(); });
    connect(&view_, &InboxView::changed, this, &InboxComposerSheet::refresh);
    refresh();
}

void InboxComposerSheet::present()
{
    // The editor is filled only when its text differs, because setPlainText resets the cursor and
    // the undo history.
    if (editor_->toPlainText() != view_.composition())
        editor_->setPlainText(view_.composition());
    refresh();
    // Shows the sheet and returns at once, unlike exec; the outcome comes later through the view.
    open();
    editor_->setFocus();
}

void InboxComposerSheet::dismiss()
{
    // While the flag is set, a reject that arrives during closing goes straight to QDialog instead
    // of asking the view to cancel once more.
    dismissing_ = true;
    QDialog::reject();
    dismissing_ = false;
}

void InboxComposerSheet::reject()
{
    // Escape and the window's own close: the same as "Cancel".
    if (dismissing_) {
        QDialog::reject();
        return;
    }
    // The sheet stays open here; the view is told of the cancel, and closing is left to a call of
    // dismiss.
    view_.cancelComposer();
}

void InboxComposerSheet::keyPressEvent(QKeyEvent* event)
{
    // Return is the sheet's default key; the editor keeps it for new lines
    // while it has the focus.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        view_.saveComposition();
        return;
    }
    // Other keys keep the dialog's usual handling, through which Escape reaches reject.
    QDialog::keyPressEvent(event);
}

// Reads the view's text, not the editor's, so the count and the Save button describe what the view
// holds. It does not write to the editor; present does that.
void InboxComposerSheet::refresh()
{
    const QString text = view_.composition();
    counter_->setText(InboxComposerRules::counterText(text));
    save_->setEnabled(InboxComposerRules::canSave(text));
}

} // namespace quorvel
