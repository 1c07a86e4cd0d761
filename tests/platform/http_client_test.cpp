#include "platform/http_client.h"
#include "platform/http_guard.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quorvel {
namespace {

using testing::TestHttpServer;
using Reply = TestHttpServer::Reply;

struct AdmissionReset {
    ~AdmissionReset() { HttpGuard::clearAdmittedForTesting(); }
};

HttpRequest requestFor(const QUrl& url, qint64 limit = 1 << 20)
{
    HttpRequest request;
    request.url = url;
    request.limit = limit;
    return request;
}

HttpError::Kind failureOf(const HttpRequest& request)
{
    try {
        HttpClient::get(request);
    } catch (const HttpError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the request succeeded";
    return HttpError::Kind::Transport;
}

TEST(HttpGuardTest, JudgesAddressesIncludingIPv4CarriedInIPv6)
{
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        { "8.8.8.8", true }, { "203.0.113.7", true }, { "198.18.0.1", true }, { "100.128.0.1", true },
        { "172.32.0.1", true }, { "0.1.2.3", false }, { "10.1.2.3", false }, { "127.0.0.1", false },
        { "100.64.0.1", false }, { "100.127.255.255", false }, { "169.254.1.1", false }, { "172.16.0.1", false },
        { "172.31.255.255", false }, { "192.168.1.1", false }, { "224.0.0.1", false }, { "255.255.255.255", false },
        { "2606:4700::1111", true }, { "2001:db8::1", true }, { "fec0::1", true }, { "::", false }, { "::1", false },
        { "fc00::1", false }, { "fdff::1", false }, { "fe80::1", false }, { "febf::1", false }, { "ff02::1", false },
        { "::ffff:8.8.8.8", false }, { "::ffff:127.0.0.1", false },
        // IPv4-compatible, NAT64, 6to4 and Teredo forms reach the IPv4 address they carry.
        { "::127.0.0.1", false }, { "::10.0.0.1", false }, { "::8.8.8.8", true }, { "64:ff9b::10.0.0.1", false },
        { "64:ff9b::127.0.0.1", false }, { "64:ff9b::8.8.8.8", true }, { "2002:7f00:1::", false },
        { "2002:c0a8:101::1", false }, { "2002:808:808::1", true }, { "2001:0:a00:1::f7f7:f7f7", false },
        { "2001:0:808:808::80ff:fffe", false }, { "2001:0:808:808::f7f7:f7f7", true }, { "not an address", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpGuard::isPublicAddressText(QString::fromLatin1(c.address)), c.isPublic) << c.address;
}

TEST(HttpGuardTest, RefusesLocalNamesAndUserInfoWithoutConnecting)
{
    AdmissionReset reset;
    TestHttpServer server([](const auto&) { return TestHttpServer::text(200, "hello"); });
    server.admit();
    const QString port = QString::number(server.port());
    const QString cases[] = {
        QStringLiteral("http://localhost:%1/").arg(port),
        QStringLiteral("http://printer.local:%1/").arg(port),
        QStringLiteral("http://app.localhost:%1/").arg(port),
        QStringLiteral("http://intranet:%1/").arg(port),
        QStringLiteral("http://0.0.0.0:%1/").arg(port),
        QStringLiteral("ftp://127.0.0.1:%1/").arg(port),
        QStringLiteral("http://user@127.0.0.1:%1/").arg(port),
        QStringLiteral("http://user:secret@127.0.0.1:%1/").arg(port),
        QStringLiteral("/relative/only"),
    };
    for (const QString& address : cases)
        EXPECT_EQ(failureOf(requestFor(QUrl(address))), HttpError::Kind::Refused) << address.toStdString();
    EXPECT_EQ(server.connections(), 0);

    // Scheme and host are compared in lower case.
    const HttpResponse response = HttpClient::get(requestFor(QUrl(QStringLiteral("HTTP://127.0.0.1:%1/").arg(port))));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_TRUE(server.requests().first().header("Authorization").isNull());
}

TEST(HttpGuardTest, ChecksTheAddressTheConnectionReallyUses)
{
    AdmissionReset reset;
    TestHttpServer server([](const auto&) { return TestHttpServer::text(200, "secret"); });
    // Not admitted: loopback is refused as an address literal...
    EXPECT_EQ(failureOf(requestFor(server.url())), HttpError::Kind::Refused);
    // ...and behind a public-looking name whose lookup lands on it.
    HttpRequest rebound = requestFor(server.urlAt(QStringLiteral("rebind.example"), QStringLiteral("/")));
    rebound.resolveOverrides = { server.resolvePin(QStringLiteral("rebind.example")) };
    EXPECT_EQ(failureOf(rebound), HttpError::Kind::Refused);
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpGuardTest, RedirectsAreCheckedAtEveryHopAndStopAfterFive)
{
    AdmissionReset reset;
    TestHttpServer hidden([](const auto&) { return TestHttpServer::text(200, "secret"); });
    const QUrl hiddenURL = hidden.urlAt(QStringLiteral("rebind.example"), QStringLiteral("/"));
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        Reply reply;
        reply.status = 302;
        if (request.path == "/away") {
            reply.headers.append(std::pair<QByteArray, QByteArray>("Location", hiddenURL.toEncoded()));
        } else if (request.path == "/private") {
            reply.headers.append(std::pair<QByteArray, QByteArray>("Location", "http://10.0.0.1/"));
        } else {
            const int hop = request.path.mid(3).toInt();
            reply.headers.append(std::pair<QByteArray, QByteArray>("Location", "/r/" + QByteArray::number(hop + 1)));
        }
        return reply;
    });
    server.admit();

    HttpRequest away = requestFor(server.url(QStringLiteral("/away")));
    away.resolveOverrides = { hidden.resolvePin(QStringLiteral("rebind.example")) };
    const HttpResponse refused = HttpClient::get(away);
    EXPECT_EQ(refused.status, 302);
    EXPECT_TRUE(refused.redirectRefused);
    EXPECT_EQ(hidden.connections(), 0);

    const HttpResponse toPrivate = HttpClient::get(requestFor(server.url(QStringLiteral("/private"))));
    EXPECT_EQ(toPrivate.status, 302);
    EXPECT_TRUE(toPrivate.redirectRefused);

    const int before = int(server.requests().size());
    const HttpResponse sixth = HttpClient::get(requestFor(server.url(QStringLiteral("/r/0"))));
    EXPECT_EQ(sixth.status, 302);
    EXPECT_TRUE(sixth.redirectRefused);
    EXPECT_EQ(sixth.redirects, 5);
    EXPECT_EQ(sixth.finalURL.path(), QStringLiteral("/r/5"));
    EXPECT_EQ(int(server.requests().size()) - before, 6);
}

TEST(HttpClientTest, LimitsAndStatuses)
{
    AdmissionReset reset;
    TestHttpServer server([](const TestHttpServer::Request& request) {
        const QByteArray path = request.path;
        Reply reply = TestHttpServer::text(200, QByteArray(path.mid(path.lastIndexOf('/') + 1).toInt(), 'x'));
        reply.declareLength = !path.startsWith("/undeclared");
        if (path.startsWith("/lying")) { // declares 11, sends 10
            reply.declareLength = false;
            reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Length", "11"));
            reply.body.chop(1);
        }
        if (path == "/status/503")
            reply = TestHttpServer::text(503, "busy");
        if (path == "/status/304")
            reply = TestHttpServer::text(304, {}, {});
        return reply;
    });
    server.admit();
    const struct {
        const char* path;
        std::optional<HttpError::Kind> failure;
        int status;
        qsizetype bodyBytes;
    } cases[] = {
        { "/declared/10", std::nullopt, 200, 10 },
        { "/declared/11", HttpError::Kind::TooLarge, 0, 0 },
        { "/undeclared/10", std::nullopt, 200, 10 },
        { "/undeclared/11", HttpError::Kind::TooLarge, 0, 0 },
        { "/lying/11", HttpError::Kind::TooLarge, 0, 0 },
        { "/status/503", std::nullopt, 503, 0 },
        { "/status/304", std::nullopt, 304, 0 },
    };
    for (const auto& c : cases) {
        const HttpRequest request = requestFor(server.url(QString::fromLatin1(c.path)), 10);
        if (c.failure) {
            EXPECT_EQ(failureOf(request), *c.failure) << c.path;
            continue;
        }
        const HttpResponse response = HttpClient::get(request);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body.size(), c.bodyBytes) << c.path;
    }
}

// fetch hands back only an answer whose body was read; any other answer is
// a Status failure that carries it.
TEST(HttpClientTest, FetchRefusesAnswersTheRequestDoesNotRead)
{
    AdmissionReset reset;
    TestHttpServer server([](const TestHttpServer::Request& request) {
        if (request.path == "/away") {
            Reply reply;
            reply.status = 302;
            reply.headers.append(std::pair<QByteArray, QByteArray>("Location", "http://10.0.0.1/"));
            return reply;
        }
        const int status = request.path.mid(request.path.lastIndexOf('/') + 1).toInt();
        return TestHttpServer::text(status, status == 304 ? QByteArray() : QByteArray("body"));
    });
    server.admit();
    using Statuses = QList<std::pair<int, int>>;
    const Statuses standard = HttpRequest().bodyStatuses;
    const struct {
        const char* path;
        Statuses statuses;
        std::optional<int> failedStatus;
    } cases[] = {
        { "/status/200", standard, std::nullopt },
        { "/status/304", standard, std::nullopt },
        { "/status/404", standard, 404 },
        { "/status/503", standard, 503 },
        { "/status/304", { { 200, 299 } }, 304 },
        { "/status/301", { { 200, 399 } }, std::nullopt },
        { "/away", { { 200, 399 } }, 302 },
    };
    for (const auto& c : cases) {
        HttpRequest request = requestFor(server.url(QString::fromLatin1(c.path)));
        request.bodyStatuses = c.statuses;
        std::optional<int> failed;
        try {
            const HttpResponse response = HttpClient::fetch(request);
            EXPECT_EQ(response.status, HttpClient::get(request).status) << c.path;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::Status) << c.path;
            failed = error.response().status;
        }
        EXPECT_EQ(failed, c.failedStatus) << c.path;
    }
}

TEST(HttpClientTest, StallsFailAndCancellationStops)
{
    AdmissionReset reset;
    std::atomic<bool> seen { false };
    TestHttpServer server([&](const auto&) {
        seen = true;
        Reply reply = TestHttpServer::text(200, {});
        reply.stallAfterHeaders = true;
        return reply;
    });
    server.admit();
    HttpRequest stalled = requestFor(server.url());
    stalled.idleLimit = std::chrono::milliseconds(1000);
    EXPECT_EQ(failureOf(stalled), HttpError::Kind::Transport);

    HttpRequest cancelled = requestFor(server.url());
    cancelled.isCancelled = [&] { return seen.load(); };
    seen = false;
    EXPECT_EQ(failureOf(cancelled), HttpError::Kind::Cancelled);
}

TEST(HttpClientTest, SendsNoCookiesAndNoUnsafeHeaderValues)
{
    AdmissionReset reset;
    TestHttpServer server([](const TestHttpServer::Request& request) {
        if (request.path == "/set") {
            Reply reply;
            reply.status = 302;
            reply.headers = { { "Set-Cookie", "session=1; Path=/" }, { "Location", "/next" } };
            return reply;
        }
        return TestHttpServer::text(200, "ok");
    });
    server.admit();
    HttpRequest request = requestFor(server.url(QStringLiteral("/set")));
    request.headers = { { "User-Agent", "First" }, { "User-Agent", "QuorvelCanvas/1.0" },
        { "If-None-Match", "\"a\"\r\nX-Injected: 1" }, { "If-Modified-Since", "Mon\x01" } };
    const HttpResponse response = HttpClient::get(request);
    EXPECT_EQ(response.body, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const auto& seen : requests) {
        EXPECT_TRUE(seen.header("Cookie").isNull());
        EXPECT_TRUE(seen.header("X-Injected").isNull());
        EXPECT_TRUE(seen.header("If-None-Match").isNull());
        EXPECT_TRUE(seen.header("If-Modified-Since").isNull());
        EXPECT_EQ(seen.header("User-Agent"), "QuorvelCanvas/1.0");
    }
}

TEST(HttpClientTest, SpeaksHttpsWithTheGivenAuthorityOnly)
{
    AdmissionReset reset;
    TestHttpServer server([](const auto&) { return TestHttpServer::text(200, "private"); }, true);
    server.admit();
    HttpRequest trusted = requestFor(server.url());
    trusted.caBundle = server.caFile();
    EXPECT_EQ(HttpClient::get(trusted).body, "private");
    EXPECT_EQ(failureOf(requestFor(server.url())), HttpError::Kind::Transport);
}

} // namespace
} // namespace quorvel
