#pragma once

#include <QFrame>
#include <QUrl>

class QLabel;
class QLineEdit;

namespace quorvel {

// The small panel over the tool bar where a web address is typed. Add
// checks the address and keeps the panel open with a message when it is not
// an http or https address with a host.
class LinkEntryPopover final : public QFrame {
    Q_OBJECT

public:
    explicit LinkEntryPopover(QWidget* parent = nullptr);

    void open();
    void submit();
    QLineEdit* field() const { return field_; }
    QString error() const;

    static QString invalidMessage() { return QStringLiteral("Enter a valid http or https URL."); }

Q_SIGNALS:
    void linkSubmitted(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
};

} // namespace quorvel
