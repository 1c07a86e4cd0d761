#include "platform/html/html_charset.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace quorvel {

namespace {

// Bytes 0x80 to 0x9F of windows-1252; the rest of the range is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeWindows1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        *out++ = QChar(u >= 0x80 && u < 0xA0 ? kWindows1252High[u - 0x80] : char16_t(u));
    }
    return text;
}

// Labels that the web reads as windows-1252, and the UTF-16 labels that a
// meta tag cannot honestly carry (the page would not be readable as ASCII).
QString normalisedLabel(const QString& label)
{
    const QString lower = label.trimmed().toLower();
    if (lower.isEmpty())
        return {};
    if (lower == QLatin1String("iso-8859-1") || lower == QLatin1String("latin1") || lower == QLatin1String("us-ascii")
        || lower == QLatin1String("ascii") || lower == QLatin1String("windows-1252") || lower == QLatin1String("cp1252")
        || lower == QLatin1String("iso8859-1") || lower == QLatin1String("l1"))
        return QStringLiteral("windows-1252");
    if (lower == QLatin1String("utf8") || lower == QLatin1String("utf-8") || lower == QLatin1String("unicode-1-1-utf-8"))
        return QStringLiteral("UTF-8");
    const QByteArray name = lower.toLatin1();
    if (!QStringDecoder(name.constData()).isValid())
        return {};
    return label.trimmed();
}

QString metaCharset(const QByteArray& bytes)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(<meta[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9_:.\-]+))"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(bytes.left(1024)));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

bool HtmlCharset::isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

QString HtmlCharset::detect(const QByteArray& bytes, const QString& declared)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("UTF-8");
    if (bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("UTF-16BE");
    if (bytes.startsWith("\xFF\xFE"))
        return QStringLiteral("UTF-16LE");
    if (const QString label = normalisedLabel(declared); !label.isEmpty())
        return label;
    if (QString label = normalisedLabel(metaCharset(bytes)); !label.isEmpty()) {
        if (label.toLower().startsWith(QLatin1String("utf-16")))
            label = QStringLiteral("UTF-8");
        return label;
    }
    return isValidUtf8(bytes) ? QStringLiteral("UTF-8") : QStringLiteral("windows-1252");
}

QString HtmlCharset::decode(const QByteArray& bytes, const QString& declared)
{
    const QString charset = detect(bytes, declared);
    if (charset == QLatin1String("windows-1252"))
        return decodeWindows1252(bytes);
    QStringDecoder decoder(charset.toLatin1().constData());
    if (!decoder.isValid())
        return decodeWindows1252(bytes);
    QString text = decoder(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace quorvel
