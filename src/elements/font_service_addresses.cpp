/*
 * Recognises addresses of the two font services and extracts the family they name, without any
 * network access. Host names come from one process-wide value guarded by a mutex, and the address
 * checks compare against a copy of it. Addresses are matched on host and decoded path, after which
 * the family is read from the path or from the first matching query parameter.
 */
#include "elements/font_service_addresses.h"

#include <QStringList>
#include <QUrlQuery>

#include <mutex>

namespace quorvel {

namespace {

struct FontServiceHostsHolder {
    std::mutex mutex;
    FontServiceHosts hosts;
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe.
FontServiceHostsHolder& fontServiceHosts()
{
    static FontServiceHostsHolder holder;
    return holder;
}

bool fontServiceAsciiWordCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

} // namespace

// Returns a copy, so a caller keeps one consistent set of hosts while another thread replaces the
// shared value.
FontServiceHosts FontServiceHosts::current()
{
    FontServiceHostsHolder& holder = fontServiceHosts();
    std::lock_guard lock(holder.mutex);
    return holder.hosts;
}

void FontServiceHosts::setForTesting(const FontServiceHosts& hosts)
{
    FontServiceHostsHolder& holder = fontServiceHosts();
    std::lock_guard lock(holder.mutex);
    holder.hosts = hosts;
}

bool GoogleFontImporter::supports(const QUrl& url)
{
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const FontServiceHosts hosts = FontServiceHosts::current();
    const QString path = url.path(QUrl::FullyDecoded);
    if (host == hosts.catalogueSite && path.startsWith(QStringLiteral("/specimen/")))
        return true;
    return host == hosts.catalogueCss && (path == u"/css" || path == u"/css2");
}

// A page path ending in "/specimen/Open+Sans" and a query "family=Open+Sans:wght@400" both give
// "Open Sans". The first family parameter decides, and an empty one gives none.
std::optional<QString> GoogleFontImporter::family(const QUrl& url)
{
    if (url.host().compare(FontServiceHosts::current().catalogueSite, Qt::CaseInsensitive) == 0) {
        const QStringList pieces = url.path(QUrl::FullyDecoded).split(QStringLiteral("/specimen/"));
        QString name = pieces.last();
        // Decoding the URL leaves "+" as it is, so it is turned into a space here.
        return name.replace(QLatin1Char('+'), QLatin1Char(' '));
    }
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name != u"family")
            continue;
        if (value.isEmpty())
            return std::nullopt;
        QString family = value.section(QLatin1Char(':'), 0, 0);
        return family.replace(QLatin1Char('+'), QLatin1Char(' '));
    }
    return std::nullopt;
}

// Every character outside a-z and 0-9 ends a word, and runs of them collapse: "Clash  Display!"
// becomes "clash-display". The result needs no percent-encoding, which cssURL() relies on.
std::optional<QString> FontshareImporter::normalized(const QString& text)
{
    QStringList words;
    QString word;
    for (QChar c : text.toLower()) {
        if (fontServiceAsciiWordCharacter(c)) {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    const QString slug = words.join(QLatin1Char('-'));
    if (slug.isEmpty() || slug.size() > kMaxSlugCharacters)
        return std::nullopt;
    return slug;
}

// The path "/fonts/satoshi" and the query "f[]=satoshi@400,700" both give "satoshi". Path segments
// after the slug are ignored, and the first f parameter decides.
std::optional<QString> FontshareImporter::slug(const QUrl& url)
{
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    const FontServiceHosts hosts = FontServiceHosts::current();
    if (host == hosts.secondSite || host == QStringLiteral("www.") + hosts.secondSite) {
        const QStringList pieces = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (pieces.size() >= 2 && pieces[0] == u"fonts")
            return normalized(pieces[1]);
        return std::nullopt;
    }
    if (host == hosts.secondApi) {
        const QString path = url.path(QUrl::FullyDecoded);
        if (path != u"/css" && path != u"/v2/css")
            return std::nullopt;
        for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            if (name != u"f[]" && name != u"f")
                continue;
            if (value.isEmpty())
                return std::nullopt;
            return normalized(value.section(QLatin1Char('@'), 0, 0));
        }
    }
    return std::nullopt;
}

bool isFontAddress(const QUrl& url)
{
    static const QStringList extensions{QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("woff"),
                                        QStringLiteral("woff2")};
    const QString path = url.path();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The dot must come after the last slash, so "/fonts.otf/list" has no extension. The path
    // excludes the query, so "a.woff2?v=3" still counts as a font file.
    if (dot > slash && extensions.contains(path.mid(dot + 1).toLower()))
        return true;
    return GoogleFontImporter::supports(url) || FontshareImporter::slug(url).has_value();
}

} // namespace quorvel
