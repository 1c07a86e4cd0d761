/*
 * Writes a string to the clipboard on a press and shows a check mark until a timer on the given
 * clock restores the copy icon.
 */
#include "ui/inspector/metadata_copy_button.h"

#include "ui/controls/quorvel_tooltip_modifier.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quorvel {

void metadataCopyPlainText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The clipboard takes ownership of the QMimeData.
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
}

MetadataCopyButton::MetadataCopyButton(const QString& text, const QString& label, std::shared_ptr<Clock> clock, QWidget* parent)
    : ImmediateButton(PointerActivationPhase::MouseDown, parent)
    , text_(text)
    , label_(label)
    , clock_(clock ? std::move(clock) : Clock::system())
{
    setObjectName(QStringLiteral("copy:") + label);
    setStyle(QuorvelIconButtonStyle { QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic });
    setSymbol(QStringLiteral("doc.on.doc"));
    setAccessibleName(label);
    quorvelHelp(this, label);
    setAction([this] { press(); });
}

void MetadataCopyButton::press()
{
    // Copying comes before the copied_ check, so a second press inside the 0.9 s still writes the
    // clipboard but starts no second timer.
    metadataCopyPlainText(text_);
    if (copied_)
        return; // the first press of the series ends the confirmation
    setCopied(true);
    // The timer can outlast the button; the QPointer is then null and the callback does nothing.
    QPointer<MetadataCopyButton> self(this);
    clock_->schedule(kConfirmationSeconds, this, [self] {
        if (self)
            self->setCopied(false);
    });
}

void MetadataCopyButton::setCopied(bool copied)
{
    copied_ = copied;
    setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
}

} // namespace quorvel
