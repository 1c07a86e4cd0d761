/*
 * Exercises the HTTP side of metadata extraction against local test servers: single requests, page
 * snapshots, video links and the text taken from a stored page. Handlers build their answers from
 * the request path or from members that a test changes between fetches. The output of one fetch is
 * often handed back as the dependency of the next call, which is how conditional requests and text
 * extraction are reached. Each server that should be reachable has to be admitted before the first
 * request to it.
 */
#include "colour/output/metadata_error.h"
#include "media/link_preview_service.h"
#include "metadata/processors/metadata_web.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace quorvel {
namespace {

using testing::TestHttpServer;
using Reply = TestHttpServer::Reply;
using Header = std::pair<QByteArray, QByteArray>;

// Runs the work and hands back the MetadataError it throws, so a test can compare it by value.
// When nothing is thrown it records a failure and returns a placeholder, which lets the test go
// on; exceptions of other types pass through.
MetadataError metadataFailure(const std::function<void()>& work)
{
    try {
        work();
    } catch (const MetadataError& error) {
        return error;
    }
    ADD_FAILURE() << "no MetadataError";
    return MetadataError::invalidOutput();
}

QStringList keysOf(const MetadataOutput& output)
{
    QStringList keys;
    for (const MetadataField& field : output.fields)
        keys.append(field.key);
    return keys;
}

QStringList rolesOf(const MetadataOutput& output)
{
    QStringList roles;
    for (const MetadataArtifact& artifact : output.artifacts)
        roles.append(artifact.role);
    return roles;
}

// Returns the first field with the key. The marker for a missing field keeps it apart from a field
// that is present with an empty value, a difference the video test relies on.
QString valueOf(const MetadataOutput& output, const QString& key)
{
    for (const MetadataField& field : output.fields) {
        if (field.key == key)
            return field.value;
    }
    return QStringLiteral("<absent>");
}

TEST(MetadataWebTest, RetryAfterValues)
{
    // A fixed clock makes the date cases exact: 12:01:00 on the same day is 60 seconds ahead, the
    // next noon is 86400 seconds ahead and is capped at 3600, and the 1994 date lies in the past
    // and gives 0.
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC);
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        { "120", 120.0 }, { "1.5", 1.5 }, { "99999", 3600.0 }, { "-5", 0.0 }, { " 120", std::nullopt },
        { "garbage", std::nullopt }, { "inf", std::nullopt }, { "Sun, 06 Nov 1994 08:49:37 GMT", 0.0 },
        { "Thu, 01 Jan 2026 12:01:00 GMT", 60.0 }, { "Fri, 02 Jan 2026 12:00:00 GMT", 3600.0 },
    };
    // Numbers are clamped to the range 0 to 3600, while text that is not a plain number or date,
    // including a number with a leading space, gives no value at all.
    for (const auto& c : cases)
        EXPECT_EQ(MetadataWeb::retryAfter(QString::fromLatin1(c.text), now), c.seconds) << c.text;
}

TEST(MetadataWebTest, StatusesBecomeMetadataErrors)
{
    // This server is deliberately not admitted. It serves as the redirect target below and as an
    // address that a direct request must refuse.
    TestHttpServer hidden([](const auto&) { return TestHttpServer::text(200, "secret"); });
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        const QByteArray path = request.path;
        // The three characters after the slash choose the status, so "/503?retry=120" answers 503.
        Reply reply = TestHttpServer::text(path.mid(1, 3).toInt(), "body");
        // Without a question mark indexOf gives -1 and the whole path is parsed as a query. It
        // holds no retry item, so no header is added.
        const QByteArray retry = QUrlQuery(QString::fromLatin1(path.mid(path.indexOf('?') + 1)))
                                     .queryItemValue(QStringLiteral("retry"), QUrl::FullyDecoded)
                                     .toLatin1();
        if (!retry.isEmpty())
            reply.headers.append(Header("Retry-After", retry));
        if (path.startsWith("/302"))
            reply.headers.append(Header("Location", hidden.url().toEncoded()));
        return reply;
    });
    server.admit();
    const auto get = [&](const QString& path) {
        return metadataFailure([&] { MetadataWeb::request(server.url(path), 100, {}); });
    };
    EXPECT_EQ(get(QStringLiteral("/503?retry=120")), MetadataError::retryAfter(503, 120));
    // The two hours asked for are cut to the one-hour cap before they reach the error.
    EXPECT_EQ(get(QStringLiteral("/503?retry=7200")), MetadataError::retryAfter(503, 3600));
    EXPECT_EQ(get(QStringLiteral("/503?retry=Sun,%2006%20Nov%201994%2008:49:37%20GMT")), MetadataError::retryAfter(503, 0));
    // A value that cannot be read falls back to the plain HTTP error instead of a retry time.
    EXPECT_EQ(get(QStringLiteral("/503?retry=soon")), MetadataError::http(503));
    EXPECT_EQ(get(QStringLiteral("/429")), MetadataError::http(429));
    const MetadataError redirected = get(QStringLiteral("/302"));
    EXPECT_EQ(redirected, MetadataError::http(302));
    EXPECT_EQ(redirected.errorDescription(), QStringLiteral("The server returned HTTP 302."));
    // The redirect came back as an error and was not followed, so its target saw no connection.
    EXPECT_EQ(hidden.connections(), 0);
    EXPECT_EQ(metadataFailure([&] { MetadataWeb::request(hidden.url(), 100, {}); }), MetadataError::invalidURL());
    // Unlike the 302 above, a 304 is returned as a response, because conditional fetches need to
    // see it.
    EXPECT_EQ(MetadataWeb::request(server.url(QStringLiteral("/304")), 100, {}).status, 304);
}

// A site with a page, its images and a 304 for a known validator.
class SnapshotSite {
public:
    // The handler captures this and reads the other members. The server is declared last, so they
    // are built before it and outlive it.
    SnapshotSite()
        : server([this](const TestHttpServer::Request& request) { return answer(request); })
    {
        server.admit();
    }

    // Answers by exact path; whatever is not listed gets a 404. The page, its type and the image
    // status are read at each request, so a test can change them between fetches.
    Reply answer(const TestHttpServer::Request& request)
    {
        const QByteArray path = request.path;
        if (path == "/start") {
            Reply reply;
            reply.status = 302;
            reply.headers.append(Header("Location", "/page"));
            return reply;
        }
        if (path == "/page") {
            // Only the entity tag decides on the 304; the site ignores If-Modified-Since.
            if (request.header("If-None-Match") == "\"v1\"")
                return TestHttpServer::text(304, {}, {});
            Reply reply = TestHttpServer::text(200, page, pageType);
            reply.headers.append(Header("ETag", "\"v1\""));
            reply.headers.append(Header("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"));
            return reply;
        }
        if (path == "/image.png")
            return TestHttpServer::text(imageStatus, testing::pngBytes(40, 20), "image/png");
        // Sent without a content type, which makes the fetch record a fallback type for the icon.
        if (path == "/favicon.ico")
            return TestHttpServer::text(200, testing::pngBytes(16, 16), {});
        return TestHttpServer::text(404, "missing");
    }

    // Builds a link input for a path on this site. All inputs share one asset folder, so a later
    // call can find the artifacts of an earlier one, and the previous output supplies the stored
    // validators.
    MetadataInput input(const QString& path, std::optional<MetadataOutput> previous = std::nullopt) const
    {
        MetadataInput in;
        in.source.kind = MetadataKind::Link;
        in.source.url = server.url(path).toString();
        in.assetDirectory = folder.path();
        in.dependency = std::move(previous);
        return in;
    }

    // The title element and og:title differ on purpose, so a test can tell which of them wins.
    QByteArray page = "<html lang=en><head><title>Plain</title><meta property=og:title content='Shown title'>"
                      "<meta name=description content='About it'><meta property=og:image content='/image.png'>"
                      "</head><body><p>Hello</p></body></html>";
    QByteArray pageType = "text/html";
    int imageStatus = 200;
    testing::TempFolder folder;
    TestHttpServer server;
};

TEST(PageSnapshotTest, FetchesFieldsAndArtifactsInOrder)
{
    SnapshotSite site;
    const MetadataOutput output = MetadataWeb::fetch(site.input(QStringLiteral("/start")), MetadataWeb::transport({}));
    // The lists are compared in order, so a change in the order in which fields are written fails
    // here too.
    EXPECT_EQ(keysOf(output),
        (QStringList { "title", "site", "description", "language", "etag", "lastModified", "finalURL", "url", "host", "fetched" }));
    EXPECT_EQ(valueOf(output, QStringLiteral("title")), QStringLiteral("Shown title"));
    // The start address redirects to the page: finalURL names where the fetch ended, while url
    // keeps the address that was asked for.
    EXPECT_EQ(valueOf(output, QStringLiteral("finalURL")), site.server.url(QStringLiteral("/page")).toString());
    EXPECT_EQ(valueOf(output, QStringLiteral("url")), site.server.url(QStringLiteral("/start")).toString());
    EXPECT_EQ(valueOf(output, QStringLiteral("host")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(rolesOf(output), (QStringList { "html", "preview", "favicon" }));
    EXPECT_EQ(output.artifacts[1].mime, QStringLiteral("image/png"));
    EXPECT_EQ(output.artifacts[2].mime, QStringLiteral("image/unknown")); // the fallback icon came without a type
    EXPECT_EQ(output.provenance, QStringLiteral("Publisher Metadata"));
    EXPECT_NO_THROW(output.validated());

    // The next fetch is conditional; a 304 keeps the snapshot with one fresh "checked".
    MetadataOutput again = MetadataWeb::fetch(site.input(QStringLiteral("/start"), output), MetadataWeb::transport({}));
    // The second repeat starts from the output of a 304, so it shows that the validators survive
    // one and that "checked" is replaced, not added again.
    again = MetadataWeb::fetch(site.input(QStringLiteral("/start"), again), MetadataWeb::transport({}));
    const auto requests = site.server.requests();
    EXPECT_EQ(requests.last().header("If-Modified-Since"), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ(keysOf(again), keysOf(output) + QStringList { "checked" });
    // A 304 leaves the time of the original download alone.
    EXPECT_EQ(valueOf(again, QStringLiteral("fetched")), valueOf(output, QStringLiteral("fetched")));
    EXPECT_EQ(again.artifacts, output.artifacts);
}

TEST(PageSnapshotTest, RefusesWhatIsNoPage)
{
    SnapshotSite site;
    site.pageType = "application/json";
    EXPECT_EQ(metadataFailure([&] { MetadataWeb::fetch(site.input(QStringLiteral("/page")), MetadataWeb::transport({})); }),
        MetadataError::unsupported());
    site.pageType = "application/xhtml+xml";
    // A preview image that cannot be fetched is left out, and the page and icon are still kept.
    site.imageStatus = 404;
    const MetadataOutput xhtml = MetadataWeb::fetch(site.input(QStringLiteral("/page")), MetadataWeb::transport({}));
    EXPECT_EQ(rolesOf(xhtml), (QStringList { "html", "favicon" }));
    // 2097153 is 2 × 1024 × 1024 + 1, one byte more than 2 MiB.
    site.page = QByteArray(2097153, ' ');
    site.pageType = "text/html";
    EXPECT_EQ(metadataFailure([&] { MetadataWeb::fetch(site.input(QStringLiteral("/page")), MetadataWeb::transport({})); }),
        MetadataError::responseTooLarge());
}

TEST(PageSnapshotTest, StoredValidatorsThatCouldSplitARequestStayBehind)
{
    SnapshotSite site;
    MetadataOutput previous;
    // The first value holds a line break that would end the header and begin another one; the
    // second holds a control character. Both must be left out of the request.
    for (const auto& [key, value] : { std::pair { "etag", "\"v1\"\r\nX-Injected: yes" }, std::pair { "lastModified", "Wed\x01" } }) {
        MetadataField field;
        field.key = QString::fromLatin1(key);
        field.value = QString::fromLatin1(value);
        previous.fields.push_back(field);
    }
    const MetadataOutput output = MetadataWeb::fetch(site.input(QStringLiteral("/page"), previous), MetadataWeb::transport({}));
    // With no validator sent, the site answers with the full page, so the fetch still yields a
    // fresh title.
    EXPECT_EQ(valueOf(output, QStringLiteral("title")), QStringLiteral("Shown title"));
    const auto request = site.server.requests().first();
    EXPECT_TRUE(request.header("If-None-Match").isNull());
    EXPECT_TRUE(request.header("If-Modified-Since").isNull());
    EXPECT_TRUE(request.header("X-Injected").isNull());
}

TEST(PageSnapshotTest, VideoLinksReadTheOEmbedAnswer)
{
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        if (request.path.startsWith("/oembed")) {
            QJsonObject answer { { "title", "A video" }, { "thumbnail_url", server.url(QStringLiteral("/thumb.png")).toString() } };
            return TestHttpServer::text(200, QJsonDocument(answer).toJson(), "application/json");
        }
        return TestHttpServer::text(200, testing::pngBytes(32, 18), {});
    });
    server.admit();
    LinkPreviewNetwork network;
    // Sends the oEmbed lookup to the local server, while the input keeps its public video address.
    network.oEmbedEndpoint = server.url(QStringLiteral("/oembed"));
    LinkPreviewService::setNetworkForTesting(network);
    testing::TempFolder folder;
    MetadataInput input;
    input.source.url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30");
    input.assetDirectory = folder.path();
    const MetadataOutput output = MetadataWeb::fetch(input, MetadataWeb::transport({}));
    // The override is set through a static call and would otherwise stay in force for later tests.
    LinkPreviewService::setNetworkForTesting({});
    EXPECT_EQ(keysOf(output), (QStringList { "title", "site", "author", "url", "host", "fetched" }));
    EXPECT_EQ(valueOf(output, QStringLiteral("site")), QStringLiteral("YouTube"));
    // The answer names no author, yet the field is written with an empty value; a missing field
    // would read "<absent>".
    EXPECT_EQ(valueOf(output, QStringLiteral("author")), QString());
    EXPECT_EQ(valueOf(output, QStringLiteral("host")), QStringLiteral("www.youtube.com"));
    EXPECT_EQ(rolesOf(output), QStringList { "preview" });
    // The thumbnail arrives without a type and is recorded as JPEG, unlike the page icon, which
    // becomes image/unknown.
    EXPECT_EQ(output.artifacts[0].mime, QStringLiteral("image/jpeg"));
    const QUrlQuery query(QUrl(QString::fromLatin1(server.requests().first().path)));
    // The video address is itself a query value, so it has to be fully decoded before comparison.
    // The lookup uses a normalised form in which t=30 has become t=30s.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
        QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30s"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
}

TEST(PageSnapshotTest, LongCanonicalAndForeignCharsetsKeepTheSnapshot)
{
    SnapshotSite site;
    // The bytes e9 and fa are é and ú in Latin-1 but are not valid UTF-8 here, and the page names
    // no charset. The canonical link is over 20000 characters long and must be dropped without
    // losing the rest.
    site.page = "<html><head><title>Caf\xe9</title><link rel=canonical href='/" + QByteArray(20000, 'a')
        + "'></head><body><p>Men\xfa du jour</p></body></html>";
    const MetadataOutput output = MetadataWeb::fetch(site.input(QStringLiteral("/page")), MetadataWeb::transport({}));
    EXPECT_NO_THROW(output.validated());
    EXPECT_EQ(valueOf(output, QStringLiteral("title")), QStringLiteral("Café"));
    EXPECT_EQ(valueOf(output, QStringLiteral("canonicalURL")), QStringLiteral("<absent>"));
    MetadataInput textInput = site.input(QStringLiteral("/page"), output);
    // Text extraction works from the earlier output, so it has to arrive at the same charset as
    // the fetch did.
    EXPECT_EQ(MetadataWeb::text(textInput).text.at(0).text, QStringLiteral("Menú du jour"));

    // A Shift_JIS page that names its charset only in the response header.
    site.page = QByteArray("<html><head><title>") + QByteArray("\x93\xfa\x96\x7b") + "</title></head><body><p>"
        + QByteArray("\x93\xfa\x96\x7b\x8c\xea") + "</p></body></html>";
    site.pageType = "text/html; charset=Shift_JIS";
    const MetadataOutput japanese = MetadataWeb::fetch(site.input(QStringLiteral("/page")), MetadataWeb::transport({}));
    EXPECT_EQ(valueOf(japanese, QStringLiteral("title")), QStringLiteral("日本"));
    // The artifact keeps the charset from the response header. The page does not name it, so the
    // later text step could not learn it from the markup.
    EXPECT_EQ(japanese.artifacts[0].mime, QStringLiteral("text/html; charset=Shift_JIS"));
    EXPECT_EQ(MetadataWeb::text(site.input(QStringLiteral("/page"), japanese)).text.at(0).text, QStringLiteral("日本語"));
}

TEST(PageSnapshotTest, FieldCutsKeepWholeCharactersWithinTheByteLimit)
{
    const QString family = QStringLiteral("👩‍👩‍👧‍👦"); // one character, 25 UTF-8 bytes
    // One family is four emoji of 4 bytes and three joiners of 3 bytes, 16 + 9 = 25, so the input
    // is 50000 bytes long.
    const QString cut = MetadataWeb::fieldText(family.repeated(2000), 4000);
    EXPECT_LE(cut.toUtf8().size(), MetadataOutput::kMaxFieldValueBytes);
    // A remainder of 0 means that the cut fell between two families and not inside one.
    EXPECT_EQ(cut.toUtf8().size() % 25, 0);
    EXPECT_EQ(MetadataWeb::fieldText(QStringLiteral("abc"), 2), QStringLiteral("ab"));
}

} // namespace
} // namespace quorvel
