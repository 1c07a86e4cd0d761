/*
 * Takes a snapshot of a link over HTTP and turns it into metadata output. fetch checks the
 * address, then asks the oEmbed endpoint about a YouTube video or downloads the page itself; a
 * page download reuses the validators of the previous snapshot and handles a 304 by returning that
 * snapshot with a new check time. Network access goes through the MetadataTransport passed in, and
 * the one made by transport wraps request, which translates HTTP failures into metadata errors.
 * parsePage, fieldText and charsetOf are shared with the code that later reads the saved page.
 */
#include "metadata/processors/metadata_web.h"

#include "colour/output/extraction_failures.h"
#include "colour/output/metadata_error.h"
#include "media/link_preview_parser.h"
#include "media/link_preview_service.h"
#include "platform/dates.h"
#include "platform/http_guard.h"
#include "values/canonical_text.h"
#include "values/youtube_video.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>

#include <cmath>

namespace quorvel {

namespace {

const QByteArray kSnapshotUserAgent = "QuorvelCanvas/1.0";

MetadataField webField(const QString& key, const QString& label, const QString& value)
{
    MetadataField field;
    field.key = key;
    field.label = label;
    field.value = value;
    return field;
}

QString nowText()
{
    return isoDateText(QDateTime::currentDateTimeUtc());
}

std::optional<QString> firstFieldValue(const MetadataOutput& output, const QString& key)
{
    for (const MetadataField& field : output.fields) {
        if (field.key == key)
            return field.value;
    }
    return std::nullopt;
}

// A stored validator goes back to the server only when it cannot split the
// request: packages come from anyone.
void addValidator(HttpHeaders& headers, const QByteArray& name, const std::optional<QString>& value)
{
    if (!value)
        return;
    const QByteArray bytes = value->toUtf8();
    if (HttpClient::isSafeHeaderValue(bytes))
        headers.append({ name, bytes });
}

// Judges the bytes and not the declared type, so an HTML error page sent in place of a picture is
// not stored. It asks for the image size and not for the decoded picture; a format that cannot
// report its size is refused.
bool opensAsImage(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.canRead() && reader.size().isValid();
}

std::optional<HttpResponse> tryDownload(const MetadataTransport& transport, const QUrl& url, qint64 limit)
{
    try {
        return transport(url, limit, {});
    } catch (const ExtractionCancelled&) {
        // Cancelling ends the whole run, whereas another failure costs just this image.
        throw;
    } catch (const std::exception&) {
        return std::nullopt; // image downloads never fail the snapshot
    }
}

void storeImage(const MetadataInput& input, MetadataOutput& output, const std::optional<HttpResponse>& response,
    const QString& role, const QString& fallbackMime)
{
    if (!response || !opensAsImage(response->body))
        return;
    const QString mime = response->mimeType().isEmpty() ? fallbackMime : response->mimeType();
    output.artifacts.push_back(input.writeArtifact(response->body, role, mime));
}

void appendLinkFields(MetadataOutput& output, const QString& urlText, const QUrl& url)
{
    output.fields.push_back(webField(QStringLiteral("url"), QStringLiteral("URL"), urlText));
    output.fields.push_back(webField(
        QStringLiteral("host"), QStringLiteral("Host"), url.host().isEmpty() ? urlText : url.host()));
    output.fields.push_back(webField(QStringLiteral("fetched"), QStringLiteral("Fetched"), nowText()));
}

MetadataOutput fetchVideoSnapshot(const MetadataInput& input, const MetadataTransport& transport, const YouTubeVideo& video,
    const QString& urlText, const QUrl& url)
{
    QUrl address = LinkPreviewService::network().oEmbedEndpoint;
    // The video address is percent-encoded as a whole: an "&" inside it becomes "%26" and so
    // cannot end the url parameter early.
    address.setQuery(QString::fromLatin1(
        "url=" + QUrl::toPercentEncoding(video.canonicalURL().toString(QUrl::FullyEncoded)) + "&format=json"));
    const HttpResponse response = transport(address, MetadataWeb::kOEmbedLimit, {});
    const LinkPreviewService::YouTubeMetadata metadata = LinkPreviewService::decodeYouTubeMetadata(response.body);
    MetadataOutput output;
    output.provenance = QStringLiteral("Publisher Metadata");
    output.fields.push_back(webField(QStringLiteral("title"), QStringLiteral("Title"),
        MetadataWeb::fieldText(metadata.title, MetadataWeb::kHeaderCharacters)));
    output.fields.push_back(webField(QStringLiteral("site"), QStringLiteral("Site"), QStringLiteral("YouTube")));
    // The author field is written even without a name, with an empty value.
    output.fields.push_back(webField(QStringLiteral("author"), QStringLiteral("Author"),
        MetadataWeb::fieldText(metadata.authorName.value_or(QString()), MetadataWeb::kHeaderCharacters)));
    if (metadata.thumbnailURL) {
        const QUrl thumbnail(*metadata.thumbnailURL);
        if (thumbnail.isValid() && !thumbnail.isRelative())
            storeImage(input, output, tryDownload(transport, thumbnail, MetadataWeb::kImageLimit), QStringLiteral("preview"),
                QStringLiteral("image/jpeg"));
    }
    appendLinkFields(output, urlText, url);
    return output;
}

// Copies the previous output, artifacts included, since a 304 carries no new page. The old checked
// field is removed first, so repeated checks keep one such field, and fetched still tells when the
// page was last downloaded.
MetadataOutput notModified(const MetadataOutput& previous)
{
    MetadataOutput output = previous;
    std::erase_if(output.fields, [](const MetadataField& field) { return field.key == QLatin1String("checked"); });
    output.fields.push_back(webField(QStringLiteral("checked"), QStringLiteral("Last Checked"), nowText()));
    return output;
}

MetadataOutput fetchPageSnapshot(const MetadataInput& input, const MetadataTransport& transport, const QString& urlText,
    const QUrl& url, const CancellationCheck& isCancelled)
{
    HttpHeaders headers { { "Accept", "text/html,application/xhtml+xml" } };
    // The keys must match those written near the end of this function: the etag and lastModified
    // fields of one snapshot are the validators of the next request.
    if (input.dependency) {
        addValidator(headers, "If-None-Match", firstFieldValue(*input.dependency, QStringLiteral("etag")));
        addValidator(headers, "If-Modified-Since", firstFieldValue(*input.dependency, QStringLiteral("lastModified")));
    }
    const HttpResponse response = transport(url, MetadataWeb::kPageLimit, headers);
    // Tested here as well as passed along, because the transport is supplied by the caller and
    // might not enforce the limit.
    if (response.body.size() > MetadataWeb::kPageLimit)
        throw MetadataError::responseTooLarge();
    // Has to precede the type check: a 304 need not name a content type and would otherwise end as
    // unsupported. Without a previous snapshot there is nothing to return, so the type check
    // decides.
    if (response.status == 304 && input.dependency)
        return notModified(*input.dependency);
    const QString mime = response.mimeType();
    if ((mime != QLatin1String("text/html") && mime != QLatin1String("application/xhtml+xml")) || !response.finalURL.isValid()
        || response.finalURL.isEmpty())
        throw MetadataError::unsupported();
    const QString charset = response.charset();
    // One parse of the page serves the saved fields and the preview's images.
    const HtmlDocument document = MetadataWeb::parsePage(response.body, response.finalURL, charset, isCancelled);
    MetadataOutput output = MetadataWeb::parseGeneral(document, response.finalURL);
    // The declared charset travels with the saved page, so its readers
    // decode it as the server meant.
    output.artifacts.push_back(input.writeArtifact(response.body, QStringLiteral("html"),
        charset.isEmpty() ? mime : mime + QStringLiteral("; charset=") + charset));
    const LinkPreviewMetadata preview = LinkPreviewParser::parse(document, response.finalURL);
    // Without a declared icon, the conventional path at the root of the host finally reached is
    // tried.
    const QUrl favicon = preview.faviconURL.value_or(response.finalURL.resolved(QUrl(QStringLiteral("/favicon.ico"))));
    if (preview.imageURL)
        storeImage(input, output, tryDownload(transport, *preview.imageURL, MetadataWeb::kImageLimit), QStringLiteral("preview"),
            QStringLiteral("image/unknown"));
    storeImage(input, output, tryDownload(transport, favicon, MetadataWeb::kImageLimit), QStringLiteral("favicon"),
        QStringLiteral("image/unknown"));
    if (const QByteArray etag = response.header("ETag"); !etag.isNull())
        output.fields.push_back(webField(QStringLiteral("etag"), QStringLiteral("ETag"),
            MetadataWeb::fieldText(QString::fromLatin1(etag), MetadataWeb::kHeaderCharacters)));
    if (const QByteArray modified = response.header("Last-Modified"); !modified.isNull())
        output.fields.push_back(webField(QStringLiteral("lastModified"), QStringLiteral("Last Modified Header"),
            MetadataWeb::fieldText(QString::fromLatin1(modified), MetadataWeb::kHeaderCharacters)));
    const QString finalText = response.finalURL.toString(QUrl::FullyEncoded);
    // An overlong address is left out rather than cut. MetadataTypography then falls back to the
    // source address.
    if (utf8Length(finalText) <= MetadataOutput::kMaxFieldValueBytes)
        output.fields.push_back(webField(QStringLiteral("finalURL"), QStringLiteral("Final URL"), finalText));
    appendLinkFields(output, urlText, url);
    return output;
}

// Reads just the fixed form with a two-digit day, an English month name and GMT or UTC. The
// weekday is matched by shape and not compared with the date.
std::optional<QDateTime> httpDate(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[A-Za-z]{3}, (\d{2}) ([A-Za-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) (GMT|UTC)$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList kMonths = { QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
        QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec") };
    // Nov is found at index 10 and becomes month 11. An unknown name gives -1 and month 0, which
    // makes an invalid date and is refused below.
    const qsizetype month = kMonths.indexOf(match.captured(2));
    const QDate date(match.captured(3).toInt(), int(month) + 1, match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (month < 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

bool MetadataWeb::publicURL(const QUrl& url)
{
    return HttpGuard::acceptsName(url);
}

HttpResponse MetadataWeb::request(const QUrl& url, qint64 limit, const HttpHeaders& headers, const CancellationCheck& isCancelled)
{
    const LinkPreviewNetwork network = LinkPreviewService::network();
    HttpRequest request;
    request.url = url;
    request.limit = limit;
    request.headers = HttpHeaders { { "User-Agent", kSnapshotUserAgent } } + headers;
    request.isCancelled = isCancelled;
    request.caBundle = network.caBundle;
    request.resolveOverrides = network.resolveOverrides;
    try {
        return HttpClient::fetch(request);
    } catch (const HttpError& error) {
        // Each kind except Status throws inside the switch. What leaves it has an HTTP response,
        // whose status and Retry-After header are used below.
        switch (error.kind()) {
        case HttpError::Kind::Refused:
            throw MetadataError::invalidURL();
        case HttpError::Kind::TooLarge:
            throw MetadataError::responseTooLarge();
        case HttpError::Kind::Cancelled:
            throw ExtractionCancelled();
        case HttpError::Kind::Transport:
            throw MetadataTransportError(error.what());
        case HttpError::Kind::Status:
            break;
        }
        const HttpResponse& response = error.response();
        if (const QByteArray value = response.header("Retry-After"); !value.isNull()) {
            // A Retry-After that cannot be read falls through to the plain status error.
            if (const auto seconds = retryAfter(QString::fromLatin1(value)))
                throw MetadataError::retryAfter(response.status, *seconds);
        }
        throw MetadataError::http(response.status);
    }
}

MetadataTransport MetadataWeb::transport(const CancellationCheck& isCancelled)
{
    // Captures the check by value, so the returned transport does not depend on the lifetime of
    // the caller's argument.
    return [isCancelled](const QUrl& url, qint64 limit, const HttpHeaders& headers) {
        return request(url, limit, headers, isCancelled);
    };
}

// Accepts seconds or an HTTP date and returns seconds from 0 to kLongestRetryAfter: "-5" gives 0,
// and a date 90 seconds after now gives 90 unless the cap is lower. nullopt means the text could
// be read as neither.
std::optional<double> MetadataWeb::retryAfter(const QString& text, const QDateTime& now)
{
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)"));
    if (number.match(text).hasMatch()) {
        const double seconds = text.toDouble();
        // A number such as "1e999" fits the pattern but overflows to infinity; it then fails as a
        // date too and gives nullopt.
        if (std::isfinite(seconds))
            return std::clamp(seconds, 0.0, kLongestRetryAfter);
    }
    if (const auto date = httpDate(text))
        return std::clamp(double(now.msecsTo(*date)) / 1000.0, 0.0, kLongestRetryAfter);
    return std::nullopt;
}

MetadataOutput MetadataWeb::fetch(const MetadataInput& input, const MetadataTransport& transport,
    const CancellationCheck& isCancelled)
{
    if (!input.source.url)
        throw MetadataError::invalidURL();
    const QString urlText = *input.source.url;
    // StrictMode refuses malformed text that the tolerant default would try to repair.
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw MetadataError::invalidURL();
    if (const auto video = YouTubeVideo::fromURL(url))
        return fetchVideoSnapshot(input, transport, *video, urlText, url);
    return fetchPageSnapshot(input, transport, urlText, url, isCancelled);
}

// Translates an abandoned parse into the errors that callers deal with: cancelled, too slow or,
// for any other reason, too large.
HtmlDocument MetadataWeb::parsePage(const QByteArray& html, const QUrl& base, const QString& charset,
    const CancellationCheck& isCancelled)
{
    HtmlParseLimits limits;
    limits.isCancelled = isCancelled;
    try {
        return HtmlDocument::parse(html, base, charset, limits);
    } catch (const HtmlParseAbandoned& abandoned) {
        if (abandoned.reason() == HtmlParseAbandoned::Reason::Cancelled)
            throw ExtractionCancelled();
        // A page built to outlast the parser: trying again would not help.
        if (abandoned.reason() == HtmlParseAbandoned::Reason::TimedOut)
            throw MetadataError::tooSlowToRead();
        throw MetadataError::responseTooLarge();
    }
}

// Cuts twice, both times between graphemes: 4,000 characters of four bytes each pass a first cut
// at 4,000 but take 16,000 bytes, and the second cut then enforces kMaxFieldValueBytes.
QString MetadataWeb::fieldText(const QString& value, qsizetype characters)
{
    return utf8GraphemePrefix(graphemePrefix(value, characters), MetadataOutput::kMaxFieldValueBytes);
}

QString MetadataWeb::charsetOf(const QString& mime)
{
    const QStringList parts = mime.split(u';');
    // Starts at 1 to pass over the media type. In text/html; charset="utf-8", what follows the
    // eight characters of "charset=" becomes utf-8 once the quotes are removed.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        if (part.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
            return part.mid(8).trimmed().remove(u'"');
    }
    return {};
}

} // namespace quorvel
