#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quorvel {

// Records compare texts under Unicode canonical equivalence (a precomposed
// letter equals its decomposed form) and store them in NFC, so that equal
// records also have one byte form.
QString nfcText(const QString& text);
std::optional<QString> nfcText(const std::optional<QString>& text);
QStringList nfcTexts(const QStringList& texts);

bool sameText(const QString& a, const QString& b);
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b);
bool sameTexts(const QStringList& a, const QStringList& b);

// -0 becomes +0; every other value is returned unchanged.
inline double unsignedZero(double value)
{
    return value == 0.0 ? 0.0 : value;
}

// Whether the text has no visible character: only white space, line breaks,
// control and format characters (such as zero-width spaces and joiners),
// variation selectors and the invisible filler letters.
bool blankText(const QString& text);

// Number of bytes of the text in UTF-8.
qsizetype utf8Length(const QString& text);

// Number of user-perceived characters (grapheme clusters).
qsizetype graphemeCount(const QString& text);

// The first `count` grapheme clusters of the text.
QString graphemePrefix(const QString& text, qsizetype count);

// The longest prefix of whole grapheme clusters whose UTF-8 form fits in
// `maxBytes` bytes.
QString utf8GraphemePrefix(const QString& text, qsizetype maxBytes);

} // namespace quorvel
