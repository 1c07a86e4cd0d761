/*
 * Normalises, compares, measures and cuts text for the value types. Comparison tries the cheap
 * tests first and normalises only when they fail. Lengths come in three units that must not be
 * mixed: UTF-16 units from Qt, UTF-8 bytes and grapheme clusters. The two prefix functions cut
 * only at cluster boundaries, so a shortened text does not end in half a character.
 */
#include "values/canonical_text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace quorvel {

QString nfcText(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

std::optional<QString> nfcText(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return nfcText(*text);
}

QStringList nfcTexts(const QStringList& texts)
{
    QStringList result;
    result.reserve(texts.size());
    for (const QString& text : texts)
        result.append(nfcText(text));
    return result;
}

namespace {

bool invisible(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
        return true;
    default:
        break;
    }
    // Default-ignorable code points outside those categories: the combining
    // grapheme joiner, the Hangul fillers and the variation selectors.
    return code == 0x034F || code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0
        || (code >= 0x180B && code <= 0x180F) || (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0xE0100 && code <= 0xE01EF);
}

} // namespace

// Works on whole code points, because the supplementary variation selectors take two UTF-16 units
// each. An empty text is blank too: all_of is true for an empty range.
bool blankText(const QString& text)
{
    const QList<uint> codes = text.toUcs4();
    return std::all_of(codes.begin(), codes.end(), [](uint code) { return invisible(char32_t(code)); });
}

bool sameText(const QString& a, const QString& b)
{
    // Copies of one text share their storage; otherwise the plain comparison
    // decides almost always, and only differing texts pay for normalisation.
    if ((a.constData() == b.constData() && a.size() == b.size()) || a == b)
        return true;
    return nfcText(a) == nfcText(b);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // A missing text equals only another missing one, not an empty string.
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

bool sameTexts(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    // Lists that share storage are equal without looking at their elements.
    if (a.constData() == b.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameText(a[i], b[i]))
            return false;
    }
    return true;
}

// ASCII takes one byte per unit, so its size is the answer without converting. Otherwise the two
// differ: "é" as one unit takes two bytes.
qsizetype utf8Length(const QString& text)
{
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text.size();
    return text.toUtf8().size();
}

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and each step ends one cluster, so "e", a combining accent and "x"
    // count as 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    if (count <= 0 || text.isEmpty())
        return {};
    // Every grapheme holds at least one code unit: a text no longer than
    // `count` units is its own prefix, with no boundary analysis.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // Fewer than `count` clusters: `end` already stands at the end of the text, so all of it
        // is returned.
        if (next == -1)
            break;
        end = next;
        ++taken;
    }
    return text.left(end);
}

QString utf8GraphemePrefix(const QString& text, qsizetype maxBytes)
{
    // A UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair four for its two
    // units. A text of 20 units therefore fits 60 bytes without being measured.
    if (text.size() * 3 <= maxBytes || utf8Length(text) <= maxBytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype bytes = 0;
    qsizetype end = 0;
    for (;;) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        const qsizetype size = QStringView(text).mid(end, next - end).toUtf8().size();
        // A cluster that does not fit is dropped whole. With a limit of 2, "aéb" gives "a": one
        // byte is used and the two of "é" would make 3.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end = next;
    }
    return text.left(end);
}

} // namespace quorvel
