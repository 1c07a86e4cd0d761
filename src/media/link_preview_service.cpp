/*
 * Fetches link previews over HTTP and shapes them into one result, by way of the oEmbed endpoint
 * for recognised YouTube videos and of the page's own HTML for other addresses. An ordinary fetch
 * goes through the cache, which queues for a permit of the gate and runs the work on the pool once
 * it is granted. A failed main request fails the whole preview, while a failed image or icon only
 * leaves its field empty. Cache, gate, pool and network settings are shared by the whole process,
 * and the settings are copied out under a mutex.
 */
#include "media/link_preview_service.h"

#include "media/link_preview_cache.h"
#include "platform/process_pools.h"
#include "media/link_preview_parser.h"
#include "platform/fifo_gate.h"
#include "platform/http_client.h"
#include "values/youtube_video.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QThreadPool>

#include <future>

namespace quorvel {

namespace {

constexpr int kMaxPreviewSide = 12000;
// Applies together with the side limit: 12000 by 3000 is 36,000,000 pixels and passes, while 12000
// by 4000 is 48,000,000 and is refused although both sides are in range.
constexpr qint64 kMaxPreviewPixels = 40000000;
const QByteArray kPreviewPageAccept = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5";
// No AVIF reader is installed, so AVIF is not asked for.
const QByteArray kPreviewImageAccept = "image/webp,image/png,image/jpeg,image/gif,image/*;q=0.8";

QMutex& networkMutex()
{
    static QMutex mutex;
    return mutex;
}

// Hands out the shared object itself, so callers must hold networkMutex while they use the
// reference.
LinkPreviewNetwork& networkSetting()
{
    static LinkPreviewNetwork network;
    return network;
}

bool isWebURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool hasUserInfo(const QUrl& url)
{
    return !url.userName().isEmpty() || !url.password().isEmpty();
}

HttpRequest previewRequest(const QUrl& url, qint64 limit)
{
    // Works on a copy, so a change of the settings in the meantime cannot mix old and new values
    // within one request.
    const LinkPreviewNetwork network = LinkPreviewService::network();
    HttpRequest request;
    request.url = url;
    request.limit = limit;
    // The 18 seconds are given to each request anew; a page, its image and its icon do not share
    // them.
    request.totalLimit = std::chrono::milliseconds(18000);
    request.caBundle = network.caBundle;
    request.resolveOverrides = network.resolveOverrides;
    return request;
}

// The answer, read: any other status, or a redirect that was refused or
// one too many, is no answer to preview.
HttpResponse boundedPreviewRequest(const HttpRequest& request)
{
    try {
        return HttpClient::fetch(request);
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::TooLarge)
            throw LinkPreviewError(LinkPreviewError::Kind::ResponseTooLarge);
        if (error.kind() == HttpError::Kind::Refused || error.kind() == HttpError::Kind::Status)
            throw LinkPreviewError(LinkPreviewError::Kind::InvalidResponse);
        // Other kinds pass through unchanged, so callers of a fetch can meet an HttpError as well
        // as a LinkPreviewError.
        throw;
    }
}

std::optional<QByteArray> loadPreviewMedia(const std::optional<QUrl>& url)
{
    if (!url || !isWebURL(*url) || hasUserInfo(*url))
        return std::nullopt;
    HttpRequest request = previewRequest(*url, LinkPreviewService::kMediaLimit);
    request.headers = { { "Accept", kPreviewImageAccept } };
    request.bodyStatuses = { { 200, 299 } };
    try {
        const HttpResponse response = HttpClient::fetch(request);
        // The answer may come from another address than the one asked for, so the final address
        // must meet the same conditions as the first.
        if (!isWebURL(response.finalURL) || hasUserInfo(response.finalURL))
            return std::nullopt;
        return LinkPreviewService::validatedImage(response.body);
    } catch (const std::exception&) {
        return std::nullopt; // a missing image never fails the preview
    }
}

std::optional<QByteArray> loadPreviewFavicon(const std::optional<QUrl>& icon, const QUrl& page)
{
    if (icon) {
        // A declared icon that cannot be loaded or is not a usable image also leads to the
        // fallback below.
        if (auto bytes = loadPreviewMedia(icon))
            return bytes;
    }
    // The leading slash replaces the page's whole path: for a page at /a/b the icon is sought at
    // /favicon.ico on the same host.
    const QUrl fallback = page.resolved(QUrl(QStringLiteral("/favicon.ico")));
    if (!fallback.isValid())
        return std::nullopt;
    return loadPreviewMedia(fallback);
}

LinkPreviewResult fetchVideoPreview(const YouTubeVideo& video)
{
    QUrl address = LinkPreviewService::network().oEmbedEndpoint;
    // The video address is percent-encoded because its own "&" would otherwise end the url
    // parameter: "?v=1&t=2" becomes "%3Fv%3D1%26t%3D2".
    address.setQuery(QString::fromLatin1(
        "url=" + QUrl::toPercentEncoding(video.canonicalURL().toString(QUrl::FullyEncoded)) + "&format=json"));
    HttpRequest request = previewRequest(address, LinkPreviewService::kOEmbedLimit);
    request.bodyStatuses = { { 200, 299 } };
    const HttpResponse response = boundedPreviewRequest(request);
    const LinkPreviewService::YouTubeMetadata metadata = LinkPreviewService::decodeYouTubeMetadata(response.body);
    LinkPreviewResult result;
    result.title = metadata.title;
    result.subtitle = metadata.authorName;
    result.siteName = QStringLiteral("YouTube");
    if (metadata.thumbnailURL) {
        const QUrl thumbnail(*metadata.thumbnailURL);
        if (thumbnail.isValid())
            result.imageData = loadPreviewMedia(thumbnail);
    }
    result.imageAlt = metadata.title;
    return result;
}

LinkPreviewResult fetchPagePreview(const QUrl& url)
{
    HttpRequest request = previewRequest(url, LinkPreviewService::kPageLimit);
    request.headers = { { "Accept", kPreviewPageAccept }, { "User-Agent", "QuorvelCanvas/1.0" } };
    request.bodyStatuses = { { 200, 399 } };
    const HttpResponse response = boundedPreviewRequest(request);
    if (!isWebURL(response.finalURL))
        throw LinkPreviewError(LinkPreviewError::Kind::InvalidResponse);
    // References are resolved against the final address, so relative ones still fit after a
    // redirect.
    const LinkPreviewMetadata metadata = LinkPreviewParser::parse(response.body, response.finalURL, response.charset());
    // The image loads on a second thread while this one loads the icon, both under the permit
    // already held. The lambda borrows metadata, which is sound because the future from std::async
    // waits for its thread when destroyed, even if this function leaves by an exception.
    auto image = std::async(std::launch::async, [&] { return loadPreviewMedia(metadata.imageURL); });
    LinkPreviewResult result;
    result.faviconData = loadPreviewFavicon(metadata.faviconURL, response.finalURL);
    result.imageData = image.get();
    result.title = metadata.title;
    result.subtitle = metadata.subtitle;
    result.siteName = metadata.siteName;
    result.imageAlt = metadata.imageAlt;
    return result;
}

} // namespace

LinkPreviewError::LinkPreviewError(Kind kind)
    : std::runtime_error(kind == Kind::ResponseTooLarge ? "The preview response exceeded its limit."
            : kind == Kind::UnsupportedContent          ? "The preview has no usable content."
                                                        : "The preview response could not be used.")
    , kind_(kind)
{
}

LinkPreviewCache& LinkPreviewService::cache()
{
    // Pool and cache are never deleted here, so tasks still running at process exit do not lose
    // the cache they point to. A fetch waiting for its turn blocks a pool thread; with 32 threads
    // and three permits, up to 29 can wait on threads while three work.
    static QThreadPool* pool = ProcessPools::createPool({.name = QStringLiteral("Quorvel link previews"), .maxThreads = 32});
    static LinkPreviewCache* cache = new LinkPreviewCache(pool);
    return *cache;
}

FifoGate& LinkPreviewService::semaphore()
{
    static FifoGate* gate = new FifoGate(3);
    return *gate;
}

void LinkPreviewService::setNetworkForTesting(const LinkPreviewNetwork& network)
{
    const QMutexLocker lock(&networkMutex());
    networkSetting() = network;
}

LinkPreviewNetwork LinkPreviewService::network()
{
    const QMutexLocker lock(&networkMutex());
    return networkSetting();
}

QString LinkPreviewService::cacheKey(const QUrl& url)
{
    // Different addresses of one video share an entry through its id, and the prefix keeps such
    // keys apart from plain addresses.
    if (const auto video = YouTubeVideo::fromURL(url))
        return QStringLiteral("youtube:") + video->id;
    return url.toString(QUrl::FullyEncoded);
}

// A stored or joined preview takes no permit; acquire and release run only for a new fetch, one of
// each. The operation must be fetchWithPermit: fetchUncached would ask for a second permit, and
// three fetches each holding one would wait for each other forever.
QFuture<LinkPreviewResult> LinkPreviewService::fetch(const QUrl& url)
{
    // The permit is asked for when the fetch arrives, so fetches start in
    // the order they were asked for, and handed back however the fetch ends.
    return cache().load(
        cacheKey(url), [url] { return fetchWithPermit(url); }, [] { return semaphore().acquire(); },
        [] { semaphore().release(); });
}

// Goes past the cache, so the result is neither stored nor shared with a running fetch of the same
// address.
LinkPreviewResult LinkPreviewService::fetchUncached(const QUrl& url)
{
    return semaphore().withPermit([&] { return fetchWithPermit(url); });
}

LinkPreviewResult LinkPreviewService::fetchWithPermit(const QUrl& url)
{
    // Takes no permit itself; calling it without one would exceed the limit of the gate.
    if (const auto video = YouTubeVideo::fromURL(url))
        return fetchVideoPreview(*video);
    return fetchPagePreview(url);
}

LinkPreviewService::YouTubeMetadata LinkPreviewService::decodeYouTubeMetadata(const QByteArray& body)
{
    // Checked here as well, because this function can be called with bytes that did not pass the
    // request's limit. A body of exactly 65536 bytes is accepted.
    if (body.size() > kOEmbedLimit)
        throw LinkPreviewError(LinkPreviewError::Kind::ResponseTooLarge);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Only the title is required. An author or thumbnail of another JSON type is treated as absent
    // and does not fail the preview.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !document.object().value(QStringLiteral("title")).isString())
        throw std::runtime_error("The video site's answer could not be read.");
    const QJsonObject object = document.object();
    YouTubeMetadata metadata;
    metadata.title = object.value(QStringLiteral("title")).toString();
    if (object.value(QStringLiteral("author_name")).isString())
        metadata.authorName = object.value(QStringLiteral("author_name")).toString();
    if (object.value(QStringLiteral("thumbnail_url")).isString())
        metadata.thumbnailURL = object.value(QStringLiteral("thumbnail_url")).toString();
    // The trimmed text serves only this test; the title is returned with its outer spaces.
    if (metadata.title.trimmed().isEmpty())
        throw LinkPreviewError(LinkPreviewError::Kind::UnsupportedContent);
    return metadata;
}

std::optional<QByteArray> LinkPreviewService::validatedImage(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    // The dimensions are asked for before any pixels are decoded, so an image with huge dimensions
    // is refused without allocating its full bitmap. A format whose reader cannot tell its size is
    // refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > kMaxPreviewSide
        || size.height() > kMaxPreviewSide || qint64(size.width()) * size.height() > kMaxPreviewPixels)
        return std::nullopt;
    // A small decode is enough to show that the data can be read. For 12000 by 100 the scaled size
    // is 32 by 0, which expandedTo lifts to 32 by 1, since an empty size could not hold an image.
    reader.setScaledSize(size.scaled(32, 32, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    if (reader.read().isNull())
        return std::nullopt;
    // The caller gets the original bytes; the small decoded image is thrown away.
    return bytes;
}

} // namespace quorvel
