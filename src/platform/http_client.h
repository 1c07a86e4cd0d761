#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <utility>

struct sockaddr;

namespace quorvel {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One GET of the public web. Every fetch of the application goes through
// HttpClient::get, which keeps no cookies, credentials, proxies or caches.
struct HttpRequest {
    QUrl url;
    qint64 limit = 0;        // largest body accepted, after content decoding
    HttpHeaders headers;     // a later header replaces an earlier one of the same name
    std::chrono::milliseconds idleLimit { 12000 };  // longest wait without data
    std::chrono::milliseconds totalLimit { 20000 }; // the whole request, redirects included
    int maxRedirects = 5;
    // Statuses whose body is read; every other answer returns with no body.
    QList<std::pair<int, int>> bodyStatuses { { 200, 299 }, { 304, 304 } };
    std::function<bool()> isCancelled;
    // Test-only: a certificate bundle to trust instead of the system's, and
    // name-to-address pins ("host:port:address") standing in for DNS.
    QString caBundle;
    QStringList resolveOverrides;
    // A further test of every socket's peer, on top of the guard's own, made
    // before the socket connects: false refuses the connection.
    std::function<bool(const sockaddr*)> admitsPeer;
};

struct HttpResponse {
    int status = 0;
    QUrl finalURL;           // the address that answered
    HttpHeaders headers;     // in arrival order, names as sent
    QByteArray body;         // empty unless the status is one the request reads
    qint64 declaredLength = -1;
    int redirects = 0;
    // A redirect answer that was not followed (a refused destination or one
    // hop too many): the response is that redirect itself.
    bool redirectRefused = false;

    // The first header of that name (any case), or a null array.
    QByteArray header(const QByteArray& name) const;
    QString mimeType() const; // lower case, without parameters; empty when none
    QString charset() const;  // the Content-Type's charset parameter, or empty
};

class HttpError : public std::runtime_error {
public:
    enum class Kind {
        Refused,   // the guard refused the destination; nothing was sent
        TooLarge,  // the declared or received body passed the limit
        Transport, // time-out, name resolution, connection, TLS
        Cancelled,
        Status,    // an answer the request does not read (HttpClient::fetch)
    };
    HttpError(Kind kind, const std::string& message, HttpResponse response = {})
        : std::runtime_error(message)
        , kind_(kind)
        , response_(std::move(response))
    {
    }
    Kind kind() const { return kind_; }
    // The answer itself for Status; empty otherwise.
    const HttpResponse& response() const { return response_; }

private:
    Kind kind_;
    HttpResponse response_;
};

class HttpClient {
public:
    // Synchronous; runs on the calling (worker) thread. Throws HttpError.
    static HttpResponse get(const HttpRequest& request);
    // get() for callers that use only an answer whose body was read: a
    // status outside the request's body statuses, or a redirect left
    // unfollowed, throws HttpError::Kind::Status carrying that answer.
    static HttpResponse fetch(const HttpRequest& request);

    // A header value that may be sent: no CR, LF or other control character.
    static bool isSafeHeaderValue(const QByteArray& value);

    // What a Transport failure was: the time limits ran out, or the secure
    // connection failed (handshake, certificate or its dates).
    static bool isTimeout(const HttpError& error);
    static bool isSecureConnectionFailure(const HttpError& error);
};

} // namespace quorvel
