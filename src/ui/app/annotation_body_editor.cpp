/*
 * A plain text editor for an annotation that keeps what the user enters within a limit counted in
 * UTF-8 bytes. Typed characters, line breaks, input method commits and pasted text pass through
 * fitting() before they reach the document; text given to setBody() does not. User edits are
 * reported through bodyEdited with the whole text. Saving and cancelling are only requested by
 * signals, and acting on them is left to the listener.
 */
#include "ui/app/annotation_body_editor.h"

#include "values/canonical_text.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace quorvel {

namespace {

// On macOS Qt reports the Command key as ControlModifier, so there this is Command-Return. Further
// modifiers do not prevent a save.
bool isSave(const QKeyEvent& event)
{
    // Return only: keypad Enter arrives as Key_Enter and never saves.
    return event.key() == Qt::Key_Return && (event.modifiers() & Qt::ControlModifier);
}

} // namespace

AnnotationBodyEditor::AnnotationBodyEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setAccessibleName(QStringLiteral("Annotation text"));
    setPlaceholderText(QStringLiteral("Add a note\u2026"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setTabChangesFocus(true);
    QFont font = this->font();
    font.setPixelSize(13);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, QColor::fromRgbF(0.25f, 0.27f, 0.30f));
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    // These margins alone set the inset of the text, so the document's own margin is zeroed below.
    setViewportMargins(7, 6, 7, 6);
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT bodyEdited(toPlainText()); });
}

// Returns the part of the text that may be inserted at the cursor, and emits inputCut when that is
// not all of it. A limit of zero or less means no limit.
QString AnnotationBodyEditor::fitting(const QString& text)
{
    if (byteLimit_ <= 0 || text.isEmpty())
        return text;
    // The selection is replaced; the document's paragraph separators are
    // one byte each in the body.
    QString selected = textCursor().selectedText();
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // With a limit of 10, a body of 8 bytes and 3 of them selected, the room is 10 - (8 - 3) = 5
    // bytes.
    const qsizetype room = byteLimit_ - (utf8Length(toPlainText()) - utf8Length(selected));
    if (utf8Length(text) <= room)
        return text;
    Q_EMIT inputCut();
    // A body set from outside may already exceed the limit, which makes the room negative; it then
    // counts as zero.
    return utf8GraphemePrefix(text, std::max<qsizetype>(room, 0));
}

void AnnotationBodyEditor::setBody(const QString& text)
{
    // Replacing the document would break off a composition in progress. Skipping equal text keeps
    // the cursor and the undo history, which setPlainText() resets.
    if (composing_ || toPlainText() == text)
        return;
    // Without the blocker, text set from outside would come back as a user edit through
    // bodyEdited.
    const QSignalBlocker blocker(this);
    setPlainText(text);
}

bool AnnotationBodyEditor::event(QEvent* event)
{
    // Claim the two keys before any shortcut of the window can take them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || isSave(*key)) {
            // An accepted override makes Qt deliver the key as a normal press, which
            // keyPressEvent() then handles.
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void AnnotationBodyEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Ends the composing state, so that a later setBody() is not ignored.
        composing_ = false;
        event->accept();
        Q_EMIT cancelRequested();
        return;
    }
    if (isSave(*event)) {
        event->accept();
        Q_EMIT saveRequested();
        return;
    }
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) {
        // A line break, whatever else is held (keypad Enter included).
        event->accept();
        // The base class would turn Shift+Return into a line separator character; inserting the
        // text directly gives a plain newline every time.
        if (!fitting(QStringLiteral("\n")).isEmpty())
            insertPlainText(QStringLiteral("\n"));
        return;
    }
    const QString typed = event->text();
    const bool types = !typed.isEmpty() && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (types && fitting(typed) != typed) {
        // A key that would pass the limit types nothing.
        event->accept();
        return;
    }
    // Navigation, deletion and Control shortcuts go through unchecked; a paste is limited in
    // insertFromMimeData().
    QPlainTextEdit::keyPressEvent(event);
}

void AnnotationBodyEditor::inputMethodEvent(QInputMethodEvent* event)
{
    composing_ = !event->preeditString().isEmpty();
    const QString commit = event->commitString();
    // Only committed text counts against the limit. fitting() shortens but never rewrites, so
    // comparing sizes is enough to detect a cut.
    const QString kept = fitting(commit);
    if (kept.size() != commit.size()) {
        // The replacement event keeps the preedit, attributes and replaced range, so composition
        // carries on as usual.
        QInputMethodEvent cut(event->preeditString(), event->attributes());
        cut.setCommitString(kept, event->replacementStart(), event->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

// Takes only the plain text, so formatting and images are dropped.
void AnnotationBodyEditor::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText())
        return;
    const QString kept = fitting(source->text());
    if (!kept.isEmpty())
        insertPlainText(kept);
}

void AnnotationBodyEditor::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    // Focus once the editor is really in its window; an editor gone by then
    // is left alone.
    QTimer::singleShot(0, this, [self = QPointer<AnnotationBodyEditor>(this)] {
        if (self && self->window() && self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace quorvel
