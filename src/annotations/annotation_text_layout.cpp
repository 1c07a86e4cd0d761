/*
 * Lays out a note's text once and answers drawing, hit testing, highlighting and caret questions
 * from that single layout. Callers usually get a shared instance from the cache, which is looked
 * up by text, font size, width and colour. The constructor places the lines without the inset, so
 * methods subtract the inset from incoming points and add it to outgoing rectangles. Positions
 * pass between the layout and the note text unchanged because the substituted layout text has the
 * same length.
 */
#include "annotations/annotation_text_layout.h"

#include "elements/note_font.h"
#include "elements/note_text_layout.h"

#include <QCache>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <deque>

namespace quorvel {

namespace {

constexpr double kReferenceFontSize = 24;
constexpr int kMaxLayouts = 96;
constexpr qsizetype kMaxCost = 4'000'000;
constexpr double kHitSlack = 2;

QString shortest(double value)
{
    // Whole numbers gain a decimal part, so 24 gives 24.0, while exponent forms, nan and inf stay
    // as they are.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

QString cacheKey(const QString& text, const NoteStyle& style, double width)
{
    // Only these style fields separate cached layouts. A style field that starts to affect layout
    // or drawing has to join the key, or notes differing only in it would share one layout. The
    // numbers contain no bar, so bars inside the text cannot make two keys collide.
    return text + QLatin1Char('|') + shortest(style.fontSize) + QLatin1Char('|') + shortest(width) + QLatin1Char('|')
        + shortest(style.foreground.red) + QLatin1Char(',') + shortest(style.foreground.green) + QLatin1Char(',')
        + shortest(style.foreground.blue);
}

// The text as the layout sees it, unit for unit: line breaks become line
// separators, and the CR of a CR LF a zero-width space, so positions in the
// layout are positions in the note text.
QString layoutText(const QString& text)
{
    QString result = text;
    // Going forward means the LF after a CR is still unchanged when the CR is tested. A CR LF pair
    // becomes a zero-width space and one separator: two units as before, but a single break.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result[i];
        if (c == u'\r' && i + 1 < result.size() && result[i + 1] == u'\n')
            result[i] = QChar(0x200B);
        else if (c == u'\r' || c == u'\n' || c == QChar(0x0085) || c == QChar::ParagraphSeparator)
            result[i] = QChar::LineSeparator;
    }
    return result;
}

// The cache owns a shared pointer per entry, so evicting a layout does not destroy it while a
// caller still holds it.
struct LayoutCache {
    QCache<QString, std::shared_ptr<AnnotationTextLayout>> entries { kMaxCost };
    // Insertion order, to hold the count limit as well as the cost limit.
    std::deque<QString> order;
};

LayoutCache& cache()
{
    static LayoutCache instance;
    return instance;
}

} // namespace

std::shared_ptr<AnnotationTextLayout> AnnotationTextLayout::note(const QString& text, const NoteStyle& style,
                                                                 double width)
{
    LayoutCache& c = cache();
    const QString key = cacheKey(text, style, width);
    if (auto* hit = c.entries.object(key))
        return *hit;
    auto layout = std::make_shared<AnnotationTextLayout>(text, style, width);
    // At 96 entries the oldest insertion goes first; a hit does not renew a key's place in this
    // order. Keys the cost limit has already evicted remove nothing, so the loop moves on to the
    // next.
    while (c.entries.size() >= kMaxLayouts && !c.order.empty()) {
        c.entries.remove(c.order.front());
        c.order.pop_front();
    }
    // Empty text still costs 1. Longer texts are capped at the whole budget because QCache deletes
    // an object at once when its cost exceeds the maximum.
    const qsizetype cost = std::clamp<qsizetype>(text.size(), 1, kMaxCost);
    c.entries.insert(key, new std::shared_ptr<AnnotationTextLayout>(layout), cost);
    c.order.push_back(key);
    // Evictions by cost leave their keys behind in the order, so past 384 keys those without an
    // entry are swept out.
    if (c.order.size() > size_t(4 * kMaxLayouts)) {
        std::erase_if(c.order, [&](const QString& k) { return !c.entries.contains(k); });
    }
    return layout;
}

void AnnotationTextLayout::clearCache()
{
    cache().entries.clear();
    cache().order.clear();
}

int AnnotationTextLayout::cachedCount()
{
    return int(cache().entries.size());
}

AnnotationTextLayout::AnnotationTextLayout(const QString& text, const NoteStyle& style, double width)
    : text_(text)
    , style_(style)
    , layout_(layoutText(text))
{
    // Insets and spacing are defined for size 24 and scale with the font: size 12 gives k = 0.5
    // and halves them.
    const double k = style.fontSize / kReferenceFontSize;
    inset_ = QPointF(NoteTextLayout::horizontalInset * k, NoteTextLayout::verticalInset * k);
    // The floor of 1 keeps the line width positive when the note is narrower than its insets.
    textWidth_ = std::max(width - 2 * NoteTextLayout::horizontalInset * k - 4 * k, 1.0);
    layout_.setRawFont(NoteFont::rawFont(style.fontSize));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.setCacheEnabled(true);
    const double lineHeight = NoteTextLayout::lineHeight(style.fontSize);
    const double advance = lineHeight + NoteTextLayout::lineSpacing * k;
    double y = 0;
    layout_.beginLayout();
    // Each line needs its width before the next is created, since the width decides where the text
    // wraps and the next line starts.
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        line.setLineWidth(textWidth_);
        line.setPosition(QPointF(0, y));
        y += advance;
    }
    layout_.endLayout();
}

int AnnotationTextLayout::lineIndexAt(double y) const
{
    const int count = layout_.lineCount();
    if (count == 0)
        return -1;
    // Lines are placed top to bottom at equal steps.
    int low = 0;
    int high = count - 1;
    while (low < high) {
        // Rounding up guarantees progress: with low 0 and high 1, rounding down would give mid 0
        // and low = mid would loop forever.
        const int mid = (low + high + 1) / 2;
        if (layout_.lineAt(mid).y() <= y)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// Takes a point without the inset and requires non-empty text, since the final clamp needs an
// upper bound of at least 0. range checks for empty text before calling.
qsizetype AnnotationTextLayout::characterAt(QPointF local) const
{
    const int index = lineIndexAt(local.y());
    if (index < 0)
        return 0;
    const QTextLine line = layout_.lineAt(index);
    qsizetype cursor = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
    const qsizetype lineEnd = line.textStart() + line.textLength();
    // A point right of the line belongs to that line's last unit, not to the first one of the next
    // line.
    if (cursor >= lineEnd && lineEnd > line.textStart())
        cursor = lineEnd - 1;
    return std::clamp<qsizetype>(cursor, 0, text_.size() - 1);
}

QRectF AnnotationTextLayout::characterRect(qsizetype index) const
{
    const QTextLine line = layout_.lineForTextPosition(int(index));
    if (!line.isValid())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
    finder.setPosition(index);
    qsizetype next = finder.toNextBoundary();
    if (next < 0)
        next = text_.size();
    const double x0 = line.cursorToX(int(index));
    // The cluster's end is capped at the line's end. In right-to-left text x1 can lie left of x0,
    // hence the min and abs below.
    const double x1 = line.cursorToX(int(std::min<qsizetype>(next, line.textStart() + line.textLength())));
    return QRectF(std::min(x0, x1), line.y(), std::abs(x1 - x0), line.height()).translated(inset_);
}

std::optional<AnnotationTextRange> AnnotationTextLayout::range(QPointF start, std::optional<QPointF> end) const
{
    if (text_.isEmpty())
        return std::nullopt;
    const qsizetype f = characterAt(start - inset_);
    const qsizetype g = end ? characterAt(*end - inset_) : f;
    // Only the start has to touch a character, within 2 units; the end may lie anywhere, so a drag
    // can finish beside the text.
    if (!characterRect(f).adjusted(-kHitSlack, -kHitSlack, kHitSlack, kHitSlack).contains(start))
        return std::nullopt;
    // A backward drag gives the same range as a forward one. Starting on character 6 and ending on
    // 2 covers 2 to 6, so plain text yields location 2, length 5.
    const qsizetype low = std::min(f, g);
    const qsizetype high = std::max(f, g);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
    finder.setPosition(low);
    qsizetype from = low;
    if (!finder.isAtBoundary())
        from = std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    finder.setPosition(high);
    qsizetype to = finder.toNextBoundary();
    if (to < 0)
        to = text_.size();
    return AnnotationTextRange { from, to - from };
}

QList<QRectF> AnnotationTextLayout::rects(AnnotationTextRange range) const
{
    QList<QRectF> result;
    if (range.location < 0 || range.length <= 0 || range.location + range.length > text_.size())
        return result;
    const qsizetype end = range.location + range.length;
    for (int i = layout_.lineForTextPosition(int(range.location)).lineNumber(); i >= 0 && i < layout_.lineCount(); ++i) {
        const QTextLine line = layout_.lineAt(i);
        const qsizetype lineStart = line.textStart();
        const qsizetype lineEnd = lineStart + line.textLength();
        if (lineStart >= end)
            break;
        const double x0 = line.cursorToX(int(std::max(range.location, lineStart)));
        const double x1 = line.cursorToX(int(std::min(end, lineEnd)));
        result.append(QRectF(std::min(x0, x1), line.y(), std::abs(x1 - x0), line.height()).translated(inset_));
    }
    return result;
}

std::optional<AnnotationTextRange> AnnotationTextLayout::resolve(const AnnotationTextQuote& quote)
{
    // Remembering results is valid because text_ does not change after construction. Misses are
    // kept too, so an absent quote is not searched again on every call.
    if (const auto found = quoteRanges_.constFind(quote); found != quoteRanges_.constEnd())
        return *found;
    if (missingQuotes_.contains(quote))
        return std::nullopt;
    const std::optional<AnnotationTextRange> range = quote.resolve(text_);
    if (range)
        quoteRanges_.insert(quote, *range);
    else
        missingQuotes_.insert(quote);
    return range;
}

// Subtracts the inset itself, unlike characterAt, so callers pass element-local points.
qsizetype AnnotationTextLayout::cursorAt(QPointF local) const
{
    const int index = lineIndexAt(local.y() - inset_.y());
    if (index < 0)
        return 0;
    const QTextLine line = layout_.lineAt(index);
    qsizetype cursor = line.xToCursor(local.x() - inset_.x(), QTextLine::CursorBetweenCharacters);
    // A soft-wrapped line ends before its trailing space; a hard break
    // before its separator.
    const qsizetype lineEnd = line.textStart() + line.textLength();
    // The end of a wrapped line is also the start of the next. If "hello " fills units 0 to 6, a
    // click far to the right gives 6 and is moved back to 5. The last line is exempt so the caret
    // can reach the end of the text.
    if (index + 1 < layout_.lineCount() && cursor >= lineEnd && lineEnd > line.textStart())
        cursor = lineEnd - 1;
    return std::clamp<qsizetype>(cursor, 0, text_.size());
}

QRectF AnnotationTextLayout::caretRect(qsizetype position) const
{
    const qsizetype clamped = std::clamp<qsizetype>(position, 0, text_.size());
    const double height = NoteTextLayout::lineHeight(style_.fontSize);
    const int count = layout_.lineCount();
    if (count == 0)
        return QRectF(inset_, QSizeF(0, height));
    // After a final line break the caret stands on the empty line below.
    if (clamped == text_.size() && clamped > 0 && layoutText(text_.right(1)) == QString(QChar::LineSeparator)) {
        const QTextLine last = layout_.lineAt(count - 1);
        const double advance = height + NoteTextLayout::lineSpacing * style_.fontSize / kReferenceFontSize;
        return QRectF(0, last.y() + advance, 0, height).translated(inset_);
    }
    QTextLine line = layout_.lineForTextPosition(int(clamped));
    if (!line.isValid())
        line = layout_.lineAt(count - 1);
    return QRectF(line.cursorToX(int(clamped)), line.y(), 0, height).translated(inset_);
}

std::pair<qsizetype, qsizetype> AnnotationTextLayout::lineBounds(qsizetype position) const
{
    // The line is found from the caret's drawn height, so the bounds belong to the line where the
    // caret is seen.
    const QRectF caret = caretRect(position);
    const int index = lineIndexAt(caret.center().y() - inset_.y());
    if (index < 0)
        return { 0, text_.size() };
    const QTextLine line = layout_.lineAt(index);
    qsizetype end = line.textStart() + line.textLength();
    if (index + 1 < layout_.lineCount() && end > line.textStart())
        --end; // before the break or the wrapped space
    return { line.textStart(), std::min(end, text_.size()) };
}

std::optional<qsizetype> AnnotationTextLayout::cursorOnAdjacentLine(qsizetype position, int direction, double x) const
{
    const QRectF caret = caretRect(position);
    const int index = lineIndexAt(caret.center().y() - inset_.y()) + (direction < 0 ? -1 : 1);
    if (index < 0 || index >= layout_.lineCount())
        return std::nullopt;
    const QTextLine line = layout_.lineAt(index);
    // One unit below the line's top puts the point inside the target line, so cursorAt picks that
    // line. Passing the same x on repeated moves keeps the caret in its column.
    return cursorAt(QPointF(x, line.y() + inset_.y() + 1));
}

void AnnotationTextLayout::draw(QPainter& painter, QPointF origin, double zoom, double opacity) const
{
    painter.save();
    // Translating before scaling leaves origin unscaled. The other way round, an origin of 100 at
    // zoom 2 would land at 200.
    painter.translate(origin);
    painter.scale(zoom, zoom);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor::fromRgbF(float(style_.foreground.red), float(style_.foreground.green),
        float(style_.foreground.blue), float(opacity)));
    layout_.draw(&painter, inset_);
    painter.restore();
}

} // namespace quorvel
