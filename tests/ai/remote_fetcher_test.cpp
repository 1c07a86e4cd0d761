// The public-web fetcher of the AI tools: which addresses count as public,
// which URLs are refused before anything is sent, redirects, caps, time
// limits and errors, against a TLS host on a documentation address inside a
// network namespace of the test's own, with a logging loopback server that
// must never see a request.
#include "ai/collect/remote_fetcher.h"
#include "platform/clock.h"
#include "support/isolated_network.h"
#include "support/test_http_server.h"

#include <QHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::testing {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A port of that address that nothing listens on.
quint16 unusedPort(const QString& address)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    inet_pton(AF_INET, address.toLatin1().constData(), &bound.sin_addr);
    ::bind(socket, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    ::close(socket);
    return ntohs(bound.sin_port);
}

TEST(RemoteFetcherAddresses, ClassifiesAddressesByTheirTables)
{
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        { "8.8.8.8", true },
        { "0.1.2.3", false },
        { "10.1.2.3", false },
        { "100.63.255.255", true },
        { "100.64.0.0", false },
        { "100.127.255.255", false },
        { "100.128.0.0", true },
        { "127.0.0.1", false },
        { "169.254.1.1", false },
        { "172.15.0.1", true },
        { "172.16.0.1", false },
        { "172.31.255.255", false },
        { "172.32.0.1", true },
        { "192.0.43.10", false },
        { "192.0.2.1", false },
        { "192.168.1.1", false },
        { "198.17.0.1", true },
        { "198.18.0.1", false },
        { "198.19.255.255", false },
        { "198.20.0.1", true },
        { "198.51.100.7", true },
        { "203.0.113.5", true },
        { "223.255.255.255", true },
        { "224.0.0.1", false },
        { "255.255.255.255", false },
        { "::", false },
        { "::1", false },
        { "::ffff:192.168.1.1", false },
        { "::ffff:203.0.113.5", true },
        { "2001:db8::1", false },
        { "fd00::1", false },
        { "fc00::1", false },
        { "fe80::1", false },
        { "ff02::1", false },
        { "2606:4700::1111", true },
        // Forms that carry an IPv4 address are judged by it.
        { "64:ff9b::7f00:1", false },
        { "64:ff9b::a00:1", false },
        { "64:ff9b::cb00:7105", true },
        { "64:ff9b:1::7f00:1", false },
        { "2002:7f00:1::", false },
        { "2002:c0a8:101::1", false },
        { "2002:cb00:7105::1", true },
        { "::7f00:1", false },
        { "::cb00:7105", true },
        // Site-local is refused.
        { "fec0::1", false },
        { "feff::1", false },
        { "not an address", false },
        { "", false },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(RemoteFetcher::isPublicAddress(QString::fromLatin1(entry.address)), entry.isPublic) << entry.address;
}

TEST(RemoteFetcherAddresses, LiteralsAndUpgrades)
{
    EXPECT_TRUE(RemoteFetcher::isLiteral(QStringLiteral("10.1.2.3")));
    EXPECT_TRUE(RemoteFetcher::isLiteral(QStringLiteral("::1")));
    EXPECT_FALSE(RemoteFetcher::isLiteral(QStringLiteral("127.1")));
    EXPECT_FALSE(RemoteFetcher::isLiteral(QStringLiteral("example.com")));

    const struct {
        const char* given;
        const char* expected;
    } upgrades[] = {
        { "http://example.com:80/a?b", "https://example.com/a?b" },
        { "http://example.com:8080/", "https://example.com:8080/" },
        { "HTTP://example.com/x", "https://example.com/x" },
        { "https://example.com:80/", "https://example.com:80/" },
        { "ftp://example.com/", "ftp://example.com/" },
    };
    for (const auto& entry : upgrades)
        EXPECT_EQ(RemoteFetcher::secure(QUrl(QString::fromLatin1(entry.given))).toString(), QString::fromLatin1(entry.expected)) << entry.given;
}

TEST(RemoteFetcherAddresses, StatusErrors)
{
    const struct {
        std::optional<int> status;
        const char* code;
        const char* message;
    } cases[] = {
        { std::nullopt, "FETCH_BLOCKED", "The site did not return a normal web response." },
        { 403, "FETCH_BLOCKED", "The site refused access (HTTP 403); it probably needs a sign-in. Ask the user to save it from their browser or the Waiting Room capture panel." },
        { 404, "NOT_FOUND", "That page or image doesn't exist (HTTP 404)." },
        { 410, "NOT_FOUND", "That page or image doesn't exist (HTTP 410)." },
        { 429, "RATE_LIMITED", "The site is limiting requests (HTTP 429). Try again later or use fewer URLs from this site." },
        { 503, "SITE_ERROR", "The site had an error (HTTP 503). It may work later." },
        { 304, "FETCH_BLOCKED", "The site returned HTTP 304." },
        { 418, "FETCH_BLOCKED", "The site returned HTTP 418." },
    };
    for (const auto& entry : cases) {
        const RemoteFetchError error = RemoteFetcher::statusError(entry.status);
        EXPECT_EQ(error.code, QString::fromLatin1(entry.code));
        EXPECT_EQ(error.message, QString::fromUtf8(entry.message));
    }
}

// The TLS host "site.test" on the documentation address, a loopback server
// that logs whatever reaches it, and a fetcher that trusts the host's
// throw-away authority and resolves names from a table.
class RemoteFetcherNetwork : public ::testing::Test {
protected:
    // Each test starts with `if (!inside()) return;`: in the calling
    // process it has run in the isolated network instead.
    static bool inside() { return insideIsolatedNetwork(); }

    void startSite(TestHttpServer::Handler handler)
    {
        site_ = std::make_unique<TestHttpServer>(std::move(handler), true, kIsolatedPublicAddress, QStringList { QStringLiteral("site.test") });
        logger_ = std::make_unique<TestHttpServer>([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "logged"); });
    }

    RemoteFetcher fetcher(std::shared_ptr<Clock> clock = nullptr, QHash<QString, QStringList> names = {},
                          std::function<QStringList(const QString&, const QStringList&)> rebind = {})
    {
        names.insert(QStringLiteral("site.test"), { kIsolatedPublicAddress });
        RemoteFetcher::Options options;
        options.clock = std::move(clock);
        options.caBundle = site_->caFile();
        options.resolver = [names](const QString& host) { return names.value(host); };
        options.rebindForTesting = std::move(rebind);
        return RemoteFetcher(options);
    }

    QUrl site(const QString& path) const { return site_->urlAt(QStringLiteral("site.test"), path); }

    // The error a fetch throws; fails the test when it succeeds.
    static RemoteFetchError failure(const RemoteFetcher& fetcher, const QUrl& url, qint64 maximum = 5 * kMiB, double timeout = 10)
    {
        try {
            fetcher.get(url, QStringLiteral("*/*"), maximum, timeout);
        } catch (const RemoteFetchError& error) {
            return error;
        }
        ADD_FAILURE() << "fetched " << url.toString().toStdString();
        return RemoteFetchError(QString(), QString());
    }

    void expectLoggerUntouched() const
    {
        EXPECT_EQ(logger_->connections(), 0);
        EXPECT_TRUE(logger_->requests().isEmpty());
    }

    std::unique_ptr<TestHttpServer> site_;
    std::unique_ptr<TestHttpServer> logger_;
};

// A page of many images must not open a connection per image to one site:
// four requests to a host run at once and the rest wait their turn.
TEST_F(RemoteFetcherNetwork, AtMostFourRequestsToOneHostRunAtOnce)
{
    if (!inside())
        return;
    constexpr int kRequests = 9;
    std::mutex lock;
    std::condition_variable changed;
    int servingNow = 0;
    int mostAtOnce = 0;
    bool open = false;
    startSite([&](const TestHttpServer::Request&) {
        std::unique_lock guard(lock);
        ++servingNow;
        mostAtOnce = std::max(mostAtOnce, servingNow);
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
        --servingNow;
        return TestHttpServer::text(200, "page");
    });
    const RemoteFetcher web = fetcher();
    const QUrl page = site(QStringLiteral("/page"));
    const QString host = QStringLiteral("site.test:%1").arg(page.port());
    std::atomic<int> fetched = 0;
    std::vector<std::thread> requests;
    for (int i = 0; i < kRequests; ++i)
        requests.emplace_back([&] {
            if (web.get(page, QStringLiteral("*/*"), kMiB, 60).data == "page")
                ++fetched;
        });
    {
        // Every request is either served or waiting for its turn; the
        // server's count is checked again as the waiting ones are counted.
        std::unique_lock guard(lock);
        while (servingNow + web.waitingFor(host) < kRequests)
            changed.wait_for(guard, std::chrono::milliseconds(5));
        EXPECT_EQ(servingNow, RemoteFetcher::kConnectionsPerHost);
        open = true;
        changed.notify_all();
    }
    for (std::thread& request : requests)
        request.join();
    EXPECT_EQ(fetched.load(), kRequests);
    EXPECT_EQ(mostAtOnce, RemoteFetcher::kConnectionsPerHost);
}

TEST_F(RemoteFetcherNetwork, RefusesNonPublicDestinationsBeforeSendingAnything)
{
    if (!inside())
        return;
    startSite([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "page"); });
    const RemoteFetcher web = fetcher();
    const QString port = QString::number(logger_->port());
    const QString only = QStringLiteral("Only public http(s) addresses can be fetched.");
    const QString local = QStringLiteral("Local network addresses are blocked.");
    const auto privateHost = [](const QString& host) { return host + QStringLiteral(" points to a private or local address, which is blocked."); };
    const struct {
        QString url;
        QString message;
    } cases[] = {
        { QStringLiteral("ftp://site.test/file"), only },
        { QStringLiteral("https://user@site.test/"), only },
        { QStringLiteral("https://user:secret@site.test/"), only },
        { QStringLiteral("file:///etc/passwd"), only },
        { QStringLiteral("https://127.0.0.1:%1/").arg(port), privateHost(QStringLiteral("127.0.0.1")) },
        { QStringLiteral("http://127.0.0.1:%1/").arg(port), privateHost(QStringLiteral("127.0.0.1")) },
        { QStringLiteral("https://10.1.2.3/"), privateHost(QStringLiteral("10.1.2.3")) },
        { QStringLiteral("https://127.1:%1/").arg(port), privateHost(QStringLiteral("127.0.0.1")) }, // the address as parsed
        { QStringLiteral("https://0x7f000001:%1/").arg(port), privateHost(QStringLiteral("127.0.0.1")) }, // the address as parsed
        { QStringLiteral("https://2130706433:%1/").arg(port), privateHost(QStringLiteral("127.0.0.1")) }, // the address as parsed
        { QStringLiteral("https://LOCALHOST:%1/").arg(port), local },
        { QStringLiteral("https://printer.local/"), local },
        { QStringLiteral("https://db.localhost/"), local },
        { QStringLiteral("https://build.corp.internal/"), local },
        { QStringLiteral("https://[::ffff:192.168.1.1]/"), privateHost(QStringLiteral("[::ffff:192.168.1.1]")) },
        { QStringLiteral("https://[64:ff9b::7f00:1]:%1/").arg(port), privateHost(QStringLiteral("[64:ff9b::7f00:1]")) },
        { QStringLiteral("https://[2002:7f00:1::]:%1/").arg(port), privateHost(QStringLiteral("[2002:7f00:1::]")) },
        { QStringLiteral("https://[fec0::1]/"), privateHost(QStringLiteral("[fec0::1]")) },
        { QStringLiteral("https://unknown.test/"), QStringLiteral("Could not find unknown.test.") },
        { QStringLiteral("https://mixed.test/"), privateHost(QStringLiteral("mixed.test")) },
    };
    const RemoteFetcher named = fetcher(nullptr, { { QStringLiteral("mixed.test"), { kIsolatedPublicAddress, QStringLiteral("127.0.0.1") } } });
    for (const auto& entry : cases) {
        const RemoteFetchError error = failure(named, QUrl(entry.url));
        EXPECT_EQ(error.code, QStringLiteral("FETCH_BLOCKED")) << entry.url.toStdString();
        EXPECT_EQ(error.message.toStdString(), entry.message.toStdString()) << entry.url.toStdString();
    }
    expectLoggerUntouched();
    EXPECT_EQ(site_->connections(), 0);
}

TEST_F(RemoteFetcherNetwork, ANameThatAnswersDifferentlyAtConnectTimeNeverConnects)
{
    if (!inside())
        return;
    startSite([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "page"); });
    // The second server listens on an address the fetcher's tables refuse
    // but the transfer layer's general guard lets through.
    TestHttpServer benchmark([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "reached"); }, false, kIsolatedBenchmarkAddress);
    const struct {
        QString address;
        quint16 port;
    } rebinds[] = { { QStringLiteral("127.0.0.1"), logger_->port() }, { kIsolatedBenchmarkAddress, benchmark.port() } };
    for (const auto& rebind : rebinds) {
        const RemoteFetcher web = fetcher(nullptr, {}, [&](const QString&, const QStringList&) { return QStringList { rebind.address }; });
        const QUrl url(QStringLiteral("http://site.test:%1/").arg(rebind.port));
        const RemoteFetchError error = failure(web, url);
        EXPECT_EQ(error.code, QStringLiteral("FETCH_BLOCKED"));
        EXPECT_EQ(error.message, QStringLiteral("The site resolved to a private address, which is blocked.")) << rebind.address.toStdString();
    }
    expectLoggerUntouched();
    EXPECT_EQ(benchmark.connections(), 0);
}

TEST_F(RemoteFetcherNetwork, FollowsFiveRedirectsAndRefusesTheSixthOrAPrivateTarget)
{
    if (!inside())
        return;
    startSite([](const TestHttpServer::Request& request) {
        const QByteArray path = request.path;
        if (path.startsWith("/hop/")) {
            const int left = path.mid(5).toInt();
            TestHttpServer::Reply reply = TestHttpServer::text(302, "");
            reply.headers.append(std::pair<QByteArray, QByteArray>(QByteArray("Location"), left > 1 ? "/hop/" + QByteArray::number(left - 1) : QByteArray("/end")));
            reply.headers.append(std::pair<QByteArray, QByteArray>(QByteArray("Set-Cookie"), "session=1"));
            return reply;
        }
        if (path == "/private") {
            TestHttpServer::Reply reply = TestHttpServer::text(302, "");
            reply.headers.append(std::pair<QByteArray, QByteArray>(QByteArray("Location"), "https://10.0.0.1/"));
            return reply;
        }
        return TestHttpServer::text(200, "arrived", "text/plain; charset=utf-8");
    });
    const RemoteFetcher web = fetcher();
    const RemoteFetcher::Response response = web.get(site(QStringLiteral("/hop/5")), QStringLiteral("*/*"), kMiB, 10);
    EXPECT_EQ(response.data, QByteArray("arrived"));
    EXPECT_EQ(response.url, site(QStringLiteral("/end")));
    EXPECT_EQ(response.mimeType, QStringLiteral("text/plain"));
    for (const TestHttpServer::Request& request : site_->requests()) {
        EXPECT_TRUE(request.header("Cookie").isNull());
        EXPECT_TRUE(request.header("Referer").isNull());
        EXPECT_TRUE(request.header("Authorization").isNull());
    }
    EXPECT_EQ(site_->requests().size(), 6);

    const RemoteFetchError sixth = failure(web, site(QStringLiteral("/hop/6")));
    EXPECT_EQ(sixth.code, QStringLiteral("FETCH_BLOCKED"));
    EXPECT_EQ(sixth.message, QStringLiteral("The site returned HTTP 302."));
    EXPECT_EQ(site_->requests().size(), 6 + 6);

    const RemoteFetchError refused = failure(web, site(QStringLiteral("/private")));
    EXPECT_EQ(refused.message, QStringLiteral("The site returned HTTP 302."));
    expectLoggerUntouched();
}

TEST_F(RemoteFetcherNetwork, CapsTheBody)
{
    if (!inside())
        return;
    const qint64 cap = 64 * 1024;
    startSite([cap](const TestHttpServer::Request& request) {
        if (request.path == "/exact")
            return TestHttpServer::text(200, QByteArray(int(cap), 'x'), "application/octet-stream");
        if (request.path == "/over")
            return TestHttpServer::text(200, QByteArray(int(cap) + 1, 'x'), "application/octet-stream");
        TestHttpServer::Reply reply = TestHttpServer::text(200, "", "image/png");
        if (request.path == "/declared") {
            // A declared length over the cap, then a body too slow to matter.
            reply.headers.append(std::pair<QByteArray, QByteArray>(QByteArray("Content-Length"), "20971521"));
            reply.stream = [](const auto& write) {
                for (int i = 0; i < 200 && write("x"); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            };
        } else { // endless chunks
            reply.headers.append(std::pair<QByteArray, QByteArray>(QByteArray("Transfer-Encoding"), "chunked"));
            reply.stream = [](const auto& write) {
                const QByteArray chunk = "1000\r\n" + QByteArray(4096, 'y') + "\r\n";
                while (write(chunk)) {
                }
            };
        }
        return reply;
    });
    const RemoteFetcher web = fetcher();
    EXPECT_EQ(web.get(site(QStringLiteral("/exact")), QStringLiteral("*/*"), cap, 10).data.size(), cap);
    for (const char* path : { "/over", "/endless" }) {
        const RemoteFetchError error = failure(web, site(QString::fromLatin1(path)), cap);
        EXPECT_EQ(error.code, QStringLiteral("FETCH_BLOCKED")) << path;
        EXPECT_EQ(error.message, QStringLiteral("The file is too large.")) << path;
    }
    const RemoteFetchError declared = failure(web, site(QStringLiteral("/declared")), 20971520);
    EXPECT_EQ(declared.message, QStringLiteral("The file is too large."));
}

TEST_F(RemoteFetcherNetwork, EndsSlowAndStalledSitesAtTheTimeLimit)
{
    if (!inside())
        return;
    auto clock = std::make_shared<ManualClock>();
    startSite([clock](const TestHttpServer::Request& request) {
        TestHttpServer::Reply reply = TestHttpServer::text(200, "", "text/html");
        reply.headers.append(std::pair<QByteArray, QByteArray>(QByteArray("Content-Length"), "100000"));
        if (request.path == "/trickle") {
            // One byte per (test clock) second: never idle, never done.
            reply.stream = [clock](const auto& write) {
                while (write("z")) {
                    clock->advance(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            };
        } else {
            // The head, then silence longer than the time limit.
            reply.stream = [clock](const auto& write) {
                clock->advance(30);
                while (write(QByteArray()))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
        }
        return reply;
    });
    const RemoteFetcher web = fetcher(clock);
    for (const char* path : { "/trickle", "/stall" }) {
        const double before = clock->monotonicSeconds();
        const RemoteFetchError error = failure(web, site(QString::fromLatin1(path)), kMiB, 4);
        EXPECT_EQ(error.code, QStringLiteral("FETCH_TIMEOUT")) << path;
        EXPECT_EQ(error.message, QStringLiteral("The site did not respond in time.")) << path;
        EXPECT_GE(clock->monotonicSeconds() - before, 4) << path;
    }
}

TEST_F(RemoteFetcherNetwork, UpgradesPlainHttpSendsItsIdentityAndIgnoresProxies)
{
    if (!inside())
        return;
    startSite([](const TestHttpServer::Request&) { return TestHttpServer::text(200, "<html>page</html>"); });
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(logger_->port());
    for (const char* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        qputenv(name, proxy.toLatin1());
    RemoteFetcher::setVersionLabel(QStringLiteral("9.8.7"));
    const RemoteFetcher web = fetcher();
    const QUrl plain(QStringLiteral("http://site.test:%1/page?q=1").arg(site_->port()));
    const RemoteFetcher::Response response = web.get(plain, QStringLiteral("text/html"), kMiB, 10);
    EXPECT_EQ(response.data, QByteArray("<html>page</html>"));
    EXPECT_EQ(response.url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(response.mimeType, QStringLiteral("text/html"));
    ASSERT_EQ(site_->requests().size(), 1);
    EXPECT_EQ(site_->requests().first().header("User-Agent"), QByteArray("Quorvel/9.8.7"));
    EXPECT_EQ(site_->requests().first().header("Accept"), QByteArray("text/html"));
    EXPECT_EQ(site_->requests().first().path, QByteArray("/page?q=1"));
    expectLoggerUntouched();
}

TEST_F(RemoteFetcherNetwork, TellsUnreachableAndInsecureSitesApart)
{
    if (!inside())
        return;
    startSite([](const TestHttpServer::Request& request) {
        const int status = request.path.mid(1).toInt();
        return TestHttpServer::text(status, "answer");
    });
    const RemoteFetcher web = fetcher();
    // A port where nothing listens on the public-looking address.
    const quint16 unused = unusedPort(kIsolatedPublicAddress);
    EXPECT_EQ(failure(web, QUrl(QStringLiteral("http://site.test:%1/").arg(unused))).message,
              QStringLiteral("The site could not be reached over https (plain http links are upgraded to https)."));
    EXPECT_EQ(failure(web, QUrl(QStringLiteral("https://site.test:%1/").arg(unused))).message, QStringLiteral("The site could not be reached."));

    // A certificate from an authority the fetcher does not trust.
    RemoteFetcher::Options untrusting;
    untrusting.resolver = [](const QString&) { return QStringList { kIsolatedPublicAddress }; };
    const RemoteFetchError insecure = failure(RemoteFetcher(untrusting), site(QStringLiteral("/200")));
    EXPECT_EQ(insecure.code, QStringLiteral("FETCH_BLOCKED"));
    EXPECT_EQ(insecure.message, QStringLiteral("The site's secure (https) connection failed, so it was not fetched."));

    const struct {
        int status;
        const char* code;
    } statuses[] = { { 403, "FETCH_BLOCKED" }, { 410, "NOT_FOUND" }, { 429, "RATE_LIMITED" }, { 503, "SITE_ERROR" }, { 304, "FETCH_BLOCKED" }, { 418, "FETCH_BLOCKED" } };
    for (const auto& entry : statuses) {
        const RemoteFetchError error = failure(web, site(u'/' + QString::number(entry.status)));
        EXPECT_EQ(error.code, QString::fromLatin1(entry.code)) << entry.status;
        EXPECT_EQ(error.message, RemoteFetcher::statusError(entry.status).message) << entry.status;
    }
    expectLoggerUntouched();
}

} // namespace
} // namespace quorvel::testing
