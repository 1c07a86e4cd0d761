#pragma once

#include <QFrame>
#include <QUrl>
#include <optional>

class QLabel;
class QLineEdit;

namespace quorvel {

// The panel over the tool bar's "Add font" tool: import font files, or
// paste the address of a Google Fonts or Fontshare family or of a font file.
// It imports nothing itself: `filesRequested` and `urlSubmitted` hand the
// choice to the canvas, which closes the panel.
class FontCapturePopover final : public QFrame {
    Q_OBJECT
public:
    explicit FontCapturePopover(QWidget* parent = nullptr);

    // Shows the panel afresh: empty field, no error.
    void open();
    void submit();
    QLineEdit* field() const { return field_; }
    QString error() const;

    // The address a typed text stands for, when it is a font address;
    // "https://" goes in front of a text without "://".
    static std::optional<QUrl> checkedAddress(const QString& text);
    static QString refusedMessage()
    {
        return QStringLiteral("Paste a Google Fonts or Fontshare family URL, or a direct font-file URL.");
    }

Q_SIGNALS:
    void filesRequested();
    void urlSubmitted(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
};

} // namespace quorvel
