#pragma once

#include "values/annotation_anchor.h"
#include "values/note_style.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <utility>

class QPainter;

namespace quorvel {

// The one layout of a note's text: the note card draws with it, clicks on a
// note become character ranges through it and quoted passages get their
// highlight rectangles from it, so highlights sit on the drawn glyphs.
// Points and rectangles are element-local (canvas points from the note's
// top-left corner, unrotated). Positions are UTF-16 units of the note text.
// Main thread only.
class AnnotationTextLayout {
public:
    // The shared layout for these values, from a process-wide cache of 96
    // layouts and 4,000,000 text units.
    static std::shared_ptr<AnnotationTextLayout> note(const QString& text, const NoteStyle& style, double width);
    // Drops every cached layout (tests, benchmarks).
    static void clearCache();
    static int cachedCount();

    AnnotationTextLayout(const QString& text, const NoteStyle& style, double width);

    // The characters from the one under `start` to the one under `end`, whole
    // composed characters; none beside the text or for an empty text.
    std::optional<AnnotationTextRange> range(QPointF start, std::optional<QPointF> end = std::nullopt) const;
    // One rectangle per line the range touches, in text order.
    QList<QRectF> rects(AnnotationTextRange range) const;
    // Where the quote lies in this text; each quote is searched once.
    std::optional<AnnotationTextRange> resolve(const AnnotationTextQuote& quote);

    // Draws the text (or the placeholder colour for `placeholder` text) with
    // the element-local origin at `origin`, scaled by `zoom`.
    void draw(QPainter& painter, QPointF origin, double zoom, double opacity = 1.0) const;

    // Editing over the same glyphs: the cursor position (between
    // characters) nearest an element-local point, the caret's box at a
    // position, the start and end of the line holding a position, and the
    // position on the next line up (-1) or down (+1) at an x, if any.
    qsizetype cursorAt(QPointF local) const;
    QRectF caretRect(qsizetype position) const;
    std::pair<qsizetype, qsizetype> lineBounds(qsizetype position) const;
    std::optional<qsizetype> cursorOnAdjacentLine(qsizetype position, int direction, double x) const;

    const QString& text() const { return text_; }
    QPointF inset() const { return inset_; }
    double textWidth() const { return textWidth_; }

private:
    // The line holding the point's height (clamped to the first and last).
    int lineIndexAt(double y) const;
    qsizetype characterAt(QPointF local) const;
    QRectF characterRect(qsizetype index) const;

    QString text_;
    NoteStyle style_;
    QTextLayout layout_;
    QPointF inset_;
    double textWidth_ = 1;
    QHash<AnnotationTextQuote, AnnotationTextRange> quoteRanges_;
    QSet<AnnotationTextQuote> missingQuotes_;
};

} // namespace quorvel
