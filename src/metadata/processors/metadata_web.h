#pragma once

#include "colour/output/extraction_cancelled.h"
#include "colour/output/metadata_output.h"
#include "metadata/metadata_input.h"
#include "platform/html/html_document.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// A downloader of the link processors: address, byte limit and request
// headers in; the response with its body out, or a thrown MetadataError,
// transport error or ExtractionCancelled.
using MetadataTransport = std::function<HttpResponse(const QUrl& url, qint64 limit, const HttpHeaders& headers)>;

// The web processors: the guarded request, the page snapshot ("link.fetch"),
// general page fields and page text ("link.text").
class MetadataWeb {
public:
    static constexpr qint64 kPageLimit = 2097152;
    static constexpr qint64 kOEmbedLimit = 65536;
    static constexpr qint64 kImageLimit = 8388608;
    static constexpr int kHeaderCharacters = 2048;
    static constexpr double kLongestRetryAfter = 3600;

    // The name rules of a fetchable address (the address rules are applied
    // to every connection as it is made).
    static bool publicURL(const QUrl& url);
    // One bounded GET through the guard; statuses other than 2xx and 304
    // become MetadataError::http or ::retryAfter.
    static HttpResponse request(const QUrl& url, qint64 limit, const HttpHeaders& headers,
        const CancellationCheck& isCancelled = {});
    static MetadataTransport transport(const CancellationCheck& isCancelled);
    // Seconds (0 ... 3600) of a Retry-After value: a number or an HTTP date.
    static std::optional<double> retryAfter(const QString& text, const QDateTime& now = QDateTime::currentDateTimeUtc());

    static MetadataOutput fetch(const MetadataInput& input, const MetadataTransport& transport,
        const CancellationCheck& isCancelled = {});

    // A page parsed for the link processors (one parse of a page serves them
    // all, see HtmlDocument). The parse stops as soon as the extraction is
    // cancelled (ExtractionCancelled); a page over the parser's time bound
    // fails with MetadataError::tooSlowToRead, one over its memory bound
    // with MetadataError::responseTooLarge.
    static HtmlDocument parsePage(const QByteArray& html, const QUrl& base, const QString& charset = QString(),
        const CancellationCheck& isCancelled = {});
    static MetadataOutput parseGeneral(const QByteArray& html, const QUrl& url, const QString& charset = QString());
    static MetadataOutput parseGeneral(const HtmlDocument& document, const QUrl& url);
    static MetadataOutput text(const MetadataInput& input, const CancellationCheck& isCancelled = {});
    // At most MetadataOutput::kMaxTextSegments blocks are kept, the first
    // ones; the coverage then says the text was cut.
    static MetadataOutput extractText(const QByteArray& html, const QUrl& base, const QString& charset = QString(),
        const CancellationCheck& isCancelled = {});
    static std::vector<MetadataText> segments(const QString& text);

    // A stored field value cut to `characters` grapheme clusters and to the
    // stored limit of UTF-8 bytes.
    static QString fieldText(const QString& value, qsizetype characters);
    // The charset parameter of a MIME type text, or empty.
    static QString charsetOf(const QString& mime);
    // The first "html" artifact's bytes and its charset; nothing without one.
    static std::optional<std::pair<QByteArray, QString>> savedPage(const MetadataInput& input);
};

} // namespace quorvel
