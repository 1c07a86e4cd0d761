/*
 * Takes keys and clicks for a note's text, while the drawing and the hit testing go through an
 * AnnotationTextLayout built from the same text. configure() stores the style, zoom and width that
 * textLayout() needs, so it has to run before clicks or painting mean anything. A mouse point is
 * taken back through the card origin and the zoom to a text position, which becomes the text
 * cursor. The cursor's signals then repaint the viewport, and paintEvent() maps layout boxes
 * forward by the same origin and zoom.
 */
#include "ui/canvas/note_text_editor.h"

#include "annotations/annotation_text_layout.h"
#include "elements/note_font.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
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
    setCursorWidth(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    // The widget's own text drawing stays invisible: the note's layout
    // draws the text, the selection and the caret (paintEvent).
    QPalette p = palette();
    p.setColor(QPalette::Text, Qt::transparent);
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Highlight, Qt::transparent);
    p.setColor(QPalette::HighlightedText, Qt::transparent);
    setPalette(p);
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Text set by configure() repaints but is not reported, or the owner would get its own
        // value back as an edit.
        if (!configuring_)
            Q_EMIT textEdited(toPlainText());
        viewport()->update();
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, viewport(), qOverload<>(&QWidget::update));
    connect(this, &QPlainTextEdit::selectionChanged, viewport(), qOverload<>(&QWidget::update));
}

void NoteTextEditor::configure(const QString& text, const NoteStyle& style, double zoom, double width)
{
    configuring_ = true;
    // setPlainText() moves the caret to the start and clears the undo history, so equal text must
    // not reach it.
    if (toPlainText() != text)
        setPlainText(text);
    // A change of text alone needs nothing here, since textChanged has already asked for a
    // repaint.
    if (!(style == style_) || zoom != zoom_ || width != width_) {
        style_ = style;
        zoom_ = zoom;
        width_ = width;
        // The hidden text keeps a size close to the drawn one, so the
        // widget's input method and accessibility see sensible boxes.
        QFont font(NoteFont::family());
        // A 14 point note at zoom 1.5 gets 21 pixels. At a tiny zoom the product rounds to 0,
        // which setPixelSize() does not accept, hence the floor of 1.
        font.setPixelSize(std::max(1, int(std::round(style.fontSize * zoom))));
        setFont(font);
        viewport()->update();
    }
    configuring_ = false;
}

// The layout is asked for in canvas points, without the zoom, so zooming does not change where
// lines break.
std::shared_ptr<AnnotationTextLayout> NoteTextEditor::textLayout() const
{
    return AnnotationTextLayout::note(toPlainText(), style_, width_);
}

void NoteTextEditor::setCardOrigin(QPointF origin)
{
    if (origin_ == origin)
        return;
    origin_ = origin;
    viewport()->update();
}

QRectF NoteTextEditor::caretRect() const
{
    return caretRect(*textLayout());
}

// Scales the caret's place and height but not its width; paintEvent() works out a width of its
// own. With origin (0.5, 0) and zoom 2, a caret at (10, 20) that is 18 high lands at (20.5, 40)
// and is 36 high.
QRectF NoteTextEditor::caretRect(const AnnotationTextLayout& layout) const
{
    const QRectF local = layout.caretRect(textCursor().position());
    return QRectF(origin_ + local.topLeft() * zoom_, QSizeF(local.width(), local.height() * zoom_));
}

// The reverse of the mapping in caretRect(): with origin (0.5, 0) and zoom 2, the point (20.5, 40)
// becomes (10, 20) in the layout. The zoom is 0 until configure() has run, and the check keeps
// that out of the division.
qsizetype NoteTextEditor::positionAt(QPointF point) const
{
    if (zoom_ <= 0)
        return 0;
    return textLayout()->cursorAt((point - origin_) / zoom_);
}

void NoteTextEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (zoom_ <= 0)
        return;
    const auto layout = textLayout();
    const QTextCursor cursor = textCursor();
    // The selection goes under the text, in the text colour at a quarter of full opacity, so the
    // letters drawn over it in that same colour still stand out.
    if (cursor.hasSelection()) {
        const qsizetype from = cursor.selectionStart();
        const qsizetype to = cursor.selectionEnd();
        QColor selection = style_.foreground.color().toQColor();
        selection.setAlphaF(0.25f);
        for (const QRectF& r : layout->rects(AnnotationTextRange { from, to - from }))
            painter.fillRect(QRectF(origin_ + r.topLeft() * zoom_, r.size() * zoom_), selection);
    }
    layout->draw(painter, origin_, zoom_);
    if (hasFocus() && !cursor.hasSelection()) {
        // The caret in the text colour, as tall as a line.
        // The paint's own layout: asking for it again would copy the text
        // out of the document and look the layout up a second time.
        const QRectF caret = caretRect(*layout);
        // Size 24 at zoom 1 gives a caret 1.5 pixels wide, and zoom 2 gives 3. Size 12 at zoom 1
        // would give 0.75 and is raised to 1. The bar is centred on the caret's x.
        const double w = std::max(1.0, 1.5 * zoom_ * style_.fontSize / 24);
        painter.fillRect(QRectF(caret.x() - w / 2, caret.y(), w, caret.height()), style_.foreground.color().toQColor());
    }
}

// The base class would shift the viewport's pixels, but painting and positionAt() take no account
// of a scroll offset, so a repaint in place is enough.
void NoteTextEditor::scrollContentsBy(int, int)
{
    // The layout never scrolls: the card grows with its text.
    viewport()->update();
}

void NoteTextEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QPlainTextEdit::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    QTextCursor cursor = textCursor();
    // Shift keeps the old anchor and so extends the selection to the click; otherwise the anchor
    // moves along and the selection is dropped.
    cursor.setPosition(int(positionAt(event->position())),
        event->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
    goalX_.reset();
    event->accept();
}

void NoteTextEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QPlainTextEdit::mouseMoveEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    // The anchor stays where the press put it, so the drag selects from there.
    cursor.setPosition(int(positionAt(event->position())), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    event->accept();
}

void NoteTextEditor::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QPlainTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    // The position comes from the drawn layout first, so the word selected is the one under the
    // pointer there, not in the hidden text.
    cursor.setPosition(int(positionAt(event->position())));
    cursor.select(QTextCursor::WordUnderCursor);
    setTextCursor(cursor);
    event->accept();
}

// The first step stores the caret's x and later steps aim for it. From x 80, passing a short line
// that ends at x 30, the caret returns to 80 on the next long line. With no line further in that
// direction it goes to the start or the end of the text.
bool NoteTextEditor::moveVertically(int direction, bool keepAnchor)
{
    const auto layout = textLayout();
    QTextCursor cursor = textCursor();
    const qsizetype position = cursor.position();
    if (!goalX_)
        goalX_ = layout->caretRect(position).x();
    const std::optional<qsizetype> target = layout->cursorOnAdjacentLine(position, direction, *goalX_);
    const qsizetype next = target ? *target : (direction < 0 ? 0 : toPlainText().size());
    cursor.setPosition(int(next), keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    const std::optional<double> goal = goalX_;
    setTextCursor(cursor);
    goalX_ = goal;
    return true;
}

void NoteTextEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT done();
        event->accept();
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Combinations with Ctrl, Alt or Meta are left to the base class.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Lines are the drawn lines: moving between them follows the layout.
    if (plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        moveVertically(event->key() == Qt::Key_Up ? -1 : 1, shift);
        event->accept();
        return;
    }
    if (plain && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        const auto bounds = textLayout()->lineBounds(textCursor().position());
        QTextCursor cursor = textCursor();
        cursor.setPosition(int(event->key() == Qt::Key_Home ? bounds.first : bounds.second),
            shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        setTextCursor(cursor);
        goalX_.reset();
        event->accept();
        return;
    }
    // Other keys may move the caret sideways or change the text, so the next vertical move starts
    // from a fresh x.
    goalX_.reset();
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace quorvel
