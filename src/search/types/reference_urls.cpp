#include "search/types/reference_urls.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <optional>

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

// The schemes a browser's address parser treats as web schemes: after the
// colon it skips any run of "/" and "\\" (none included) and reads an
// authority, which ends at "/", "\\", "?" or "#".
bool isWebScheme(const QString& scheme)
{
    const QString lower = scheme.toLower();
    return lower == QLatin1String("http") || lower == QLatin1String("https") || lower == QLatin1String("ws")
        || lower == QLatin1String("wss") || lower == QLatin1String("ftp");
}

// Where the authority of an address lies, read the way a browser reads it,
// however lenient the form: "https:/host", "https:\\host" and "https:host"
// all have the authority "host". Any other scheme has an authority only
// after "//", ending at "/", "?" or "#".
struct AuthoritySpan {
    qsizetype schemeEnd = 0; // just after the colon
    qsizetype start = 0;
    qsizetype end = 0;
    bool lenient = false; // a web scheme not followed by exactly "//"
};

std::optional<AuthoritySpan> authoritySpan(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[\\x00-\\x20]*([A-Za-z][A-Za-z0-9+.\\-]*):"));
    const QRegularExpressionMatch match = scheme.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    AuthoritySpan span;
    span.schemeEnd = match.capturedEnd();
    qsizetype position = span.schemeEnd;
    const bool web = isWebScheme(match.captured(1));
    if (web) {
        while (position < text.size() && (text[position] == QLatin1Char('/') || text[position] == QLatin1Char('\\')))
            ++position;
        span.lenient = text.mid(span.schemeEnd, position - span.schemeEnd) != QLatin1String("//");
    } else if (text.mid(position, 2) == QLatin1String("//")) {
        position += 2;
    } else {
        return std::nullopt;
    }
    span.start = position;
    while (position < text.size()) {
        const QChar c = text[position];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || (web && c == QLatin1Char('\\')))
            break;
        ++position;
    }
    span.end = position;
    return span;
}

// The text with the user information of its authority cut out ("user:pw@"
// in "https://user:pw@host/", "https:/user:pw@host/" or "https:user:pw@host/"),
// for text the strict parser refuses or reads without an authority: the
// credentials must go whether or not the rest can be understood. The user
// information ends at the authority's last "@".
QString withoutUserInfo(const QString& text)
{
    const std::optional<AuthoritySpan> span = authoritySpan(text);
    if (!span)
        return text;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), span->end - 1);
    if (at < span->start)
        return text;
    QString stripped = text;
    stripped.remove(span->start, at + 1 - span->start);
    return stripped;
}

// An authority with a colon that cannot start a port ("user:sec" — a host
// and port would have only digits after it) is user information whose
// password ran into a space.
bool looksLikeCutPassword(const QString& authority)
{
    if (authority.startsWith(QLatin1Char('[')) || authority.contains(QLatin1Char('@')))
        return false;
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    const QString rest = authority.mid(colon + 1);
    return std::any_of(rest.cbegin(), rest.cend(), [](QChar c) { return !c.isDigit(); });
}

// A web address in a lenient form ("https:/…", "https:\\\\…", "https:///…"):
// a browser reads an authority there that a strict parser takes for a path
// (or drops as an empty host), so the strict reading must not be trusted
// with what follows the colon.
bool isLenientWebForm(const QString& text)
{
    const std::optional<AuthoritySpan> span = authoritySpan(text);
    return span && span->lenient;
}

// A browser's address parser drops every ASCII tab and line break before it
// reads an address: "ht\ttps://u:p@host/" and "https:/\n/u:p@host/" are
// "https://u:p@host/" to it.
QString withoutTabsAndNewlines(const QString& text)
{
    QString cleaned = text;
    cleaned.remove(QRegularExpression(QStringLiteral("[\\t\\n\\r]")));
    return cleaned;
}

bool isTrackingName(const QString& encodedName)
{
    const QString name = QUrl::fromPercentEncoding(encodedName.toUtf8()).toLower();
    return name == QLatin1String("fbclid") || name == QLatin1String("gclid") || name == QLatin1String("ref_src")
        || name.startsWith(QLatin1String("utm_"));
}

} // namespace

QString publicReferenceURL(const QString& written)
{
    const QString text = withoutTabsAndNewlines(written);
    if (isLenientWebForm(text))
        return {};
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

QString canonicalReferenceURL(const QString& written)
{
    const QString text = withoutTabsAndNewlines(written);
    if (text != written && !authoritySpan(text))
        return written; // no address: left as written
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !hasAuthority(text) || isLenientWebForm(text))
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

namespace {

// How far past `end` in `text` the address `found` (which ends there) runs
// when its user information holds a space ("https://user:sec ret@host/",
// "https://us er:secret@host/"): on to the "@" on the same line. A colon
// after the space tells a password from a mail address written after a
// link; 0 when it does not run on.
qsizetype userInfoRunOn(const QString& text, const QString& found, qsizetype end)
{
    const std::optional<AuthoritySpan> span = authoritySpan(found);
    if (!span || span->end != found.size())
        return 0;
    static const QRegularExpression continuation(QStringLiteral("[^\\n/\\\\?#@]*@\\S*"));
    const QRegularExpressionMatch rest
        = continuation.match(text, end, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!rest.hasMatch())
        return 0;
    const bool password = looksLikeCutPassword(found.mid(span->start))
        || rest.captured().left(rest.captured().indexOf(QLatin1Char('@'))).contains(QLatin1Char(':'));
    return password ? rest.capturedLength() : 0;
}

// The addresses a tab or line break runs through, joined as a browser reads
// them when that shows user information ("https:/\n/u:p@host/"); the rest
// of the text as written.
QString joinedAddressesWithCredentials(const QString& text)
{
    static const QRegularExpression address = [] {
        // Each scheme's letters with tabs or line breaks between them.
        QStringList schemes;
        for (const char* scheme : { "https", "http", "wss", "ws", "ftp" }) {
            QStringList letters;
            for (const char* c = scheme; *c; ++c)
                letters.append(QString(QLatin1Char(*c)));
            schemes.append(letters.join(QStringLiteral("[\\t\\n\\r]*")));
        }
        return QRegularExpression(QStringLiteral("\\b(?:%1)[\\t\\n\\r]*:[/\\\\\\t\\n\\r]*(?:\\S|[\\t\\n\\r])+")
                                      .arg(schemes.join(QLatin1Char('|'))),
            QRegularExpression::CaseInsensitiveOption);
    }();
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString result;
    qsizetype last = 0;
    for (QRegularExpressionMatch match = address.match(text); match.hasMatch(); match = address.match(text, last)) {
        result += text.mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString found = match.captured();
        const QString joined = withoutTabsAndNewlines(found);
        const bool credentials = withoutUserInfo(joined) != joined || userInfoRunOn(text, joined, last) > 0;
        result += joined != found && credentials ? joined : found;
    }
    result += text.mid(last);
    return result;
}

} // namespace

QString scrubbedAddresses(const QString& written)
{
    const QString text = joinedAddressesWithCredentials(written);
    // "scheme://…", or a web scheme in a lenient form a browser still reads
    // as an address ("https:/…", "https:\\…", "https:…").
    static const QRegularExpression address(
        QStringLiteral("(?:\\b(?:https?|wss?|ftp):[/\\\\]*|[A-Za-z][A-Za-z0-9+.\\-]*://)\\S+"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype last = 0;
    for (QRegularExpressionMatch match = address.match(text); match.hasMatch(); match = address.match(text, last)) {
        result += text.mid(last, match.capturedStart() - last);
        const qsizetype end = match.capturedEnd() + userInfoRunOn(text, match.captured(), match.capturedEnd());
        QString found = text.mid(match.capturedStart(), end - match.capturedStart());
        const std::optional<AuthoritySpan> span = authoritySpan(found);
        last = end;
        const QString stripped = withoutUserInfo(found);
        if (span && span->lenient) {
            // Left as written unless it carries credentials; then read as
            // the browser reads it, "scheme://authority…".
            if (stripped == found) {
                result += found;
                continue;
            }
            found = found.left(span->schemeEnd) + QStringLiteral("//") + found.mid(span->start);
        }
        const QString scheme = schemeText(found).toLower();
        QString replacement;
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            replacement = publicReferenceURL(withoutUserInfo(found));
        } else {
            QUrl url(withoutUserInfo(found), QUrl::TolerantMode);
            url.setUserInfo(QString());
            replacement = url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
        }
        result += replacement;
    }
    result += text.mid(last);
    return result;
}

} // namespace quorvel
