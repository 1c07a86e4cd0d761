// Carrying the text anchors of a note's annotations across an edit of the
// note's text. A quote is found again by its stored position, or else by its
// passage and context; what cannot be carried is marked "unresolved".

#include "values/element_annotation.h"

#include "values/canonical_text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace quorvel {

namespace {

constexpr qsizetype contextCharacters = 32;

struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
};

bool endsWithText(const QString& text, const QString& suffix)
{
    return nfcText(text).endsWith(nfcText(suffix));
}

bool startsWithText(const QString& text, const QString& prefix)
{
    return nfcText(text).startsWith(nfcText(prefix));
}

// The last `count` grapheme clusters of the text.
QString graphemeSuffix(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        start = previous;
    }
    return text.mid(start);
}

// The range grown to whole composed character sequences.
TextRange widened(const QString& text, TextRange range)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = range.location;
    finder.setPosition(start);
    if (!finder.isAtBoundary())
        start = std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    qsizetype end = range.location + range.length;
    finder.setPosition(end);
    if (!finder.isAtBoundary()) {
        const qsizetype next = finder.toNextBoundary();
        end = next < 0 ? text.size() : next;
    }
    return {start, end - start};
}

AnnotationTextQuote makeQuote(const QString& text, TextRange range)
{
    const TextRange whole = widened(text, range);
    AnnotationTextQuote quote;
    quote.start = whole.location;
    quote.length = whole.length;
    quote.exact = text.mid(whole.location, whole.length);
    quote.prefix = graphemeSuffix(text.left(whole.location), contextCharacters);
    quote.suffix = graphemePrefix(text.mid(whole.location + whole.length), contextCharacters);
    return quote;
}

bool contextMatches(const AnnotationTextQuote& quote, const QString& text, qsizetype from, qsizetype length)
{
    return endsWithText(text.left(from), quote.prefix) && startsWithText(text.mid(from + length), quote.suffix);
}

std::optional<TextRange> resolveQuote(const AnnotationTextQuote& quote, const QString& text)
{
    const qsizetype size = text.size();
    if (quote.exact.isEmpty())
        return std::nullopt;
    if (quote.start >= 0 && quote.length >= 0 && quote.start <= size && quote.length <= size - quote.start) {
        const qsizetype start = quote.start;
        const qsizetype length = quote.length;
        if (sameText(text.mid(start, length), quote.exact) && contextMatches(quote, text, start, length))
            return TextRange {start, length};
    }

    QList<TextRange> recorded;
    qsizetype position = 0;
    while (position < size && recorded.size() < 2) {
        const qsizetype found = text.indexOf(quote.exact, position);
        if (found < 0)
            break;
        const qsizetype length = quote.exact.size();
        position = found + length;
        if (contextMatches(quote, text, found, length))
            recorded.append({found, length});
    }
    if (recorded.size() == 1)
        return recorded.first();

    const qsizetype first = text.indexOf(quote.exact);
    if (first < 0)
        return std::nullopt;
    // A second occurrence makes the passage ambiguous.
    if (text.indexOf(quote.exact, first + quote.exact.size()) >= 0)
        return std::nullopt;
    return TextRange {first, quote.exact.size()};
}

void markUnresolved(ElementAnnotation& annotation)
{
    annotation.anchor.extra.insert(QStringLiteral("unresolved"), true);
}

} // namespace

QList<ElementAnnotation> ElementAnnotation::rebased(const QList<ElementAnnotation>& annotations,
                                                    const QString& oldText, const QString& newText)
{
    if (annotations.isEmpty() || sameText(oldText, newText))
        return annotations;

    const qsizetype oldLength = oldText.size();
    const qsizetype newLength = newText.size();
    qsizetype head = 0;
    while (head < oldLength && head < newLength && oldText[head] == newText[head])
        ++head;
    const qsizetype tailLimit = std::min(oldLength, newLength) - head;
    qsizetype tail = 0;
    while (tail < tailLimit && oldText[oldLength - 1 - tail] == newText[newLength - 1 - tail])
        ++tail;
    const qsizetype changedEnd = oldLength - tail;
    const qsizetype shift = newLength - oldLength;

    QList<ElementAnnotation> result = annotations;
    for (ElementAnnotation& annotation : result) {
        AnnotationAnchor& anchor = annotation.anchor;
        if (anchor.target != QLatin1String("text") || !anchor.text)
            continue;
        const QJsonValue unresolved = anchor.extra.value(QStringLiteral("unresolved"));
        if (unresolved.isBool() && unresolved.toBool())
            continue;
        const std::optional<TextRange> range = resolveQuote(*anchor.text, oldText);
        if (!range)
            continue;

        std::optional<qsizetype> location;
        if (range->location >= changedEnd)
            location = range->location + shift;
        else if (range->location + range->length <= head)
            location = range->location;

        if (location && *location >= 0 && *location + range->length <= newLength
            && sameText(newText.mid(*location, range->length), anchor.text->exact)) {
            anchor.text = makeQuote(newText, {*location, range->length});
        } else {
            markUnresolved(annotation);
        }
    }
    return result;
}

} // namespace quorvel
