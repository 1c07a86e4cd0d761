#include "search/types/reference_urls.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace quorvel {

namespace {

// "scheme:" followed by "//": the address has an authority (a host, which
// may be empty). QUrl itself does not tell an empty host from none.
bool hasAuthority(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*://"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString schemeText(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon > 0 ? text.left(colon) : QString();
}

// QUrl writes the scheme in lower case; the original spelling is kept.
QString withOriginalScheme(const QString& assembled, const QString& original)
{
    const QString scheme = schemeText(original.trimmed());
    if (scheme.isEmpty() || !assembled.startsWith(scheme, Qt::CaseInsensitive))
        return assembled;
    return scheme + assembled.mid(scheme.size());
}

// The host as the text spells it ("Example.COM" in
// "https://u@Example.COM:80/p"), brackets of an IPv6 literal included.
QString writtenHost(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype start = trimmed.indexOf(QStringLiteral("://"));
    if (start < 0)
        return {};
    QString authority = trimmed.mid(start + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && colon > authority.lastIndexOf(QLatin1Char(']')))
        authority.truncate(colon);
    return authority;
}

// QUrl writes the host in lower case; the public form keeps it as written
// when the two differ only in case.
QString withWrittenHost(const QString& assembled, const QString& original)
{
    const QString host = writtenHost(original);
    const qsizetype start = assembled.indexOf(QStringLiteral("://"));
    if (host.isEmpty() || start < 0 || assembled.mid(start + 3, host.size()).compare(host, Qt::CaseInsensitive) != 0)
        return assembled;
    return assembled.left(start + 3) + host + assembled.mid(start + 3 + host.size());
}

// The text with the user information of its authority cut out ("user:pw@"
// in "https://user:pw@host/"), for text the strict parser refuses: the
// credentials must go whether or not the rest can be understood. The
// authority ends at the first "/", "?" or "#"; its user information ends at
// its last "@".
QString withoutUserInfo(const QString& text)
{
    static const QRegularExpression authority(QStringLiteral("^\\s*[A-Za-z][A-Za-z0-9+.\\-]*://([^/?#]*)"));
    const QRegularExpressionMatch match = authority.match(text);
    if (!match.hasMatch())
        return text;
    const qsizetype at = match.captured(1).lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return text;
    QString stripped = text;
    stripped.remove(match.capturedStart(1), at + 1);
    return stripped;
}

bool isTrackingName(const QString& encodedName)
{
    const QString name = QUrl::fromPercentEncoding(encodedName.toUtf8()).toLower();
    return name == QLatin1String("fbclid") || name == QLatin1String("gclid") || name == QLatin1String("ref_src")
        || name.startsWith(QLatin1String("utm_"));
}

} // namespace

QString publicReferenceURL(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    if (!hasAuthority(text))
        return {};
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    if (!url.isValid())
        return {};
    return withWrittenHost(withOriginalScheme(url.toString(QUrl::FullyEncoded), text), text);
}

QString canonicalReferenceURL(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !hasAuthority(text))
        return withoutUserInfo(text);
    url.setHost(url.host().toLower());
    url.setUserInfo(QString());
    if (url.hasQuery()) {
        QStringList kept;
        const QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        for (const QString& item : items) {
            if (item.isEmpty())
                continue;
            const QString name = item.section(QLatin1Char('='), 0, 0);
            if (!isTrackingName(name))
                kept.append(item);
        }
        if (kept.isEmpty())
            url.setQuery(QString());
        else
            url.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    if (!url.isValid())
        return withoutUserInfo(text);
    return withOriginalScheme(url.toString(QUrl::FullyEncoded), text);
}

QString scrubbedAddresses(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.\\-]*://[^\\s]+"));
    QString result;
    qsizetype last = 0;
    auto it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(last, match.capturedStart() - last);
        const QString found = match.captured();
        const QString scheme = schemeText(found).toLower();
        QString replacement;
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            replacement = publicReferenceURL(found);
        } else {
            QUrl url(found, QUrl::TolerantMode);
            url.setUserInfo(QString());
            replacement = url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
        }
        result += replacement;
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

} // namespace quorvel
