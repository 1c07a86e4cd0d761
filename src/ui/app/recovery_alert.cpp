/*
 * Puts the choice between recovering and discarding edits to the user in a modal box and returns
 * the answer. Every outcome other than a click on the discard button, including a question that
 * arrives while a box is open, resolves to Recover.
 */
#include "ui/app/recovery_alert.h"

#include "platform/logging.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

namespace quorvel {

RecoveryAlert::RecoveryAlert(QWidget* parent)
    : parent_(parent)
{
}

RecoveryPrompt::Choice RecoveryAlert::ask(const QUuid&, const QString&)
{
    if (showing_) {
        qCWarning(lcStore) << "A recovery question arrived while another was showing; the edits are kept.";
        return Choice::Recover;
    }
    showing_ = true;
    // Resets the flag on every way out, including an exception; left set, it would answer all
    // later questions with Recover unasked.
    const auto done = qScopeGuard([this] { showing_ = false; });

    QMessageBox box(parent_.data());
    box.setIcon(QMessageBox::Warning);
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(messageText());
    box.setInformativeText(informativeText());
    QPushButton* recover = box.addButton(recoverButton(), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(discardButton(), QMessageBox::DestructiveRole);
    box.setDefaultButton(recover);
    box.exec();
    // Closing the box without a button keeps the edits, like the default.
    return box.clickedButton() == discard ? Choice::Discard : Choice::Recover;
}

} // namespace quorvel
