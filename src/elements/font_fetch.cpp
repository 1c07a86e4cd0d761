/*
 * Turns one web download into either a response or a FontFetchError whose text is fixed when it is
 * built. The test settings live in one mutex-guarded object; a request copies them, hands the work
 * to HttpClient::fetch and translates an HttpError into the importers' own kinds on the way out.
 */
#include "elements/font_fetch.h"

#include <mutex>

namespace quorvel {

namespace {

const QByteArray kFontFetchUserAgent = QByteArrayLiteral("QuorvelCanvas/1.0");

struct FontFetchNetwork {
    std::mutex mutex;
    QString caBundle;
    QStringList resolveOverrides;
};

// Built on first use; C++ guarantees a single construction even when several threads arrive
// together.
FontFetchNetwork& fontFetchNetwork()
{
    static FontFetchNetwork network;
    return network;
}

// Http, ResponseTooLarge and InvalidURL ignore detail: Http with status 404 reads "The server
// returned HTTP 404."
QString fontFetchMessage(FontFetchError::Kind kind, int status, const QString& detail)
{
    switch (kind) {
    case FontFetchError::Kind::Http:
        return QStringLiteral("The server returned HTTP %1.").arg(status);
    case FontFetchError::Kind::ResponseTooLarge:
        return QStringLiteral("The response exceeded the download limit.");
    case FontFetchError::Kind::InvalidURL:
        return QStringLiteral("This destination is not supported for automatic fetching.");
    case FontFetchError::Kind::Transport:
    case FontFetchError::Kind::Cancelled:
        return detail;
    }
    return detail;
}

// The web layer's failures in the importers' own terms.
FontFetchError fontFetchFailure(const HttpError& error)
{
    switch (error.kind()) {
    case HttpError::Kind::Refused:
        return FontFetchError(FontFetchError::Kind::InvalidURL);
    case HttpError::Kind::TooLarge:
        return FontFetchError(FontFetchError::Kind::ResponseTooLarge);
    case HttpError::Kind::Cancelled:
        return FontFetchError(FontFetchError::Kind::Cancelled, 0, QString::fromUtf8(error.what()));
    case HttpError::Kind::Transport:
        return FontFetchError(FontFetchError::Kind::Transport, 0, QString::fromUtf8(error.what()));
    case HttpError::Kind::Status:
        // A Status failure leaves the switch for the return below, which carries the server's
        // number on.
        break;
    }
    return FontFetchError(FontFetchError::Kind::Http, error.response().status);
}

} // namespace

// The base is built before kind_ and status_, so the text is made from the parameters.
FontFetchError::FontFetchError(Kind kind, int status, const QString& detail)
    : std::runtime_error(fontFetchMessage(kind, status, detail).toStdString())
    , kind_(kind)
    , status_(status)
{
}

HttpResponse FontFetch::request(const QUrl& url, qint64 limit, const HttpHeaders& headers)
{
    HttpRequest request;
    request.url = url;
    request.limit = limit;
    request.headers = HttpHeaders{{"User-Agent", kFontFetchUserAgent}} + headers;
    {
        // The lock covers the copying and is released before the fetch, so a slow download holds
        // up no other request and later changes to the settings leave this one alone.
        FontFetchNetwork& network = fontFetchNetwork();
        std::lock_guard lock(network.mutex);
        request.caBundle = network.caBundle;
        request.resolveOverrides = network.resolveOverrides;
    }
    try {
        return HttpClient::fetch(request);
    } catch (const HttpError& error) {
        throw fontFetchFailure(error);
    }
}

void FontFetch::setNetworkForTesting(const QString& caBundle, const QStringList& resolveOverrides)
{
    FontFetchNetwork& network = fontFetchNetwork();
    std::lock_guard lock(network.mutex);
    network.caBundle = caBundle;
    network.resolveOverrides = resolveOverrides;
}

} // namespace quorvel
