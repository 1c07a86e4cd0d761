#include "ui/app/annotation_body_editor.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

namespace quorvel {

namespace {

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
    setViewportMargins(7, 6, 7, 6);
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT bodyEdited(toPlainText()); });
}

void AnnotationBodyEditor::setBody(const QString& text)
{
    if (composing_ || toPlainText() == text)
        return;
    const QSignalBlocker blocker(this);
    setPlainText(text);
}

bool AnnotationBodyEditor::event(QEvent* event)
{
    // Claim the two keys before any shortcut of the window can take them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || isSave(*key)) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void AnnotationBodyEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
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
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void AnnotationBodyEditor::inputMethodEvent(QInputMethodEvent* event)
{
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void AnnotationBodyEditor::insertFromMimeData(const QMimeData* source)
{
    if (source && source->hasText())
        insertPlainText(source->text());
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
