/*
 * Builds the address of a video's embed page and decides which addresses the player's main frame
 * may visit. The allow rule takes its scheme, host and port from embedURL, so a test origin
 * changes the loaded page and the rule together. That origin is one process-wide optional:
 * setForTesting checks and stores it, clearForTesting empties it, and embedURL reads it afresh on
 * each call.
 */
#include "media/youtube_embed_origin.h"

#include <QStringList>

#include <optional>
#include <stdexcept>

namespace quorvel {

namespace {

std::optional<QUrl>& youTubeEmbedTestOrigin()
{
    static std::optional<QUrl> origin;
    return origin;
}

// 127.0.0.0/8 written as four decimal numbers, or the IPv6 loopback.
bool youTubeEmbedIsLoopbackHost(const QString& host)
{
    if (host == QLatin1String("::1") || host == QLatin1String("0:0:0:0:0:0:0:1"))
        return true;
    // Empty parts are kept, so "127..0.1" has four parts and fails below, while the short form
    // "127.1" has two and fails here.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts.front() != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        // toUInt also accepts a leading sign, so "+1" converts and only the first-digit test
        // refuses it. The emptiness test must come before front().
        if (!ok || part.isEmpty() || part.size() > 3 || value > 255 || !part.front().isDigit())
            return false;
    }
    return true;
}

} // namespace

bool YouTubeEmbedOrigin::isLoopbackOrigin(const QUrl& origin)
{
    const QString scheme = origin.scheme();
    return origin.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && origin.userInfo().isEmpty() && (origin.path().isEmpty() || origin.path() == QLatin1String("/"))
        && !origin.hasQuery() && !origin.hasFragment() && youTubeEmbedIsLoopbackHost(origin.host());
}

void YouTubeEmbedOrigin::setForTesting(const QUrl& origin)
{
    // The check comes before the assignment, so a refused origin leaves the previous one in place.
    if (!isLoopbackOrigin(origin))
        throw std::invalid_argument("the embed origin for testing must be a loopback address, got "
            + origin.toString().toStdString());
    youTubeEmbedTestOrigin() = origin;
}

void YouTubeEmbedOrigin::clearForTesting()
{
    youTubeEmbedTestOrigin().reset();
}

void YouTubeEmbedOrigin::adoptFromEnvironment()
{
    const QString value = qEnvironmentVariable("QUORVEL_TEST_EMBED_ORIGIN");
    // An unset and an empty variable both leave the origin alone. Strict parsing makes a malformed
    // value an invalid URL, which setForTesting refuses by throwing.
    if (!value.isEmpty())
        setForTesting(QUrl(value, QUrl::StrictMode));
}

QUrl YouTubeEmbedOrigin::embedURL(const YouTubeVideo& video)
{
    QUrl url = video.embedURL();
    if (const auto& origin = youTubeEmbedTestOrigin()) {
        url.setScheme(origin->scheme());
        url.setHost(origin->host());
        // An origin without a port gives -1, which clears the port. The video's own path and query
        // stay.
        url.setPort(origin->port());
    }
    return url;
}

bool YouTubeEmbedOrigin::allowsMainFrame(const QUrl& url)
{
    if (url.scheme() == QLatin1String("about") && url.path() == QLatin1String("blank"))
        return true;
    if (!url.userInfo().isEmpty() || !url.path().startsWith(QLatin1String("/embed/")))
        return false;
    // The embed address of any video names the host and scheme to allow.
    const QUrl reference = embedURL(YouTubeVideo { QStringLiteral("aaaaaaaaaaa"), 0 });
    // port() is -1 when none is written, so even a scheme's default port, once spelled out,
    // differs from a reference without one.
    if (url.scheme() != reference.scheme() || url.port() != reference.port())
        return false;
    QString host = reference.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    const QString asked = url.host().toLower();
    // Whole names are compared, so a longer host that merely ends in the allowed name is refused.
    return asked == host || asked == QLatin1String("www.") + host;
}

} // namespace quorvel
