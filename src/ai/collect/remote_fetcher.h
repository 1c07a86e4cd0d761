#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct sockaddr;

namespace quorvel {

class Clock;

// The failure of a web fetch or extraction of the AI tools: an upper-case
// code and a sentence for the AI application, passed on unchanged.
class RemoteFetchError : public std::runtime_error {
public:
    RemoteFetchError(QString code, QString message)
        : std::runtime_error(message.toStdString())
        , code(std::move(code))
        , message(std::move(message))
    {
    }

    QString code;
    QString message;
};

// What a fetcher works through; anything left empty gets the real one.
struct RemoteFetcherOptions {
    std::shared_ptr<Clock> clock; // the system clock when null
    // Host name to numeric addresses, in the resolver's order (getaddrinfo
    // when empty).
    std::function<QStringList(const QString& host)> resolver;
    // Test-only: a certificate bundle to trust instead of the system's.
    QString caBundle;
    // Test-only: the addresses a validated host is pinned to when the
    // transfer connects, standing in for a name that answers differently the
    // second time it is asked.
    std::function<QStringList(const QString& host, const QStringList& validated)> rebindForTesting;
};

// The only road by which the AI tools reach the network: public internet
// hosts over https. Plain http is upgraded; other schemes, user names and
// passwords, local names and every host that is or resolves to a private,
// loopback, link-local or otherwise non-public address are refused. The
// validated addresses are pinned for the transfer, every socket's peer is
// checked again before it connects, redirects are followed here (each
// target validated, at most 5), bodies are capped and time is bounded.
// Every failure is a RemoteFetchError. Thread-safe; get() blocks its
// (worker) thread.
class RemoteFetcher {
public:
    using Options = RemoteFetcherOptions;

    struct Response {
        QByteArray data;
        QUrl url;                        // the final response's address, after redirects
        std::optional<QString> mimeType; // as declared, lower case, without parameters
    };

    static constexpr int kMaxRedirects = 5;
    static constexpr double kRequestLimit = 15; // seconds for one request, redirects included
    static constexpr double kIdleLimit = 10;    // seconds without data
    static constexpr int kConnectionsPerHost = 4; // requests to one host at once; the rest wait their turn

    explicit RemoteFetcher(Options options = {});

    // The clock of its time limits (deadlines of callers are on it too).
    Clock& clock() const { return *options_.clock; }

    // The process-wide fetcher.
    static std::shared_ptr<RemoteFetcher> shared();
    // The version after "Quorvel/" in the User-Agent; the program sets it
    // from its build once at start ("development" until then).
    static void setVersionLabel(const QString& label);
    static QString userAgent();

    // One GET of `url` (after secure()), with its "Accept" value, a body cap
    // in bytes and a time limit in seconds (positive and finite). Blocks;
    // call it off the main thread. Throws RemoteFetchError only.
    Response get(const QUrl& url, const QString& accept, qint64 maximumBytes, double timeout) const;

    // The address checks of one URL; returns the checked numeric addresses.
    // Throws RemoteFetchError ("FETCH_BLOCKED").
    QStringList validate(const QUrl& url) const;

    // http becomes https (an explicit port 80 dropped); anything else unchanged.
    static QUrl secure(const QUrl& url);
    // Whether a numeric IPv4 or IPv6 address is on the public internet.
    // Forms that carry an IPv4 address (mapped, compatible, NAT64, 6to4,
    // Teredo) are judged by that address.
    static bool isPublicAddress(const QString& address);
    static bool isPublicSocketAddress(const sockaddr* address);
    // Whether a host parses as a numeric IPv4 or IPv6 address (inet_pton).
    static bool isLiteral(const QString& host);
    // The numeric addresses of a host name (getaddrinfo, AI_ADDRCONFIG).
    static QStringList resolve(const QString& host);
    // The error for an answer that is not a success (no status: not HTTP).
    static RemoteFetchError statusError(std::optional<int> status);

    // How many requests wait for a turn at one host (host and port, as in
    // "example.com:443"), for tests.
    int waitingFor(const QString& hostAndPort) const;

private:
    class HostTurns;

    Options options_;
    std::shared_ptr<HostTurns> turns_;
};

} // namespace quorvel
