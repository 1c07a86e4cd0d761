/*
 * Runs a small HTTP or HTTPS server inside the test process and answers requests with what a
 * handler returns. The constructor makes certificates if TLS is wanted, binds a port the system
 * picks and starts the accepting thread, which gives each connection its own worker. A worker
 * reads one request head, records it under the mutex, calls the handler, writes the reply and
 * closes. The destructor sets a flag and writes to a pipe that the accepting thread and stalled
 * replies watch, then joins the threads. Two helpers build PNG bytes.
 */
#include "support/test_http_server.h"

#include "platform/http_guard.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvel::testing {

namespace {

// Runs in `folder`, so the arguments can name files without a path. A program that cannot start, a
// run over 30 seconds and a non-zero exit code all end in the same exception.
void runOpenSsl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
}

// A connection, plain or TLS, with blocking reads and writes.
struct Connection {
    int socket = -1;
    SSL* ssl = nullptr;

    // Both branches give the number of bytes read, or zero or less once the connection ended or
    // failed, so callers need one test only.
    long read(char* into, int size) { return ssl ? SSL_read(ssl, into, size) : ::recv(socket, into, size_t(size), 0); }
    // One call may take only part of the bytes: if 6 of 10 are sent, the next round starts at
    // offset 6. False means the client can no longer be reached.
    bool write(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const long n = ssl ? SSL_write(ssl, bytes.constData() + sent, int(bytes.size() - sent))
                               : ::send(socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
};

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Header names match in any letter case and the first match wins. A missing header and one with an
// empty value both give an empty result.
QByteArray TestHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

TestHttpServer::Reply TestHttpServer::text(int status, const QByteArray& body, const QByteArray& type)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    if (!type.isEmpty())
        reply.headers.append({ "Content-Type", type });
    return reply;
}

TestHttpServer::TestHttpServer(Handler handler, bool tls)
    : TestHttpServer(std::move(handler), tls, QStringLiteral("127.0.0.1"))
{
}

TestHttpServer::TestHttpServer(Handler handler, bool tls, const QString& listenAddress, const QStringList& names)
    : handler_(std::move(handler))
    , tls_(tls)
    , address_(listenAddress)
    , names_(names)
{
    // All of this must be done before the accepting thread starts, since workers take sslContext_
    // as the sign to speak TLS.
    if (tls_) {
        // SSL_write has no MSG_NOSIGNAL: a client that hangs up mid-body
        // (a download over its limit) must not kill the test process.
        ::signal(SIGPIPE, SIG_IGN);
        const QString dir = certificates_.path();
        const QStringList ec = { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
        // The authority comes first because the last openssl call signs the server's request with
        // its key. With -nodes the keys carry no passphrase, so nothing stops to ask for one.
        runOpenSsl(dir, QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ec
                + QStringList { QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                    QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Quorvel Test Authority") });
        runOpenSsl(dir, QStringList { QStringLiteral("req") } + ec
                + QStringList { QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1") });
        QFile extensions(dir + QStringLiteral("/ext.cnf"));
        if (!extensions.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the certificate extensions");
        // Clients check the host against these names, so a URL must use the listening address, one
        // of the two fixed names or one from `names`.
        QByteArray altNames = "IP:" + address_.toLatin1() + ",DNS:test.example,DNS:rebind.example";
        for (const QString& name : names_)
            altNames += ",DNS:" + name.toLatin1();
        extensions.write("subjectAltName=" + altNames + "\nbasicConstraints=CA:FALSE\n");
        // Closing flushes the buffered text, so openssl finds the whole file when it reads it
        // next.
        extensions.close();
        runOpenSsl(dir, { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
            QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf") });
        caFile_ = dir + QStringLiteral("/ca.pem");
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate_chain_file(context, (dir + QStringLiteral("/server.pem")).toLocal8Bit().constData()) != 1
            || SSL_CTX_use_PrivateKey_file(context, (dir + QStringLiteral("/server.key")).toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the test server's TLS set-up failed");
        sslContext_ = context;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays zero, which makes the system choose a free one; getsockname below reads it
    // back for port_, in network byte order.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, address_.toLatin1().constData(), &address.sin_addr) != 1)
        throw std::runtime_error("the test server's address is not an IPv4 address");
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("the test server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("the test server cannot make its pipe");
    // Started last, because the thread uses the listener, the pipe and the TLS context at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    if (admitted_)
        HttpGuard::clearAdmittedForTesting();
    // Set before the pipe is written, so a thread woken by the byte already sees the flag.
    // Streaming replies check it before each piece.
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakePipe_[1], &byte, 1);
    // The accepting thread is the one that adds to workers_, so it must have ended before the list
    // is walked. The descriptors are closed only once no thread can use them.
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    if (sslContext_)
        SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
}

QUrl TestHttpServer::url(const QString& path) const
{
    return urlAt(address_, path);
}

QUrl TestHttpServer::urlAt(const QString& host, const QString& path) const
{
    return QUrl(QStringLiteral("%1://%2:%3%4").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), host).arg(port_).arg(path));
}

QString TestHttpServer::resolvePin(const QString& host) const
{
    return QStringLiteral("%1:%2:%3").arg(host).arg(port_).arg(address_);
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    // Returns a copy taken under the lock, as workers may be appending at the same time.
    const QMutexLocker lock(&mutex_);
    return requests_;
}

void TestHttpServer::admit()
{
    // Remembered so that the destructor clears the admission only if this server asked for one.
    admitted_ = true;
    HttpGuard::admitForTesting(QStringLiteral("127.0.0.1"), port_);
}

void TestHttpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { listener_, POLLIN, 0 }, { wakePipe_[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before the listener, so stopping wins over a waiting connection. The byte is
        // never read, which keeps the pipe readable for every other thread that polls it.
        if (fds[1].revents)
            return;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Counts connections rather than requests: one whose TLS handshake fails is included.
        ++connections_;
        workers_.emplace_back([this, socket] { serve(socket); });
    }
}

void TestHttpServer::serve(int socket)
{
    Connection connection { socket, nullptr };
    if (sslContext_) {
        connection.ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
        SSL_set_fd(connection.ssl, socket);
        // A client that rejects the certificate ends here, with no request recorded and the
        // handler not called. SSL_free leaves the socket open, so it is closed separately.
        if (SSL_accept(connection.ssl) != 1) {
            SSL_free(connection.ssl);
            ::close(socket);
            return;
        }
    }
    QByteArray head;
    char buffer[4096];
    // Reads up to the blank line after the headers. The size is tested before each read, so the
    // head can pass 65536 by up to 4095 bytes. A request body is not interpreted.
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
        const long n = connection.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        head.append(buffer, n);
    }
    Request request;
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    if (!lines.isEmpty()) {
        // "GET /a HTTP/1.1" gives the method "GET" and the path "/a"; value() yields an empty
        // string where a part is absent.
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Splits at the first colon, so "Host: test.example:443" keeps its port in the value.
            // Lines without a name before the colon are dropped.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        }
        {
            // The lock ends before the handler runs, so a handler may call requests() and finds
            // its own request there. Handlers of several connections can run at once.
            const QMutexLocker lock(&mutex_);
            requests_.append(request);
        }
        const Reply reply = handler_(request);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        // Without a length, the client learns where the body ends only from the connection
        // closing.
        if (reply.declareLength && !reply.stallAfterHeaders && !reply.stream)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (reply.stream) {
            // The callback returns false once the server is stopping or the client is gone, which
            // tells the stream to end.
            if (connection.write(out))
                reply.stream([&](const QByteArray& piece) { return !stopping_ && connection.write(piece); });
        } else if (reply.stallAfterHeaders) {
            connection.write(out);
            pollfd wake { wakePipe_[0], POLLIN, 0 };
            // Holds the connection open after the headers, sending no body, until the destructor
            // writes to the pipe or sets the flag; each wait lasts at most 50 ms.
            while (::poll(&wake, 1, 50) == 0 && !stopping_) {
            }
        } else {
            connection.write(out + reply.body);
        }
    }
    if (connection.ssl) {
        // Tells the client that the data ended on purpose, which matters when no length was
        // declared.
        SSL_shutdown(connection.ssl);
        SSL_free(connection.ssl);
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Makes a PNG whose header claims the given size while its data still holds one pixel, so a
// decoder's size limits can be tested without a large file.
QByteArray pngDeclaring(int width, int height)
{
    QByteArray bytes = pngBytes(1, 1);
    // IHDR data starts at byte 16: width and height, big-endian.
    for (int i = 0; i < 4; ++i) {
        // Writes the highest byte first: a width of 40000 (0x9C40) becomes 0, 0, 0x9C, 0x40.
        bytes[16 + i] = char((quint32(width) >> (24 - 8 * i)) & 0xFF);
        bytes[20 + i] = char((quint32(height) >> (24 - 8 * i)) & 0xFF);
    }
    quint32 crc = 0xFFFFFFFFu;
    // The checksum covers the chunk type and its 13 data bytes, 12 to 28, and is stored in the
    // four after them. Left as it was, it would no longer match the changed size, and a decoder
    // could reject the header for that alone.
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

} // namespace quorvel::testing
