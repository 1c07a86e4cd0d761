// The embedded player with the real web engine module, against a local page
// standing in for the embed page: what the page may do with the tile and
// with the browser, how loading ends, and that nothing of it stays behind.
#include "ui/video/embedded_web_view_loader.h"
#include "ui/video/youtube_web_player.h"
#include "media/youtube_embed_origin.h"
#include "media/youtube_player_coordinator.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <QThread>

#include <atomic>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Receives what would go to the browser, by scheme.
class WebPlayerBrowser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Renderer processes of the web engine started by this process: the engine
// forks them from its zygote process without a new command line, so they
// are the engine processes whose parent is an engine process of ours.
int webPlayerRendererCount()
{
    QHash<QString, QString> parent;
    QSet<QString> engine;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!cmdline.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        if (cmdline.readAll().contains("QtWebEngineProcess"))
            engine.insert(pid);
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("PPid:"))
                parent.insert(pid, QString::fromLatin1(line.mid(5).trimmed()));
    }
    const QString self = QString::number(QCoreApplication::applicationPid());
    int count = 0;
    for (const QString& pid : engine) {
        const QString up = parent.value(pid);
        if (engine.contains(up) && parent.value(up) == self)
            ++count;
    }
    return count;
}

// The stand-in embed page and its neighbours, with fixed places for the
// links so that a real click can find them.
QByteArray webPlayerPage(const QByteArray& id, quint16 port)
{
    const QByteArray origin = "https://127.0.0.1:" + QByteArray::number(port);
    const QByteArray style = "<style>body{margin:0} a{position:absolute;display:block;width:120px;height:30px}"
                             " iframe{position:absolute;left:0;top:100px;width:300px;height:80px;border:0}</style>";
    if (id == "linkslinks1")
        return "<html><head>" + style + "</head><body>"
               "<a id=out style='left:0;top:0' href='" + origin + "/outside'>out</a>"
               "<a id=mail style='left:0;top:40px' href='mailto:someone@example.org'>mail</a>"
               "<a id=blank style='left:200px;top:0' target=_blank href='" + origin + "/new-window'>new</a>"
               "<iframe src='/frame'></iframe></body></html>";
    // A script clicks a link five times and dispatches a click event of
    // its own, with nobody at the pointer.
    if (id == "clicker0001")
        return "<html><head>" + style + "</head><body>"
               "<a id=out style='left:0;top:100px' href='" + origin + "/outside'>out</a><script>"
               "var a = document.getElementById('out');"
               "for (var i = 0; i < 5; ++i) a.click();"
               "a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));"
               "setTimeout(function () { fetch('/scripts-ran'); }, 300);"
               "</script></body></html>";
    // A press on a plain box makes the page click a link five times.
    if (id == "oncepress01")
        return "<html><head>" + style + "</head><body>"
               "<div id=box style='position:absolute;left:0;top:0;width:200px;height:60px;background:#445'></div>"
               "<a id=out style='left:0;top:100px' href='" + origin + "/outside'>out</a><script>"
               "document.getElementById('box').addEventListener('click', function () {"
               "  var a = document.getElementById('out');"
               "  for (var i = 0; i < 5; ++i) a.click();"
               "  setTimeout(function () { fetch('/clicks-done'); }, 300);"
               "});</script></body></html>";
    // A press makes the page click a link on its own, much later.
    if (id == "latescript1")
        return "<html><head>" + style + "</head><body>"
               "<div id=box style='position:absolute;left:0;top:0;width:200px;height:60px;background:#445'></div>"
               "<a id=out style='left:0;top:100px' href='" + origin + "/outside'>out</a><script>"
               "document.getElementById('box').addEventListener('mousedown', function () {"
               "  setTimeout(function () { document.getElementById('out').click(); fetch('/late-ran'); }, 400);"
               "});</script></body></html>";
    if (id == "scripted001")
        return "<html><body><script>"
               "window.open('" + origin + "/popup');"
               "location.href = '" + origin + "/hijack';"
               "setTimeout(function () { fetch('/scripts-ran'); }, 300);"
               "</script>scripted</body></html>";
    return "<html><body style='margin:0;background:#101418;color:#f0f0f0;font:20px sans-serif'>"
           "<div style='padding:40px'>Stand-in embed page<br>" + id + "</div></body></html>";
}

class WebPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Tests run as root in containers, without a GPU.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // The stand-in page is served over TLS like the real embed (the
        // engine refuses an https Referer on a plain http request), from a
        // certificate authority the test server makes for itself.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-software-rasterizer --ignore-certificate-errors");
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        qputenv("QT_QUICK_BACKEND", "software");
        EmbeddedWebViewLoader::setDirectory(QStringLiteral(QUORVEL_WEB_PLAYER_DIR));
        ASSERT_NE(EmbeddedWebViewLoader::factory(), nullptr);
    }

    void SetUp() override
    {
        server_ = std::make_unique<TestHttpServer>([this](const TestHttpServer::Request& request) {
            const QByteArray path = request.path;
            if (path.startsWith("/embed/redirected1"))
                return TestHttpServer::Reply { 302,
                    { { "Location", server_->url(QStringLiteral("/look-alike-login")).toEncoded() } }, {} };
            if (path.startsWith("/embed/stallstall1"))
                return TestHttpServer::Reply { 200, { { "Content-Type", "text/html" } }, {}, false, true };
            if (path.startsWith("/embed/")) {
                const QByteArray id = path.mid(7, 11);
                if (id == "heldheld001") {
                    while (!release_.load())
                        QThread::msleep(5);
                }
                return TestHttpServer::text(200, webPlayerPage(id, server_->port()));
            }
            if (path == "/frame")
                return TestHttpServer::text(200, "<html><head><style>body{margin:0}a{position:absolute;left:0;top:0;"
                                                 "display:block;width:120px;height:30px}</style></head><body>"
                                                 "<a href='/frame-next'>next</a></body></html>");
            return TestHttpServer::text(200, "<html><body>" + path + "</body></html>");
        }, true);
        YouTubeEmbedOrigin::setForTesting(server_->url(QStringLiteral("/")).adjusted(QUrl::RemovePath));
        host_.resize(480, 320);
        host_.show();
        for (const char* scheme : { "http", "https", "mailto" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser_, "open");
    }

    void TearDown() override
    {
        for (const char* scheme : { "http", "https", "mailto" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        release_ = true;
        player_.reset();
        slot_.release(owner_);
        YouTubeEmbedOrigin::clearForTesting();
        server_.reset();
    }

    // A player for the video `id` whose tile owns the slot.
    void play(const QString& id)
    {
        slot_.activate(owner_);
        player_ = std::make_unique<YouTubeWebPlayer>(YouTubeVideo { id, 0 }, owner_, slot_,
            EmbeddedWebViewLoader::factory(), clock_, &host_,
            YouTubeWebPlayer::Actions { [this] { ++loaded_; }, [this] { ++failures_; } });
        ASSERT_TRUE(player_->attached());
        player_->widget()->setGeometry(0, 0, 400, 300);
        player_->widget()->show();
    }

    bool requested(const QByteArray& path) const
    {
        for (const auto& request : server_->requests())
            if (request.path.startsWith(path))
                return true;
        return false;
    }

    void click(QPoint at)
    {
        QWidget* target = player_->widget()->focusProxy() ? player_->widget()->focusProxy() : player_->widget();
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
    }

    std::unique_ptr<TestHttpServer> server_;
    std::atomic<bool> release_ { false };
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    YouTubePlayerCoordinator slot_;
    QUuid owner_ = QUuid::createUuid();
    QWidget host_;
    std::unique_ptr<YouTubeWebPlayer> player_;
    WebPlayerBrowser browser_;
    int loaded_ = 0;
    int failures_ = 0;
};

TEST_F(WebPlayerTest, TheEmbedRequestCarriesTheClientOriginAsReferer)
{
    play(QStringLiteral("plainplain1"));
    ASSERT_TRUE(processEventsUntil([&] { return loaded_ == 1; }));
    const auto requests = server_->requests();
    const auto embed = std::find_if(requests.begin(), requests.end(),
        [](const TestHttpServer::Request& r) { return r.path.startsWith("/embed/plainplain1"); });
    ASSERT_NE(embed, requests.end());
    // The engine sends a referrer in its canonical form, with the root path.
    EXPECT_EQ(QString::fromLatin1(embed->header("Referer")), QStringLiteral("https://com.quorvel.canvas/"));
    EXPECT_TRUE(embed->path.contains("origin=https://com.quorvel.canvas"));
    EXPECT_EQ(failures_, 0);
    // A picture of the live player, to look at: where QUORVEL_SHOTS_DIR
    // names, else inside the test's own temporary folder.
    QTest::qWait(500);
    const TempFolder scratch;
    const QString folder = qEnvironmentVariableIsEmpty("QUORVEL_SHOTS_DIR") ? scratch.path()
                                                                            : qEnvironmentVariable("QUORVEL_SHOTS_DIR");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(host_.grab().save(QDir(folder).filePath(QStringLiteral("web-player-live.png"))));
}

TEST_F(WebPlayerTest, MainFrameLinksGoToTheBrowserAndSubFramesNavigateInPlace)
{
    play(QStringLiteral("linkslinks1"));
    ASSERT_TRUE(processEventsUntil([&] { return loaded_ == 1 && requested("/frame"); }));
    // Let the page lay out before clicking into it.
    QTest::qWait(300);

    click(QPoint(40, 15));
    ASSERT_TRUE(processEventsUntil([&] { return !browser_.opened.isEmpty(); }));
    EXPECT_EQ(browser_.opened.front(), server_->url(QStringLiteral("/outside")));
    EXPECT_FALSE(requested("/outside")) << "the player never loads the link itself";

    click(QPoint(40, 55));
    click(QPoint(40, 115));
    ASSERT_TRUE(processEventsUntil([&] { return requested("/frame-next"); }));
    EXPECT_EQ(browser_.opened.size(), 1) << "mailto opens nothing, the frame link stays in the frame";

    // A window the user asks for opens in the browser, never in the player.
    click(QPoint(240, 15));
    ASSERT_TRUE(processEventsUntil([&] { return browser_.opened.size() == 2; }));
    EXPECT_EQ(browser_.opened.back(), server_->url(QStringLiteral("/new-window")));
    EXPECT_FALSE(requested("/new-window"));
    EXPECT_EQ(failures_, 0);
    EXPECT_EQ(loaded_, 1) << "the player stayed on its page";
}

TEST_F(WebPlayerTest, ScriptsCanNeitherReplaceThePageNorOpenWindows)
{
    play(QStringLiteral("scripted001"));
    ASSERT_TRUE(processEventsUntil([&] { return requested("/scripts-ran"); }));
    EXPECT_FALSE(requested("/hijack"));
    EXPECT_FALSE(requested("/popup"));
    EXPECT_TRUE(browser_.opened.isEmpty());
    EXPECT_EQ(failures_, 0);
}

TEST_F(WebPlayerTest, ScriptedLinkClicksOpenNothingWithoutTheUser)
{
    play(QStringLiteral("clicker0001"));
    ASSERT_TRUE(processEventsUntil([&] { return requested("/scripts-ran"); }));
    QTest::qWait(200);
    EXPECT_TRUE(browser_.opened.isEmpty()) << "element.click() and a dispatched click opened the browser "
                                           << browser_.opened.size() << " times";
    EXPECT_FALSE(requested("/outside"));
    EXPECT_EQ(failures_, 0);
}

TEST_F(WebPlayerTest, OneRealPressLetsOneLinkThrough)
{
    play(QStringLiteral("oncepress01"));
    ASSERT_TRUE(processEventsUntil([&] { return loaded_ == 1; }));
    QTest::qWait(300);
    click(QPoint(40, 15));
    ASSERT_TRUE(processEventsUntil([&] { return requested("/clicks-done"); }));
    QTest::qWait(200);
    ASSERT_EQ(browser_.opened.size(), 1) << "five scripted clicks after one press";
    EXPECT_EQ(browser_.opened.front(), server_->url(QStringLiteral("/outside")));
}

TEST_F(WebPlayerTest, AScriptedClickLongAfterThePressOpensNothing)
{
    play(QStringLiteral("latescript1"));
    ASSERT_TRUE(processEventsUntil([&] { return loaded_ == 1; }));
    QTest::qWait(300);
    click(QPoint(40, 15));
    // The page clicks its link 0.4 s after the press; by the player's
    // clock the press is long gone by then.
    clock_->advance(1.5);
    ASSERT_TRUE(processEventsUntil([&] { return requested("/late-ran"); }));
    QTest::qWait(300);
    EXPECT_TRUE(browser_.opened.isEmpty());
}

TEST_F(WebPlayerTest, ARedirectAwayFromTheEmbedIsCancelledAndEndsInTheTimeOut)
{
    play(QStringLiteral("redirected1"));
    ASSERT_TRUE(processEventsUntil([&] { return requested("/embed/redirected1"); }));
    // The cancelled navigation is no failure by itself.
    QTest::qWait(500);
    EXPECT_FALSE(requested("/look-alike-login"));
    EXPECT_EQ(failures_ + loaded_, 0);
    clock_->advance(YouTubeWebPlayer::kLoadTimeoutSeconds);
    EXPECT_EQ(failures_, 1);
}

TEST_F(WebPlayerTest, APageThatNeverFinishesFailsOnceAfterFifteenSeconds)
{
    play(QStringLiteral("stallstall1"));
    ASSERT_TRUE(processEventsUntil([&] { return requested("/embed/stallstall1"); }));
    clock_->advance(14.9);
    EXPECT_EQ(failures_, 0);
    clock_->advance(0.1);
    EXPECT_EQ(failures_, 1);
    clock_->advance(30);
    QTest::qWait(100);
    EXPECT_EQ(failures_, 1);
    EXPECT_EQ(loaded_, 0);
}

TEST_F(WebPlayerTest, APageThatFinishesAtFourteenPointNineSecondsDoesNotFail)
{
    play(QStringLiteral("heldheld001"));
    ASSERT_TRUE(processEventsUntil([&] { return server_->connections() > 0; }));
    clock_->advance(14.9);
    release_ = true;
    ASSERT_TRUE(processEventsUntil([&] { return loaded_ == 1; }));
    EXPECT_FALSE(player_->timeoutArmed());
    clock_->advance(60);
    EXPECT_EQ(failures_, 0);
}

TEST_F(WebPlayerTest, AStaleAttachLoadsNothing)
{
    slot_.activate(QUuid::createUuid());
    YouTubeWebPlayer stale(YouTubeVideo { QStringLiteral("plainplain1"), 0 }, owner_, slot_,
        EmbeddedWebViewLoader::factory(), clock_, &host_, { [this] { ++loaded_; }, [this] { ++failures_; } });
    EXPECT_FALSE(stale.attached());
    EXPECT_EQ(stale.widget(), nullptr);
    clock_->advance(60);
    QTest::qWait(200);
    EXPECT_EQ(server_->connections(), 0);
    EXPECT_EQ(loaded_ + failures_, 0);
}

TEST_F(WebPlayerTest, AfterTearDownNoRendererProcessRemains)
{
    play(QStringLiteral("plainplain1"));
    ASSERT_TRUE(processEventsUntil([&] { return loaded_ == 1; }));
    EXPECT_GE(webPlayerRendererCount(), 1);
    slot_.release(owner_);
    player_.reset();
    EXPECT_TRUE(processEventsUntil([] { return webPlayerRendererCount() == 0; }, std::chrono::seconds(20)));
}

} // namespace

#include "web_player_test.moc"
