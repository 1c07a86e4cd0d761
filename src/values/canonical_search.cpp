/*
 * Finds and compares text under canonical equivalence while reporting positions in the original
 * UTF-16 text. The constructor cuts the text into segments that decompose independently, joins
 * their NFD forms and records where each one began. Searches then run on the decomposed string,
 * and a hit counts only if both its ends map back to segment starts. The free functions avoid
 * indexing a whole text: they cut out a window just large enough for the pattern, aligned to
 * segment boundaries, and search that.
 */
#include "values/canonical_search.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace quorvel {

namespace {

// ICU owns this shared instance, so it must not be deleted; the static looks it up once.
const icu::Normalizer2& decomposer()
{
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        Q_ASSERT(U_SUCCESS(status));
        return nfd;
    }();
    return *instance;
}

// Characters below U+00C0 are their own decomposition and never combine
// with what precedes them.
constexpr char16_t kFirstComposable = 0xC0;

// An unpaired surrogate is returned as it stands, as one unit, so malformed text still moves
// forward.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype* units)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    *units = 1;
    return c;
}

// Whether text may be cut before unit `i` without changing how either side decomposes. Both ends
// of the text count as boundaries; the middle of a surrogate pair does not.
bool boundaryBefore(QStringView text, qsizetype i)
{
    if (i <= 0 || i >= text.size())
        return true;
    const char16_t c = text[i].unicode();
    if (c < kFirstComposable)
        return true;
    if (QChar::isLowSurrogate(c) && QChar::isHighSurrogate(text[i - 1].unicode()))
        return false;
    qsizetype units = 0;
    return decomposer().hasBoundaryBefore(UChar32(codePointAt(text, i, &units)));
}

QString normalizedSegment(QStringView segment)
{
    UErrorCode status = U_ZERO_ERROR;
    // `false` says the text is not null-terminated. This constructor aliases the segment's memory
    // instead of copying it, so the segment must outlive `source`.
    const icu::UnicodeString source(false, reinterpret_cast<const UChar*>(segment.utf16()), int32_t(segment.size()));
    const icu::UnicodeString result = decomposer().normalize(source, status);
    // If ICU fails, the text is used undecomposed, so it then matches only the same spelling.
    if (U_FAILURE(status))
        return segment.toString();
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

} // namespace

QString nfdText(QStringView text)
{
    bool plain = true;
    for (QChar c : text) {
        if (c.unicode() >= kFirstComposable) {
            plain = false;
            break;
        }
    }
    return plain ? text.toString() : normalizedSegment(text);
}

// Builds the decomposed text and its map back. For "a" and a precomposed "é", the text becomes a,
// e, accent, `origin_` is 0, 1, -1, 2, `boundaries_` is 0, 1, 3 and `boundaryOrigins_` is 0, 1, 2.
CanonicalSearch::CanonicalSearch(QStringView text) : size_(text.size())
{
    decomposed_.reserve(text.size());
    origin_.reserve(text.size() + 1);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i + 1;
        // The next unit must be plain too: an "e" followed by a combining accent belongs to a
        // longer segment and has to take the slow path.
        if (text[i].unicode() < kFirstComposable && (end >= text.size() || text[end].unicode() < kFirstComposable)) {
            origin_.append(i);
            decomposed_.append(text[i]);
            i = end;
            continue;
        }
        while (end < text.size() && !boundaryBefore(text, end))
            ++end;
        const QString segment = normalizedSegment(text.mid(i, end - i));
        origin_.append(i);
        for (qsizetype k = 1; k < segment.size(); ++k)
            origin_.append(-1);
        decomposed_.append(segment);
        i = end;
    }
    // The extra entry for the end of the text lets a match finish there.
    origin_.append(text.size());
    for (qsizetype k = 0; k < origin_.size(); ++k) {
        if (origin_[k] >= 0) {
            boundaries_.append(k);
            boundaryOrigins_.append(origin_[k]);
        }
    }
}

// A position inside a segment moves on to the next one, so a search does not start among combining
// marks.
qsizetype CanonicalSearch::decomposedPosition(qsizetype original) const
{
    // The first segment start at or after `original`.
    const auto it = std::lower_bound(boundaryOrigins_.cbegin(), boundaryOrigins_.cend(), original);
    if (it == boundaryOrigins_.cend())
        return decomposed_.size();
    return boundaries_[it - boundaryOrigins_.cbegin()];
}

std::optional<CanonicalSearch::Match> CanonicalSearch::find(QStringView pattern, qsizetype from) const
{
    const QString needle = nfdText(pattern);
    if (needle.isEmpty() || from > size_)
        return std::nullopt;
    qsizetype position = decomposedPosition(std::max<qsizetype>(from, 0));
    while (position <= decomposed_.size() - needle.size()) {
        const qsizetype found = decomposed_.indexOf(needle, position);
        if (found < 0)
            return std::nullopt;
        // Looking for "e" in a lone "é" hits at 0, but the end maps to -1, inside the segment, so
        // the hit is rejected.
        const qsizetype start = origin_[found];
        const qsizetype end = origin_[found + needle.size()];
        if (start >= 0 && end >= 0)
            return Match { start, end - start };
        // Moves on by one unit, not by the needle's length, as a proper match may overlap the
        // rejected one.
        position = found + 1;
    }
    return std::nullopt;
}

bool CanonicalSearch::endsBefore(qsizetype position, QStringView pattern) const
{
    const QString needle = nfdText(pattern);
    if (needle.isEmpty())
        return true;
    const qsizetype at = decomposedPosition(position);
    const qsizetype begin = at - needle.size();
    // A negative `begin` means the text before `position` is shorter than the pattern; the origin
    // test keeps the pattern from starting inside a segment.
    return begin >= 0 && origin_[begin] >= 0 && QStringView(decomposed_).mid(begin, needle.size()) == needle;
}

bool CanonicalSearch::startsAt(qsizetype position, QStringView pattern) const
{
    const QString needle = nfdText(pattern);
    if (needle.isEmpty())
        return true;
    const qsizetype at = decomposedPosition(position);
    const qsizetype end = at + needle.size();
    return end <= decomposed_.size() && origin_[end] >= 0 && QStringView(decomposed_).mid(at, needle.size()) == needle;
}

bool canonicalEqual(QStringView a, QStringView b)
{
    return a == b || nfdText(a) == nfdText(b);
}

bool canonicalEndsWith(QStringView text, QStringView pattern)
{
    if (pattern.isEmpty())
        return true;
    // Decomposition can shrink a supplementary compatibility ideograph to one
    // unit; twice the pattern and some slack covers every case.
    qsizetype start = std::max<qsizetype>(text.size() - 2 * pattern.size() - 8, 0);
    // Moves the cut back to a boundary so that the window's first segment is whole. For a 10-unit
    // pattern and 1,000 units of text the search for it starts at 972.
    while (start > 0 && !boundaryBefore(text, start))
        --start;
    const QStringView window = text.mid(start);
    return CanonicalSearch(window).endsBefore(window.size(), pattern);
}

bool canonicalStartsWith(QStringView text, QStringView pattern)
{
    if (pattern.isEmpty())
        return true;
    qsizetype end = std::min<qsizetype>(text.size(), 2 * pattern.size() + 8);
    // Here the cut moves forward, because parting a letter from its marks would make the bare
    // letter look like a complete segment.
    while (end < text.size() && !boundaryBefore(text, end))
        ++end;
    return CanonicalSearch(text.left(end)).startsAt(0, pattern);
}

} // namespace quorvel
