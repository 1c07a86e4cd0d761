#pragma once

#include <QDialog>
#include <QString>
#include <QUuid>

#include <functional>

class QLineEdit;
class QPushButton;

namespace quorvel {

// A window's pending name request.
struct TextPrompt {
    QUuid id = QUuid::createUuid();
    QString title;
    QString value;
    std::function<void(const QString&)> submit;
};

// A window's pending report, dismissed with "OK": a failure, or news the
// user asked for (shown with the information icon, not the warning one).
struct WorkspaceAlert {
    enum class Kind { Failure, Information };
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
    Kind kind = Kind::Failure;
};

// The sheet that asks for a name: a heading, the name field and
// Cancel / Continue. Only a name with something left after trimming white
// space and line breaks at both ends is submitted.
class TextEntrySheet : public QDialog {
    Q_OBJECT

public:
    TextEntrySheet(const QString& title, const QString& initialValue, QWidget* parent = nullptr);

    static QString trimmedName(const QString& text) { return text.trimmed(); }

    QLineEdit* field() const { return field_; }
    QPushButton* continueButton() const { return continue_; }
    // Submits the trimmed text when it is not empty; otherwise nothing happens.
    void submit();

Q_SIGNALS:
    void submitted(const QString& name);
    void cancelled();

protected:
    void reject() override;

private:
    QLineEdit* field_ = nullptr;
    QPushButton* continue_ = nullptr;
    bool done_ = false;
};

} // namespace quorvel
