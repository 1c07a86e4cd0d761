#pragma once

#include <QPlainTextEdit>

namespace quorvel {

// The plain-text field an annotation's body is written in. Ctrl+Return (with
// any other modifiers) asks to save, Escape asks to cancel even while an
// input method is composing; Return and keypad Enter insert a line break.
// Pasted text arrives without its formatting. Knows nothing of annotations.
class AnnotationBodyEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit AnnotationBodyEditor(QWidget* parent = nullptr);

    // Replaces the whole text when it differs, unless an input method is
    // composing; equal text leaves selection and undo history alone.
    void setBody(const QString& text);
    QString body() const { return toPlainText(); }
    bool composing() const { return composing_; }

Q_SIGNALS:
    void bodyEdited(const QString& text);
    void saveRequested();
    void cancelRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void showEvent(QShowEvent* event) override;

private:
    bool composing_ = false;
};

} // namespace quorvel
