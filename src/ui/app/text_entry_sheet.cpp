/*
 * Builds a small window-modal dialog that asks for one name and reports the outcome by signal. The
 * trimmed text governs both the Continue button and the submission, so the two agree on what
 * counts as blank. The dialog is closed before either signal is sent, so receivers run with the
 * sheet already hidden.
 */
#include "ui/app/text_entry_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

TextEntrySheet::TextEntrySheet(const QString& title, const QString& initialValue, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("text.entry.sheet"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(340);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("text.entry.title"));
    QFont font = heading->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);

    field_ = new QLineEdit(initialValue, this);
    field_->setObjectName(QStringLiteral("text.entry.field"));
    field_->setPlaceholderText(QStringLiteral("Name"));
    layout->addWidget(field_);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("text.entry.cancel"));
    // Dialog buttons are auto-default unless told otherwise, and a focused one would take Return
    // away from Continue.
    cancel->setAutoDefault(false);
    continue_ = new QPushButton(QStringLiteral("Continue"), this);
    continue_->setObjectName(QStringLiteral("text.entry.continue"));
    continue_->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(continue_);
    layout->addLayout(row);

    const auto updateEnabled = [this] { continue_->setEnabled(!trimmedName(field_->text()).isEmpty()); };
    connect(field_, &QLineEdit::textChanged, this, updateEnabled);
    // The initial text was set before the connection was made, so the first state has to be
    // computed by hand.
    updateEnabled();
    connect(cancel, &QPushButton::clicked, this, &TextEntrySheet::reject);
    connect(continue_, &QPushButton::clicked, this, &TextEntrySheet::submit);
    // Return in the field reaches Continue as the default button, which is
    // disabled (so Return does nothing) while the name is blank.

    field_->setFocus(Qt::OtherFocusReason);
    field_->selectAll();
}

void TextEntrySheet::submit()
{
    const QString name = trimmedName(field_->text());
    // submit is public and can be called while the button is disabled, so it checks the name
    // itself. The flag is set before closing and lets a name through only once.
    if (name.isEmpty() || done_)
        return;
    done_ = true;
    QDialog::accept();
    Q_EMIT submitted(name);
}

// Escape and closing the window come through here too, so they count as a cancel just like the
// button.
void TextEntrySheet::reject()
{
    QDialog::reject();
    Q_EMIT cancelled();
}

} // namespace quorvel
