#pragma once

#include "values/note_style.h"

#include <QPlainTextEdit>

namespace quorvel {

// The text editor laid over a note card while its text is edited: plain
// text in the note's font, colour and line spacing at the canvas zoom, no
// background or scroll bars of its own (the card draws the note behind it).
// Reports the whole text after every change and Escape as "done". Its own
// undo stack serves Ctrl+Z while it has the keyboard.
class NoteTextEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit NoteTextEditor(QWidget* parent = nullptr);

    // Replaces the text only when it differs, so the caret stays put when
    // the document echoes the editor's own change.
    void configure(const QString& text, const NoteStyle& style, double zoom);

Q_SIGNALS:
    void textEdited(const QString& text);
    void done();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool configuring_ = false;
    NoteStyle style_;
    double zoom_ = 0;
};

} // namespace quorvel
