// Making a text quote from a selected range and finding its passage again in
// a text that may have changed. Texts compare under canonical equivalence,
// positions stay UTF-16 units of the text searched.

#include "annotations/annotation_anchor.h"

#include "annotations/canonical_search.h"
#include "document/canonical_text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace quorvel {

namespace {

constexpr qsizetype kContextCharacters = 32;

// The last `count` grapheme clusters of the text.
QString graphemeSuffix(const QString& text, qsizetype count)
{
    // Steps back from the end one cluster at a time, so a surrogate pair or combining sequence is
    // not cut. A text with fewer clusters is returned whole.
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
AnnotationTextRange widened(const QString& text, AnnotationTextRange range)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = std::clamp<qsizetype>(range.location, 0, text.size());
    finder.setPosition(start);
    if (!finder.isAtBoundary())
        start = std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    // The end is computed from the requested location, not from the start already moved back. For
    // "e" plus a combining accent, location 1 and length 0 widen to location 0, length 2.
    qsizetype end = std::clamp<qsizetype>(range.location + range.length, start, text.size());
    finder.setPosition(end);
    if (!finder.isAtBoundary()) {
        const qsizetype next = finder.toNextBoundary();
        end = next < 0 ? text.size() : next;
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
    // The context is counted in grapheme clusters, while start and length are UTF-16 units, so a
    // prefix can be longer than 32 units.
    quote.prefix = graphemeSuffix(text.left(whole.location), kContextCharacters);
    quote.suffix = graphemePrefix(text.mid(whole.location + whole.length), kContextCharacters);
    return quote;
}

// Tries three steps, strictest first: the recorded position with its context, then a single
// occurrence with matching context, then a single occurrence of the bare passage. Empty passages
// match nothing.
std::optional<AnnotationTextRange> AnnotationTextQuote::resolve(const QString& text) const
{
    if (exact.isEmpty())
        return std::nullopt;
    const QStringView view(text);
    const qsizetype size = text.size();
    // Comparing length with size - start avoids the overflow that start + length could cause with
    // extreme stored values.
    if (start >= 0 && length >= 0 && start <= size && length <= size - start) {
        if (canonicalEqual(view.mid(start, length), exact) && canonicalEndsWith(view.left(start), prefix)
            && canonicalStartsWith(view.mid(start + length), suffix))
            return AnnotationTextRange { qsizetype(start), qsizetype(length) };
    }

    const CanonicalSearch search(view);
    QList<AnnotationTextRange> recorded;
    qsizetype position = 0;
    // Two matches already settle that the context does not decide, so the search stops there. Each
    // search resumes after the previous match, so matches do not overlap.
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

    // Reached when no occurrence or several fit the context. If "cat" stands twice in the text and
    // the context singles out neither, the result is none.
    const auto first = search.find(exact, 0);
    if (!first)
        return std::nullopt;
    // A second occurrence makes the passage ambiguous.
    if (search.find(exact, first->location + first->length))
        return std::nullopt;
    return AnnotationTextRange { first->location, first->length };
}

} // namespace quorvel
