// Font families added by quorvel_add_references, against a stand-in font
// catalogue on a local HTTPS server, and the one network deadline of a call.
#include "ai/ai_write_fixture.h"
#include "elements/font_fetch.h"
#include "elements/font_service_addresses.h"
#include "support/test_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <mutex>

namespace quorvel::testing {
namespace {

const QString kFontHost = QStringLiteral("test.example");

class AddFonts : public AIWriteFixture {
protected:
    // The adding tools are installed before any request, since add() calls one of them by name.
    AddFonts() { writer->installAddingTools(); }

    ~AddFonts() override
    {
        // These settings are static and outlast the fixture, so they are reset here. Otherwise
        // later tests would still be pointed at a server that has stopped.
        FontServiceHosts::setForTesting(FontServiceHosts());
        FontFetch::setNetworkForTesting(QString(), {});
    }

    // The catalogue lists each family key with one file, served by `server`.
    void useCatalogue(const TestHttpServer& server, const QStringList& keys)
    {
        QJsonObject families;
        // Each key gets one path, for example ofl/opensans/Font-Regular.ttf for opensans, to be
        // fetched below the raw files address set further down.
        for (const QString& key : keys)
            families.insert(key, QJsonArray{QStringLiteral("ofl/%1/Font-Regular.ttf").arg(key)});
        const QString file = folder.file(QStringLiteral("google-fonts.json"));
        writeFileBytes(file, QJsonDocument(QJsonObject{{QStringLiteral("revision"), QStringLiteral("rev1")},
                                                       {QStringLiteral("families"), families}})
                                 .toJson());
        FontServiceHosts hosts;
        hosts.catalogueRawFiles = server.urlAt(kFontHost, QStringLiteral("/raw/")).toString();
        hosts.catalogueFile = file;
        FontServiceHosts::setForTesting(hosts);
        // The server's certificate file and the pin for the host name let the fetcher reach the
        // local server over HTTPS under a name that is not looked up publicly.
        FontFetch::setNetworkForTesting(server.caFile(), {server.resolvePin(kFontHost)});
    }

    // The counter is raised before use, so request keys run f1, f2 and so on, and no two calls in
    // a test share one.
    QuorvelMCPResponse add(JsonArray items)
    {
        return run(request(QStringLiteral("quorvel_add_references"),
                           JsonObject{{QStringLiteral("board_id"), uuidText(boardA.id)},
                                      {QStringLiteral("request_key"), QStringLiteral("f%1").arg(++calls)},
                                      {QStringLiteral("items"), std::move(items)}}));
    }

    // Gives an empty array when the font is not installed at this path, so the caller has to check
    // before using it.
    static QByteArray dejaVu()
    {
        QFile file(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempFolder folder;
    int calls = 0;
};

JsonObject fontItem(const QString& family)
{
    return JsonObject{{QStringLiteral("font_family"), family}, {QStringLiteral("section"), QStringLiteral("Type")}};
}

TEST_F(AddFonts, LoadsFamiliesFromTheCatalogueAndNamesTheirPage)
{
    const QByteArray font = dejaVu();
    ASSERT_FALSE(font.isEmpty());
    // The same font answers every request whatever its path, so the catalogue alone decides which
    // families can be loaded.
    TestHttpServer server([&](const TestHttpServer::Request&) { return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}}, font}; },
                          true);
    server.admit();
    // Names are matched in lower case without spaces, dots or slashes: Open Sans becomes opensans,
    // ../../x becomes x and a/b becomes ab. Nowhere Grotesk has no entry here, so three of the
    // four items are created.
    useCatalogue(server, {QStringLiteral("opensans"), QStringLiteral("x"), QStringLiteral("ab")});

    const QuorvelMCPResponse reply = add(JsonArray{fontItem(QStringLiteral("Open Sans")), fontItem(QStringLiteral("../../x")),
                                                   fontItem(QStringLiteral("a/b")), fontItem(QStringLiteral("Nowhere Grotesk"))});
    ASSERT_EQ(replyStatus(reply), u"ok") << JsonValue(reply.payload).serialize().toStdString();
    EXPECT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 3);
    QStringList pages;
    for (const CanvasElement& element : elementsOf(boardA)) {
        if (!element.kind.fontData())
            continue;
        // The shape must be 360 to 260. Both ratios are rounded to hundredths, here 1.3846 to 138,
        // so tiny differences in size do not matter.
        EXPECT_DOUBLE_EQ(std::round(element.size.width() / element.size.height() * 100), std::round(360.0 / 260 * 100));
        pages.append(*element.provenance->fetchedFrom);
    }
    // Sorting makes the check independent of element order. By character code the dot comes before
    // O, and O before the small a.
    pages.sort();
    // A family name is one path part of the page address, slashes and all.
    EXPECT_EQ(pages, (QStringList{QStringLiteral("https://fonts.google.com/specimen/..%2F..%2Fx"),
                                  QStringLiteral("https://fonts.google.com/specimen/Open+Sans"),
                                  QStringLiteral("https://fonts.google.com/specimen/a%2Fb")}));
    // Items are counted from zero, so #3 is the fourth one, Nowhere Grotesk.
    EXPECT_EQ(reply.payload.at(QStringLiteral("skipped")),
              JsonValue(JsonArray{JsonObject{{QStringLiteral("item"), QStringLiteral("#3")},
                                             {QStringLiteral("code"), QStringLiteral("FONT_UNAVAILABLE")},
                                             {QStringLiteral("reason"), QStringLiteral("That font family could not be loaded from Google Fonts or Fontshare.")}}}));
}

TEST_F(AddFonts, ASiteThatNeverAnswersEndsAtTheCallsDeadline)
{
    // These three are declared before the server, so they are destroyed after it and outlive the
    // handler that refers to them.
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    TestHttpServer server(
        [&](const TestHttpServer::Request&) {
            std::unique_lock lock(mutex);
            // The condition is tested before waiting, so a request that arrives after the release
            // returns at once instead of waiting for a notification that has already passed.
            released.wait(lock, [&] { return done; });
            return TestHttpServer::text(404, "gone");
        },
        true);
    server.admit();
    useCatalogue(server, {QStringLiteral("slow"), QStringLiteral("later")});
    // The deadline covers the whole call and not each item. Slow uses it up, so Later must time
    // out as well.
    writer->setNetworkDeadline(1.5);

    const QuorvelMCPResponse reply = add(JsonArray{fontItem(QStringLiteral("Slow")), fontItem(QStringLiteral("Later")),
                                                   JsonObject{{QStringLiteral("note_text"), QStringLiteral("still here")}}});
    {
        // The handler is released before the first assertion can leave the test, or it would still
        // be blocked when the server is destroyed.
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();

    ASSERT_EQ(replyStatus(reply), u"ok") << JsonValue(reply.payload).serialize().toStdString();
    const JsonObject timeout{{QStringLiteral("code"), QStringLiteral("FETCH_TIMEOUT")},
                             {QStringLiteral("reason"), QStringLiteral("The site did not respond in time.")}};
    const JsonArray skipped = reply.payload.at(QStringLiteral("skipped")).toArray();
    ASSERT_EQ(skipped.size(), 2u) << JsonValue(reply.payload).serialize().toStdString();
    // The two skipped fonts must be reported in request order, as #0 and #1, with the same code
    // and reason although only one was tried.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(skipped[i][QStringLiteral("item")].toString(), QStringLiteral("#%1").arg(i));
        EXPECT_EQ(skipped[i][QStringLiteral("code")], timeout.at(QStringLiteral("code")));
        EXPECT_EQ(skipped[i][QStringLiteral("reason")], timeout.at(QStringLiteral("reason")));
    }
    // The note needs no network, so it is created even though the time for fetching has run out.
    EXPECT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 1);
    // Only the first family reached the site: the second found no time left.
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace
} // namespace quorvel::testing
