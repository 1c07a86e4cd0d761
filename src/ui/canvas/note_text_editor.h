#pragma once

#include "values/note_style.h"

#include <QPlainTextEdit>

#include <memory>

namespace quorvel {

class AnnotationTextLayout;

// The text editor laid over a note card while its text is edited. It keeps
// the text, the caret, the selection and its own undo history, and draws
// them with the note card's own text layout at the card's width: the text
// stands exactly where the card shows it before and after editing, so
// nothing moves or rewraps when editing starts or ends. It covers the whole
// card (the insets are part of the layout) and has no background of its
// own. Reports the whole text after every change and Escape as "done".
class NoteTextEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit NoteTextEditor(QWidget* parent = nullptr);

    // Replaces the text only when it differs, so the caret stays put when
    // the document echoes the editor's own change. `width` is the note's
    // width in canvas points.
    void configure(const QString& text, const NoteStyle& style, double zoom, double width);

    // The layout the editor draws with (the card's).
    std::shared_ptr<AnnotationTextLayout> textLayout() const;
    // Where the caret is drawn, in the editor's coordinates.
    QRectF caretRect() const;
    double zoom() const { return zoom_; }
    // Where the card's top-left corner lies in the editor (the card may sit
    // between pixels; the editor cannot).
    void setCardOrigin(QPointF origin);

Q_SIGNALS:
    void textEdited(const QString& text);
    void done();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QRectF caretRect(const AnnotationTextLayout& layout) const;
    qsizetype positionAt(QPointF point) const;
    bool moveVertically(int direction, bool keepAnchor);

    bool configuring_ = false;
    NoteStyle style_;
    double zoom_ = 0;
    double width_ = 0;
    QPointF origin_;
    std::optional<double> goalX_; // kept while the caret moves up and down
};

} // namespace quorvel
