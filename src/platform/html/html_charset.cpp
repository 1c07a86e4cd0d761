/*
 * Chooses the encoding of a page's bytes and converts them to text. Labels from the response or
 * from a meta tag go through one lookup table, so an encoding is used only when the table names
 * it. detect() makes the choice and decode() acts on it: three encodings are handled by code here
 * and the rest by QStringDecoder, with windows-1252 as the last resort. Nothing here reports
 * failure to the caller; bytes that fit no encoding still give text. The only lasting state is the
 * table and the compiled pattern, both built on first use.
 */
#include "platform/html/html_charset.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace quorvel {

namespace {

// Bytes 0x80 to 0x9F of windows-1252; the rest of the range is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// These two must be spelled exactly as in the second column of the table below, since detect() and
// decode() compare its values with them.
const QString kReplacement = QStringLiteral("replacement");
const QString kUserDefined = QStringLiteral("x-user-defined");

// Cannot fail, as each byte gives exactly one character; that makes it fit to be the fallback in
// decode(). Byte 0x80 takes entry 0 of the table and becomes U+20AC, while 0xE9 lies outside the
// table's range and becomes U+00E9.
QString decodeWindows1252(const QByteArray& bytes)
{
    // The string starts uninitialised, so the loop has to write exactly bytes.size() characters.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        // Plain char may be signed, in which case 0x80 would be negative and fail the range test;
        // the cast gives 128.
        const auto u = static_cast<unsigned char>(c);
        *out++ = QChar(u >= 0x80 && u < 0xA0 ? kWindows1252High[u - 0x80] : char16_t(u));
    }
    return text;
}

// Bytes 0x80 to 0xFF map to the private-use characters U+F780 to U+F7FF.
QString decodeUserDefined(const QByteArray& bytes)
{
    // One character per byte, as above: 0x41 stays U+0041, 0x80 becomes 0xF780 + 0 and 0xFF
    // becomes 0xF780 + 0x7F, which is U+F7FF.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        *out++ = QChar(u < 0x80 ? char16_t(u) : char16_t(0xF780 + u - 0x80));
    }
    return text;
}

// The web's encoding labels and the encodings they name. A label not listed
// here (UTF-7, UTF-32, EBCDIC and every other charset a converter library
// happens to know) names nothing: a page cannot smuggle markup past the
// parser in an encoding no browser reads.
const QHash<QString, QString>& encodingLabels()
{
    // A local static is initialised once even when several threads arrive together, and is only
    // read afterwards, so lookups need no lock. New labels must be in lower case, because
    // encodingOf() lowers the label before it looks it up; an entry with a capital would never be
    // found.
    static const QHash<QString, QString> labels = [] {
        static constexpr struct {
            const char* label;
            const char* encoding;
        } kLabels[] = {
        { "unicode-1-1-utf-8", "UTF-8" },
        { "unicode11utf8", "UTF-8" },
        { "unicode20utf8", "UTF-8" },
        { "utf-8", "UTF-8" },
        { "utf8", "UTF-8" },
        { "x-unicode20utf8", "UTF-8" },
        { "866", "IBM866" },
        { "cp866", "IBM866" },
        { "csibm866", "IBM866" },
        { "ibm866", "IBM866" },
        { "csisolatin2", "ISO-8859-2" },
        { "iso-8859-2", "ISO-8859-2" },
        { "iso-ir-101", "ISO-8859-2" },
        { "iso8859-2", "ISO-8859-2" },
        { "iso88592", "ISO-8859-2" },
        { "iso_8859-2", "ISO-8859-2" },
        { "iso_8859-2:1987", "ISO-8859-2" },
        { "l2", "ISO-8859-2" },
        { "latin2", "ISO-8859-2" },
        { "csisolatin3", "ISO-8859-3" },
        { "iso-8859-3", "ISO-8859-3" },
        { "iso-ir-109", "ISO-8859-3" },
        { "iso8859-3", "ISO-8859-3" },
        { "iso88593", "ISO-8859-3" },
        { "iso_8859-3", "ISO-8859-3" },
        { "iso_8859-3:1988", "ISO-8859-3" },
        { "l3", "ISO-8859-3" },
        { "latin3", "ISO-8859-3" },
        { "csisolatin4", "ISO-8859-4" },
        { "iso-8859-4", "ISO-8859-4" },
        { "iso-ir-110", "ISO-8859-4" },
        { "iso8859-4", "ISO-8859-4" },
        { "iso88594", "ISO-8859-4" },
        { "iso_8859-4", "ISO-8859-4" },
        { "iso_8859-4:1988", "ISO-8859-4" },
        { "l4", "ISO-8859-4" },
        { "latin4", "ISO-8859-4" },
        { "csisolatincyrillic", "ISO-8859-5" },
        { "cyrillic", "ISO-8859-5" },
        { "iso-8859-5", "ISO-8859-5" },
        { "iso-ir-144", "ISO-8859-5" },
        { "iso8859-5", "ISO-8859-5" },
        { "iso88595", "ISO-8859-5" },
        { "iso_8859-5", "ISO-8859-5" },
        { "iso_8859-5:1988", "ISO-8859-5" },
        { "arabic", "ISO-8859-6" },
        { "asmo-708", "ISO-8859-6" },
        { "csiso88596e", "ISO-8859-6" },
        { "csiso88596i", "ISO-8859-6" },
        { "csisolatinarabic", "ISO-8859-6" },
        { "ecma-114", "ISO-8859-6" },
        { "iso-8859-6", "ISO-8859-6" },
        { "iso-8859-6-e", "ISO-8859-6" },
        { "iso-8859-6-i", "ISO-8859-6" },
        { "iso-ir-127", "ISO-8859-6" },
        { "iso8859-6", "ISO-8859-6" },
        { "iso88596", "ISO-8859-6" },
        { "iso_8859-6", "ISO-8859-6" },
        { "iso_8859-6:1987", "ISO-8859-6" },
        { "csisolatingreek", "ISO-8859-7" },
        { "ecma-118", "ISO-8859-7" },
        { "elot_928", "ISO-8859-7" },
        { "greek", "ISO-8859-7" },
        { "greek8", "ISO-8859-7" },
        { "iso-8859-7", "ISO-8859-7" },
        { "iso-ir-126", "ISO-8859-7" },
        { "iso8859-7", "ISO-8859-7" },
        { "iso88597", "ISO-8859-7" },
        { "iso_8859-7", "ISO-8859-7" },
        { "iso_8859-7:1987", "ISO-8859-7" },
        { "sun_eu_greek", "ISO-8859-7" },
        { "csiso88598e", "ISO-8859-8" },
        { "csisolatinhebrew", "ISO-8859-8" },
        { "hebrew", "ISO-8859-8" },
        { "iso-8859-8", "ISO-8859-8" },
        { "iso-8859-8-e", "ISO-8859-8" },
        { "iso-ir-138", "ISO-8859-8" },
        { "iso8859-8", "ISO-8859-8" },
        { "iso88598", "ISO-8859-8" },
        { "iso_8859-8", "ISO-8859-8" },
        { "iso_8859-8:1988", "ISO-8859-8" },
        { "visual", "ISO-8859-8" },
        { "csiso88598i", "ISO-8859-8-I" },
        { "iso-8859-8-i", "ISO-8859-8-I" },
        { "logical", "ISO-8859-8-I" },
        { "csisolatin6", "ISO-8859-10" },
        { "iso-8859-10", "ISO-8859-10" },
        { "iso-ir-157", "ISO-8859-10" },
        { "iso8859-10", "ISO-8859-10" },
        { "iso885910", "ISO-8859-10" },
        { "l6", "ISO-8859-10" },
        { "latin6", "ISO-8859-10" },
        { "iso-8859-13", "ISO-8859-13" },
        { "iso8859-13", "ISO-8859-13" },
        { "iso885913", "ISO-8859-13" },
        { "iso-8859-14", "ISO-8859-14" },
        { "iso8859-14", "ISO-8859-14" },
        { "iso885914", "ISO-8859-14" },
        { "csisolatin9", "ISO-8859-15" },
        { "iso-8859-15", "ISO-8859-15" },
        { "iso8859-15", "ISO-8859-15" },
        { "iso885915", "ISO-8859-15" },
        { "iso_8859-15", "ISO-8859-15" },
        { "l9", "ISO-8859-15" },
        { "iso-8859-16", "ISO-8859-16" },
        { "cskoi8r", "KOI8-R" },
        { "koi", "KOI8-R" },
        { "koi8", "KOI8-R" },
        { "koi8-r", "KOI8-R" },
        { "koi8_r", "KOI8-R" },
        { "koi8-ru", "KOI8-U" },
        { "koi8-u", "KOI8-U" },
        { "csmacintosh", "macintosh" },
        { "mac", "macintosh" },
        { "macintosh", "macintosh" },
        { "x-mac-roman", "macintosh" },
        { "dos-874", "windows-874" },
        { "iso-8859-11", "windows-874" },
        { "iso8859-11", "windows-874" },
        { "iso885911", "windows-874" },
        { "tis-620", "windows-874" },
        { "windows-874", "windows-874" },
        { "cp1250", "windows-1250" },
        { "windows-1250", "windows-1250" },
        { "x-cp1250", "windows-1250" },
        { "cp1251", "windows-1251" },
        { "windows-1251", "windows-1251" },
        { "x-cp1251", "windows-1251" },
        { "ansi_x3.4-1968", "windows-1252" },
        { "ascii", "windows-1252" },
        { "cp1252", "windows-1252" },
        { "cp819", "windows-1252" },
        { "csisolatin1", "windows-1252" },
        { "ibm819", "windows-1252" },
        { "iso-8859-1", "windows-1252" },
        { "iso-ir-100", "windows-1252" },
        { "iso8859-1", "windows-1252" },
        { "iso88591", "windows-1252" },
        { "iso_8859-1", "windows-1252" },
        { "iso_8859-1:1987", "windows-1252" },
        { "l1", "windows-1252" },
        { "latin1", "windows-1252" },
        { "us-ascii", "windows-1252" },
        { "windows-1252", "windows-1252" },
        { "x-cp1252", "windows-1252" },
        { "cp1253", "windows-1253" },
        { "windows-1253", "windows-1253" },
        { "x-cp1253", "windows-1253" },
        { "cp1254", "windows-1254" },
        { "csisolatin5", "windows-1254" },
        { "iso-8859-9", "windows-1254" },
        { "iso-ir-148", "windows-1254" },
        { "iso8859-9", "windows-1254" },
        { "iso88599", "windows-1254" },
        { "iso_8859-9", "windows-1254" },
        { "iso_8859-9:1989", "windows-1254" },
        { "l5", "windows-1254" },
        { "latin5", "windows-1254" },
        { "windows-1254", "windows-1254" },
        { "x-cp1254", "windows-1254" },
        { "cp1255", "windows-1255" },
        { "windows-1255", "windows-1255" },
        { "x-cp1255", "windows-1255" },
        { "cp1256", "windows-1256" },
        { "windows-1256", "windows-1256" },
        { "x-cp1256", "windows-1256" },
        { "cp1257", "windows-1257" },
        { "windows-1257", "windows-1257" },
        { "x-cp1257", "windows-1257" },
        { "cp1258", "windows-1258" },
        { "windows-1258", "windows-1258" },
        { "x-cp1258", "windows-1258" },
        { "x-mac-cyrillic", "x-mac-cyrillic" },
        { "x-mac-ukrainian", "x-mac-cyrillic" },
        { "chinese", "GBK" },
        { "csgb2312", "GBK" },
        { "csiso58gb231280", "GBK" },
        { "gb2312", "GBK" },
        { "gb_2312", "GBK" },
        { "gb_2312-80", "GBK" },
        { "gbk", "GBK" },
        { "iso-ir-58", "GBK" },
        { "x-gbk", "GBK" },
        { "gb18030", "gb18030" },
        { "big5", "Big5" },
        { "big5-hkscs", "Big5" },
        { "cn-big5", "Big5" },
        { "csbig5", "Big5" },
        { "x-x-big5", "Big5" },
        { "cseucpkdfmtjapanese", "EUC-JP" },
        { "euc-jp", "EUC-JP" },
        { "x-euc-jp", "EUC-JP" },
        { "csiso2022jp", "ISO-2022-JP" },
        { "iso-2022-jp", "ISO-2022-JP" },
        { "csshiftjis", "Shift_JIS" },
        { "ms932", "Shift_JIS" },
        { "ms_kanji", "Shift_JIS" },
        { "shift-jis", "Shift_JIS" },
        { "shift_jis", "Shift_JIS" },
        { "sjis", "Shift_JIS" },
        { "windows-31j", "Shift_JIS" },
        { "x-sjis", "Shift_JIS" },
        { "cseuckr", "EUC-KR" },
        { "csksc56011987", "EUC-KR" },
        { "euc-kr", "EUC-KR" },
        { "iso-ir-149", "EUC-KR" },
        { "korean", "EUC-KR" },
        { "ks_c_5601-1987", "EUC-KR" },
        { "ks_c_5601-1989", "EUC-KR" },
        { "ksc5601", "EUC-KR" },
        { "ksc_5601", "EUC-KR" },
        { "windows-949", "EUC-KR" },
        { "csiso2022kr", "replacement" },
        { "hz-gb-2312", "replacement" },
        { "iso-2022-cn", "replacement" },
        { "iso-2022-cn-ext", "replacement" },
        { "iso-2022-kr", "replacement" },
        { "replacement", "replacement" },
        { "unicodefffe", "UTF-16BE" },
        { "utf-16be", "UTF-16BE" },
        { "csunicode", "UTF-16LE" },
        { "iso-10646-ucs-2", "UTF-16LE" },
        { "ucs-2", "UTF-16LE" },
        { "unicode", "UTF-16LE" },
        { "unicodefeff", "UTF-16LE" },
        { "utf-16", "UTF-16LE" },
        { "utf-16le", "UTF-16LE" },
        { "x-user-defined", "x-user-defined" },
        };
        QHash<QString, QString> made;
        // insert() replaces an earlier value, so if a label were listed twice the later row would
        // win.
        for (const auto& row : kLabels)
            made.insert(QString::fromLatin1(row.label), QString::fromLatin1(row.encoding));
        return made;
    }();
    return labels;
}

// The encoding a label names, or empty when it names none.
QString encodingOf(const QString& label)
{
    // Surrounding white space and letter case do not count: " Latin1 " is looked up as "latin1"
    // and gives "windows-1252". An unknown label gets the hash's default value, an empty string,
    // which callers take as no answer.
    const QString key = label.trimmed().toLower();
    return key.isEmpty() ? QString() : encodingLabels().value(key);
}

// Returns the raw label, not yet checked against the table. The pattern skips whatever stands
// between the tag's name and `charset`, so it finds the label both as an attribute of its own and
// inside a content value such as "text/html; charset=shift_jis". Only the first match is used:
// when its label is unknown, later meta tags are not tried.
QString metaCharset(const QByteArray& bytes)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(<meta[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9_:.\-]+))"), QRegularExpression::CaseInsensitiveOption);
    // Latin-1 turns every byte into one character, so the search works before the encoding is
    // known. In UTF-16 a zero byte stands beside each ASCII letter and the pattern finds nothing.
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(bytes.left(1024)));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The converter that reads an encoding: GBK is read by the gb18030 decoder,
// and the logical Hebrew encoding has the visual one's characters.
QByteArray converterName(const QString& encoding)
{
    // Only the converter's name changes here; detect() goes on reporting "GBK" and "ISO-8859-8-I"
    // to its callers.
    if (encoding == QLatin1String("GBK"))
        return "gb18030";
    if (encoding == QLatin1String("ISO-8859-8-I"))
        return "ISO-8859-8";
    return encoding.toLatin1();
}

} // namespace

// Empty and pure ASCII input count as valid, so detect() answers UTF-8 for both when nothing else
// names an encoding.
bool HtmlCharset::isValidUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error. Without it the decoder would keep
    // the incomplete bytes for a next call: a lone 0xC3 at the end would pass as valid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's call returns a lazy object, and it is the conversion to QString that runs the
    // decoding. The variable looks unused but has to stay, or hasError() would have nothing to
    // report.
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

QString HtmlCharset::encodingForLabel(const QString& label)
{
    return encodingOf(label);
}

// The checks run from strongest to weakest evidence and the first that yields an encoding wins:
// with a UTF-8 mark in front, a declared "shift_jis" is not even looked at. The result is never
// empty.
QString HtmlCharset::detect(const QByteArray& bytes, const QString& declared)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("UTF-8");
    if (bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("UTF-16BE");
    if (bytes.startsWith("\xFF\xFE"))
        return QStringLiteral("UTF-16LE");
    // An unknown label counts as no label, so with "utf-7" declared the search goes on to the meta
    // tag. A declared UTF-16 is taken at its word, unlike one from a meta tag below.
    if (const QString encoding = encodingOf(declared); !encoding.isEmpty())
        return encoding;
    if (QString encoding = encodingOf(metaCharset(bytes)); !encoding.isEmpty()) {
        // A page that can be read for its meta tag is not in UTF-16.
        if (encoding.startsWith(QLatin1String("UTF-16")))
            return QStringLiteral("UTF-8");
        // Only a meta tag's x-user-defined is read as windows-1252; the same label declared by the
        // response passes through the step above unchanged and reaches decodeUserDefined().
        if (encoding == kUserDefined)
            return QStringLiteral("windows-1252");
        return encoding;
    }
    // Text in a legacy encoding seldom happens to be valid UTF-8, so validity decides. A lone 0xE9
    // followed by a space is not valid and leads to windows-1252.
    return isValidUtf8(bytes) ? QStringLiteral("UTF-8") : QStringLiteral("windows-1252");
}

// The three special encodings must be dealt with before a QStringDecoder is made, since two of
// them are names for rules in this code and windows-1252 has its own table here.
QString HtmlCharset::decode(const QByteArray& bytes, const QString& declared)
{
    const QString charset = detect(bytes, declared);
    if (charset == QLatin1String("windows-1252"))
        return decodeWindows1252(bytes);
    if (charset == kUserDefined)
        return decodeUserDefined(bytes);
    if (charset == kReplacement) // an encoding that hides markup reads as one replacement character
        return bytes.isEmpty() ? QString() : QString(QChar(QChar::ReplacementCharacter));
    // Which encodings beyond the Unicode ones and Latin-1 the decoder knows depends on how Qt was
    // built. Where it lacks one, the text is read as windows-1252 although detect() still reports
    // the encoding's own name.
    QStringDecoder decoder(converterName(charset).constData());
    if (!decoder.isValid())
        return decodeWindows1252(bytes);
    QString text = decoder(bytes);
    // Removes a byte-order mark the decoder left in the text, so that parsers see the first real
    // character first. A second one would stay.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace quorvel
