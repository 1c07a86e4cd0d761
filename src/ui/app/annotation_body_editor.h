#pragma once

#include <QPlainTextEdit>

namespace quorvel {

// The plain-text field an annotation's body is written in. Ctrl+Return (with
// any other modifiers) asks to save, Escape asks to cancel even while an
// input method is composing; Return and keypad Enter insert a line break.
// Pasted text arrives without its formatting. With a byte limit set, typing,
// pasting, dropping and input-method commits stop at the limit as they
// arrive: what would pass it is cut at a character boundary (or refused) and
// inputCut() tells the owner. Knows nothing of annotations.
class AnnotationBodyEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit AnnotationBodyEditor(QWidget* parent = nullptr);

    // Replaces the whole text when it differs, unless an input method is
    // composing; equal text leaves selection and undo history alone.
    void setBody(const QString& text);
    QString body() const { return toPlainText(); }
    bool composing() const { return composing_; }
    // The most UTF-8 bytes the text may hold; 0 means no limit.
    void setByteLimit(qsizetype bytes) { byteLimit_ = bytes; }
    qsizetype byteLimit() const { return byteLimit_; }

Q_SIGNALS:
    void bodyEdited(const QString& text);
    void saveRequested();
    void cancelRequested();
    void inputCut();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void showEvent(QShowEvent* event) override;

private:
    // How much of `text` fits in place of the selection; emits inputCut()
    // when that is less than all of it.
    QString fitting(const QString& text);

    bool composing_ = false;
    qsizetype byteLimit_ = 0;
};

} // namespace quorvel
