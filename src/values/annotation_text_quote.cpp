// Making a text quote from a selected range and finding its passage again in
// a text that may have changed. Texts compare under canonical equivalence,
// positions stay UTF-16 units of the text searched.

#include "values/annotation_anchor.h"

#include "values/canonical_search.h"
#include "values/canonical_text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace quorvel {

namespace {

constexpr qsizetype kContextCharacters = 32;

// Context and widening look only at a window around the passage, so that
// making a quote costs the same in a short note and in a long one. The window
// holds far more than the clusters needed, so it starts well before them.
constexpr qsizetype kWindowUnits = kContextCharacters * 16 + 64;

// The last `count` grapheme clusters of the text before `end`.
QString graphemesBefore(const QString& text, qsizetype end, qsizetype count)
{
    const qsizetype from = std::max<qsizetype>(end - kWindowUnits, 0);
    const QString window = text.mid(from, end - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.toEnd();
    qsizetype start = window.size();
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0 || (previous == 0 && from > 0))
            break;
        start = previous;
    }
    return window.mid(start);
}

// The first `count` grapheme clusters of the text from `start`.
QString graphemesAfter(const QString& text, qsizetype start, qsizetype count)
{
    return graphemePrefix(text.mid(start, kWindowUnits), count);
}

// The range grown to whole composed character sequences.
AnnotationTextRange widened(const QString& text, AnnotationTextRange range)
{
    qsizetype start = std::clamp<qsizetype>(range.location, 0, text.size());
    qsizetype end = std::clamp<qsizetype>(range.location + range.length, start, text.size());
    const qsizetype from = std::max<qsizetype>(start - kWindowUnits, 0);
    const qsizetype to = std::min<qsizetype>(end + kWindowUnits, text.size());
    const QString window = text.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(start - from);
    if (!finder.isAtBoundary())
        start = from + std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    finder.setPosition(end - from);
    if (!finder.isAtBoundary()) {
        const qsizetype next = finder.toNextBoundary();
        end = next < 0 ? to : from + next;
    }
    return { start, end - start };
}

} // namespace

AnnotationTextQuote AnnotationTextQuote::make(const QString& text, AnnotationTextRange range)
{
    const AnnotationTextRange whole = widened(text, range);
    AnnotationTextQuote quote;
    quote.start = whole.location;
    quote.length = whole.length;
    quote.exact = text.mid(whole.location, whole.length);
    quote.prefix = graphemesBefore(text, whole.location, kContextCharacters);
    quote.suffix = graphemesAfter(text, whole.location + whole.length, kContextCharacters);
    return quote;
}

std::optional<AnnotationTextRange> AnnotationTextQuote::resolve(const QString& text) const
{
    if (exact.isEmpty())
        return std::nullopt;
    const QStringView view(text);
    const qsizetype size = text.size();
    if (start >= 0 && length >= 0 && start <= size && length <= size - start) {
        if (canonicalEqual(view.mid(start, length), exact) && canonicalEndsWith(view.left(start), prefix)
            && canonicalStartsWith(view.mid(start + length), suffix))
            return AnnotationTextRange { qsizetype(start), qsizetype(length) };
    }

    const CanonicalSearch search(view);
    QList<AnnotationTextRange> recorded;
    qsizetype position = 0;
    while (position < size && recorded.size() < 2) {
        const auto found = search.find(exact, position);
        if (!found)
            break;
        position = found->location + found->length;
        if (search.endsBefore(found->location, prefix) && search.startsAt(position, suffix))
            recorded.append({ found->location, found->length });
    }
    if (recorded.size() == 1)
        return recorded.first();

    const auto first = search.find(exact, 0);
    if (!first)
        return std::nullopt;
    // A second occurrence makes the passage ambiguous.
    if (search.find(exact, first->location + first->length))
        return std::nullopt;
    return AnnotationTextRange { first->location, first->length };
}

} // namespace quorvel
