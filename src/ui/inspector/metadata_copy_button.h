#pragma once

#include "ui/controls/immediate_button.h"

#include "platform/clock.h"

#include <memory>

namespace quorvel {

// Copies one string on the press and confirms with a check mark for 0.9 s
// from the press that turned it on (later presses of a quick series do not
// extend it).
class MetadataCopyButton : public ImmediateButton {
    Q_OBJECT

public:
    static constexpr double kConfirmationSeconds = 0.9;

    MetadataCopyButton(const QString& text, const QString& label, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    const QString& label() const { return label_; }
    bool copied() const { return copied_; }

private:
    void press();
    void setCopied(bool copied);

    QString text_;
    QString label_;
    std::shared_ptr<Clock> clock_;
    bool copied_ = false;
};

// Clears the clipboard and writes exactly one plain-text string.
void metadataCopyPlainText(const QString& text);

} // namespace quorvel
