#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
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
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit TestHttpServer(Handler handler, bool tls = false);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 port() const { return port_; }
    // http(s)://127.0.0.1:port + path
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
