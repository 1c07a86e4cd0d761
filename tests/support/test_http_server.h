#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::testing {

using TestHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection,
// one answer per connection, optionally over TLS with a certificate from a
// certificate authority the server makes for itself.
class TestHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path; // with its query
        TestHeaders headers;
        QByteArray header(const QByteArray& name) const; // null when absent
    };
    struct Reply {
        int status = 200;
        TestHeaders headers;
        QByteArray body;
        bool declareLength = true; // else the body runs to the connection's end
        bool stallAfterHeaders = false; // send headers, then nothing until stopped
        // Sends the body piece by piece after the headers (no length is
        // declared unless the headers carry one): `write` answers false once
        // the client is gone or the server stops.
        std::function<void(const std::function<bool(const QByteArray&)>& write)> stream = {};
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit TestHttpServer(Handler handler, bool tls = false);
    // Listening on another local address (one the test gave its own
    // network namespace), whose certificate names that address and the
    // host names given.
    TestHttpServer(Handler handler, bool tls, const QString& address, const QStringList& names = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 port() const { return port_; }
    QString address() const { return address_; }
    // http(s)://address:port + path
    QUrl url(const QString& path = QStringLiteral("/")) const;
    // The same address under a host name, for pinning with a resolve override.
    QUrl urlAt(const QString& host, const QString& path) const;
    QString resolvePin(const QString& host) const; // "host:port:127.0.0.1"
    QString caFile() const { return caFile_; }     // empty without TLS

    int connections() const { return connections_.load(); }
    QList<Request> requests() const;

    // Lets the guarded web layer reach this server (and only it) until the
    // server goes away.
    void admit();

    static Reply text(int status, const QByteArray& body, const QByteArray& type = "text/html");

private:
    void acceptLoop();
    void serve(int socket);

    Handler handler_;
    bool tls_ = false;
    QString address_ = QStringLiteral("127.0.0.1");
    QStringList names_;
    int listener_ = -1;
    int wakePipe_[2] = { -1, -1 };
    quint16 port_ = 0;
    std::atomic<int> connections_ { 0 };
    std::atomic<bool> stopping_ { false };
    mutable QMutex mutex_;
    QList<Request> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
    QTemporaryDir certificates_;
    QString caFile_;
    void* sslContext_ = nullptr;
    bool admitted_ = false;
};

// A PNG file of that size, one colour.
QByteArray pngBytes(int width, int height);
// A 1-pixel PNG whose header declares another size (for limits too large to
// make for real).
QByteArray pngDeclaring(int width, int height);

} // namespace quorvel::testing
