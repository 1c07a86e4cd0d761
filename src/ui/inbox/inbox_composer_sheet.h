#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace quorvel {

class InboxView;
class QuorvelButton;

// The composer: a window-modal sheet in which a note is written, a link
// pasted or hexadecimal colours entered, and saved into the Waiting Room.
// The text is the screen's `composition`.
class InboxComposerSheet : public QDialog {
    Q_OBJECT

public:
    explicit InboxComposerSheet(InboxView& view);

    void present();
    void dismiss();

    QPlainTextEdit* editor() const { return editor_; }
    QLabel* counter() const { return counter_; }
    QuorvelButton* saveButton() const { return save_; }
    QuorvelButton* cancelButton() const { return cancel_; }

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    InboxView& view_;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* counter_ = nullptr;
    QuorvelButton* save_ = nullptr;
    QuorvelButton* cancel_ = nullptr;
    bool dismissing_ = false;
};

} // namespace quorvel
