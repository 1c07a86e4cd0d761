#include "ui/canvas/note_text_editor.h"

#include "elements/note_font.h"
#include "elements/note_text_layout.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>

#include <cmath>

namespace quorvel {

NoteTextEditor::NoteTextEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setAccessibleName(QStringLiteral("Note text"));
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!configuring_)
            Q_EMIT textEdited(toPlainText());
    });
}

void NoteTextEditor::configure(const QString& text, const NoteStyle& style, double zoom)
{
    configuring_ = true;
    if (toPlainText() != text)
        setPlainText(text);
    if (!(style == style_) || zoom != zoom_) {
        style_ = style;
        zoom_ = zoom;
        const double s = style.fontSize / 24;
        QFont font(NoteFont::family());
        // Point size from the pixel size the canvas draws with.
        font.setPointSizeF(std::max(0.5, style.fontSize * zoom * 72.0 / std::max(1, logicalDpiY())));
        setFont(font);
        QPalette p = palette();
        const QColor foreground = QColor::fromRgbF(static_cast<float>(style.foreground.red),
            static_cast<float>(style.foreground.green), static_cast<float>(style.foreground.blue));
        p.setColor(QPalette::Text, foreground);
        p.setColor(QPalette::Base, Qt::transparent);
        setPalette(p);
        setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
        // Extra space between lines, as the note layout measures it.
        QTextBlockFormat format;
        format.setLineHeight(NoteTextLayout::lineSpacing * s * zoom, QTextBlockFormat::LineDistanceHeight);
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        const bool modified = document()->isModified();
        cursor.joinPreviousEditBlock();
        cursor.mergeBlockFormat(format);
        cursor.endEditBlock();
        document()->setModified(modified);
    }
    configuring_ = false;
}

void NoteTextEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT done();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace quorvel
