#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Turns the bytes of a web page or stylesheet into text: a byte-order mark
// first, then the charset the response declared, then a charset named in a
// meta tag within the first 1,024 bytes; without any of these, UTF-8 when the
// bytes are valid UTF-8 and windows-1252 otherwise. Only the web's encoding
// labels count; any other charset name is passed over as if absent, and the
// labels of encodings that can hide markup (ISO-2022-KR, HZ and the like)
// read the page as a single replacement character.
class HtmlCharset {
public:
    static QString decode(const QByteArray& bytes, const QString& declared = QString());
    // The charset decode() would use ("UTF-8", "Shift_JIS", "windows-1252", ...).
    static QString detect(const QByteArray& bytes, const QString& declared = QString());
    // The web's name of the encoding a label names ("latin1" gives
    // "windows-1252"), or empty when the label names none ("utf-7").
    static QString encodingForLabel(const QString& label);
    static bool isValidUtf8(const QByteArray& bytes);
};

} // namespace quorvel
