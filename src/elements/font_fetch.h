#pragma once

#include "platform/http_client.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <stdexcept>

namespace quorvel {

// A failed download of the font importers, with the web layer's fixed texts.
class FontFetchError : public std::runtime_error {
public:
    enum class Kind { Http, ResponseTooLarge, InvalidURL, Transport, Cancelled };
    FontFetchError(Kind kind, int status = 0, const QString& detail = QString());
    Kind kind() const { return kind_; }
    int status() const { return status_; }
    QString errorDescription() const { return QString::fromStdString(what()); }

private:
    Kind kind_;
    int status_;
};

// One GET: address, byte limit, extra headers → the response of a 2xx or
// 304 answer. Throws FontFetchError for a refused address, a body over the
// limit and any other status; safe to call from several threads at once.
using FontTransport = std::function<HttpResponse(const QUrl&, qint64, const HttpHeaders&)>;

class FontFetch {
public:
    // The guarded web layer: public addresses only, checked on every
    // connection it opens.
    static HttpResponse request(const QUrl& url, qint64 limit, const HttpHeaders& headers = {});
    static FontTransport transport() { return &FontFetch::request; }

    // Test-only: trust this certificate bundle and pin these names.
    static void setNetworkForTesting(const QString& caBundle, const QStringList& resolveOverrides);
};

} // namespace quorvel
