/*
 * Folds text into one comparable form and builds SQL LIKE and FTS5 patterns from it. Containment
 * tests and LIKE patterns fold their input here, while the FTS quoting takes its term as given, so
 * any folding has to happen before that call.
 */
#include "search/types/search_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

namespace quorvel {

namespace {

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString withoutMarks(const icu::UnicodeString& decomposed)
{
    icu::UnicodeString kept;
    // Steps by whole code points: a character outside the BMP takes two UTF-16 units, and
    // advancing by one would read half a surrogate pair.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            kept.append(c);
        i += U16_LENGTH(c);
    }
    return kept;
}

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QString searchNormalized(const QString& text)
{
    // ASCII has no marks and folds by lower-casing alone, so ICU is skipped; empty text also
    // leaves here.
    if (isAscii(text))
        return text.toLower();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text.toLower();
    icu::UnicodeString value = withoutMarks(nfd->normalize(toIcu(text), status));
    value.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can produce marks of its own (capital I with dot above folds to
    // i and a combining dot), so strip once more after a second decomposition.
    value = withoutMarks(nfd->normalize(value, status));
    value = nfc->normalize(value, status);
    // ICU calls do nothing once the status holds a failure, so one check covers all three
    // normalisations.
    if (U_FAILURE(status))
        return text.toLower();
    return fromIcu(value);
}

bool foldedContains(const QString& foldedHaystack, const QString& foldedNeedle)
{
    // QString finds an empty needle in every string, hence the explicit test; a needle of
    // combining marks alone also folds to empty.
    return !foldedNeedle.isEmpty() && foldedHaystack.contains(foldedNeedle);
}

bool searchContains(const QString& haystack, const QString& needle)
{
    return foldedContains(searchNormalized(haystack), searchNormalized(needle));
}

QString likePattern(const QString& text)
{
    QString value = searchNormalized(text);
    // Backslashes go first, or those added for "%" and "_" would be doubled; "5%_A" becomes
    // "%5\%\_a%".
    value.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    value.replace(QStringLiteral("%"), QStringLiteral("\\%"));
    value.replace(QStringLiteral("_"), QStringLiteral("\\_"));
    return QLatin1Char('%') + value + QLatin1Char('%');
}

QString ftsQuoted(const QString& term, bool prefix)
{
    QString value = term;
    value.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    // The star stays outside the quotes, where FTS5 reads it as the prefix operator rather than as
    // term text.
    return QLatin1Char('"') + value + QLatin1Char('"') + (prefix ? QStringLiteral("*") : QString());
}

} // namespace quorvel
