/*
 * Lays the text out inside the inset note rectangle, counts the lines that fit whole and paints
 * just those. Layout runs in coordinates relative to the text rectangle, and the painter is
 * touched only afterwards, between a save and a restore.
 */
#include "elements/note_preview_drawing.h"

#include "elements/note_font.h"
#include "elements/note_text_layout.h"

#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>

namespace quorvel {

void NotePreviewDrawing::draw(const QString& text, const NoteStyle& style, const QRectF& rect, double scale,
    bool flipped, QPainter& painter)
{
    const double s = style.fontSize / 24;
    const double insetX = NoteTextLayout::horizontalInset * s * scale;
    const double insetY = NoteTextLayout::verticalInset * s * scale;
    const QRectF textRect = rect.adjusted(insetX, insetY, -insetX, -insetY);
    // The negated comparisons also reject NaN sizes.
    if (!(textRect.width() > 0) || !(textRect.height() > 0) || text.isEmpty())
        return;

    const QRawFont font = NoteFont::rawFont(style.fontSize * scale);
    const double naturalLineHeight = style.fontSize * scale * NoteFont::lineHeightPerPoint();

    QTextLayout layout(NoteFont::layoutText(text));
    layout.setRawFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // A framed layout keeps only the lines that fit whole.
    double y = 0;
    int fittingLines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textRect.width());
        // The line that fails this test already belongs to the layout, so drawing goes by
        // fittingLines, not the layout's line count. With height 100 and line height 30, lines
        // start at 0, 30 and 60; a fourth would end at 120.
        if (y + naturalLineHeight > textRect.height())
            break;
        line.setPosition(QPointF(0, y));
        y += naturalLineHeight;
        ++fittingLines;
    }
    layout.endLayout();

    painter.save();
    // Intersecting keeps a clip the caller has already set.
    painter.setClipRect(rect, Qt::IntersectClip);
    if (!flipped) {
        // Mirror the text rectangle onto itself so glyphs stand upright in a
        // y-up system.
        painter.translate(0, textRect.top() + textRect.bottom());
        // Together with the translation this maps y to top + bottom - y: with top 10 and bottom
        // 50, 10 becomes 50 and 50 becomes 10.
        painter.scale(1, -1);
    }
    painter.setPen(QColor::fromRgbF(static_cast<float>(style.foreground.red),
        static_cast<float>(style.foreground.green), static_cast<float>(style.foreground.blue), 1.0f));
    for (int index = 0; index < fittingLines; ++index)
        layout.lineAt(index).draw(&painter, textRect.topLeft());
    painter.restore();
}

} // namespace quorvel
