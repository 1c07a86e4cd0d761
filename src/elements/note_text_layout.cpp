#include "elements/note_text_layout.h"

#include "elements/note_font.h"

#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

constexpr double kReferenceFontSize = 24;
// The automatic width leaves the text container this much wider than the
// rounded natural width, so the longest line never wraps by a rounding hair.
constexpr double kAutomaticWidthSlack = 6;
constexpr double kContainerReduction = 4;
constexpr double kBottomAllowance = 4;
constexpr double kMinimumAutomaticWidth = 56;
constexpr double kMaximumAutomaticWidth = 400;
constexpr double kSmallestContainerWidth = 1;
constexpr double kResizeFloor = 0.01;
constexpr int kResizeSteps = 22;
constexpr double kResizeHeightTolerance = 0.25;

// Marks the end of the text so that a final line break counts its empty line.
const QChar kZeroWidthSpace(0x200B);
// A noncharacter: no font maps it, so it takes the missing-glyph box.
const QChar kNoGlyphAnywhere(0xFFFF);

// Text layout falls back to the system's fonts for characters the note font
// lacks, which would make a note's size depend on the fonts installed. For
// measuring, such a character becomes one the font has no glyph for in any
// system font (a noncharacter), so it measures as the note font's
// missing-glyph box; a space becomes a plain space (keeping the word break)
// and a combining mark nothing. Controls and format characters are kept:
// layout gives them no width.
QString measurableText(const QString& text, const QRawFont& font)
{
    const QString layoutText = NoteFont::layoutText(text);
    if (std::all_of(layoutText.cbegin(), layoutText.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return layoutText;
    QString result;
    result.reserve(layoutText.size());
    for (const uint c : layoutText.toUcs4()) {
        if (font.supportsCharacter(c)) {
            result.append(QChar::fromUcs4(c));
            continue;
        }
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            result.append(QChar::fromUcs4(c));
            break;
        case QChar::Separator_Space:
            result.append(QLatin1Char(' '));
            break;
        case QChar::Mark_NonSpacing:
        case QChar::Mark_Enclosing:
            break;
        default:
            result.append(kNoGlyphAnywhere);
            break;
        }
    }
    return result;
}

// Width of the longest line, laid out without any width limit. Trailing
// spaces count, so a note of spaces has a width.
double naturalWidth(const QString& text, const QRawFont& font)
{
    QTextLayout layout(measurableText(text, font));
    layout.setRawFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::numeric_limits<float>::max());
        widest = std::max(widest, static_cast<double>(line.naturalTextWidth()));
    }
    layout.endLayout();
    return widest;
}

// Number of lines the text takes in a container of the given width.
int lineCount(const QString& text, const QRawFont& font, double containerWidth)
{
    QTextLayout layout(measurableText(text, font) + kZeroWidthSpace);
    layout.setRawFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(containerWidth);
        ++count;
    }
    layout.endLayout();
    return count;
}

double defaultLineHeight(double fontSize)
{
    return std::ceil(fontSize * NoteFont::lineHeightPerPoint());
}

} // namespace

QString NoteTextLayout::placeholder()
{
    return QStringLiteral("Write something\u2026");
}

double NoteTextLayout::lineHeight(double fontSize)
{
    return defaultLineHeight(fontSize);
}

QSizeF NoteTextLayout::size(const QString& text, const NoteStyle& style)
{
    const double s = style.fontSize / kReferenceFontSize;
    const QRawFont font = NoteFont::rawFont(style.fontSize);
    const QString measured = text.isEmpty() ? placeholder() : text;

    double width;
    if (style.wrapWidth) {
        width = *style.wrapWidth;
    } else {
        width = std::ceil(naturalWidth(measured, font)) + 2 * horizontalInset * s + kAutomaticWidthSlack * s;
        width = std::max(width, kMinimumAutomaticWidth * s);
        width = std::min(width, std::max(kMaximumAutomaticWidth * s, kMaximumAutomaticWidth));
    }

    const double containerWidth = std::max(width - 2 * horizontalInset * s - kContainerReduction * s,
        kSmallestContainerWidth);
    const int lines = lineCount(measured, font, containerWidth);
    const double lineHeight = defaultLineHeight(style.fontSize);
    const double textHeight = std::ceil(lineHeight * std::max(lines, 1) + lineSpacing * s * std::max(lines - 1, 0));
    const double height = textHeight + 2 * verticalInset * s + kBottomAllowance * s;
    return QSizeF(width, height);
}

NoteStyle NoteTextLayout::styleForResizing(const QString& text, const NoteStyle& style, QSizeF target)
{
    const double targetWidth = target.width();
    const double targetHeight = target.height();
    double lo = kResizeFloor;
    double hi = std::min(targetWidth, targetHeight);
    for (int step = 0; step < kResizeSteps; ++step) {
        const double mid = (lo + hi) / 2;
        NoteStyle candidate = style;
        candidate.fontSize = mid;
        candidate.wrapWidth = targetWidth;
        const bool fits = size(text, candidate).height() <= targetHeight + kResizeHeightTolerance
            && 2 * horizontalInset * mid / kReferenceFontSize < targetWidth;
        if (fits)
            lo = mid;
        else
            hi = mid;
    }
    NoteStyle result = style;
    result.fontSize = lo;
    result.wrapWidth = targetWidth;
    return result;
}

} // namespace quorvel
