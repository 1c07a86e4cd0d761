/*
 * Loads a two-weight family through the web font path against a local test server, then paints its
 * tile and counts dark pixels to show that the specimen was drawn. Host names and network settings
 * are redirected for the length of the load and put back before any painting. Painting takes two
 * passes: the first asks for the specimen, the event loop runs until FontSpecimenSource has
 * stopped resolving, and the second draws the result.
 */
#include "elements/font_fetch.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/font_tile.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using quorvel::testing::TestHttpServer;

// `ready` is written without a check, so it must not be null. The view string depends on the
// family alone, so repeated paints of one font count as the same view.
QImage webTileImage(const FontElementData& font, double zoom, bool* ready)
{
    QImage image((QSizeF(360, 260) * zoom).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    *ready = FontTile::paint(painter, QRectF(QPointF(0, 0), QSizeF(360, 260) * zoom), zoom, font,
                             QStringLiteral("web-") + font.family);
    return image;
}

// A family fetched from a web font service is drawn from the files it
// carries in memory, under the name its style sheet declares.
TEST(FontWebTile, AFamilyFromTheSecondServiceDrawsItsSpecimen)
{
    const QString quicksand = QStringLiteral("/usr/share/fonts/truetype/quicksand/");
    const QByteArray regular = quorvel::testing::readFileBytes(quicksand + QStringLiteral("Quicksand-Regular.ttf"));
    const QByteArray bold = quorvel::testing::readFileBytes(quicksand + QStringLiteral("Quicksand-Bold.ttf"));
    QString css;
    // The handler holds `css` by reference because the style sheet needs the server's address,
    // which exists only once the server does. It must therefore be filled before load() sends its
    // first request. A path outside /v2/css gets font bytes: bold if it ends in B.ttf, otherwise
    // regular.
    TestHttpServer server(
        [&](const TestHttpServer::Request& request) {
            if (request.path.startsWith("/v2/css"))
                return TestHttpServer::text(200, css.toUtf8(), "text/css");
            return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}},
                                         request.path.endsWith("B.ttf") ? bold : regular};
        },
        true);
    server.admit();
    const QString host = QStringLiteral("test.example");
    FontServiceHosts hosts;
    hosts.secondApi = QStringLiteral("%1:%2").arg(host).arg(server.port());
    hosts.secondFiles = host;
    FontServiceHosts::setForTesting(hosts);
    FontFetch::setNetworkForTesting(server.caFile(), {server.resolvePin(host)});
    const QString files = server.urlAt(host, QStringLiteral("/wf/")).toString();
    // Weight 400 points at /wf/R.ttf and 700 at /wf/B.ttf, the suffix the handler tells them apart
    // by. Two faces under one family name give the "2 STYLES" expected below.
    for (const char* weight : {"400", "700"}) {
        css += QStringLiteral("@font-face { font-family: 'Cabinet Grotesk'; src: url('%1%2.ttf') format('truetype'); "
                              "font-weight: %3; }\n")
                   .arg(files, QLatin1String(weight) == u"400" ? QStringLiteral("R") : QStringLiteral("B"),
                        QLatin1String(weight));
    }
    const FontElementData font = FontImporter::load(QUrl(QStringLiteral("https://fontshare.com/fonts/cabinet-grotesk")));
    // Both overrides are set through static calls and would outlast this test, so they are put
    // back as soon as the load returns.
    FontServiceHosts::setForTesting(FontServiceHosts());
    FontFetch::setNetworkForTesting(QString(), {});

    EXPECT_EQ(font.family, "Cabinet Grotesk");
    EXPECT_EQ(FontTile::summary(font), QStringLiteral("48 PX  \u00b7  2 STYLES"));
    bool ready = false;
    // `ready` from this first paint is not checked, since the specimen may still be resolving; the
    // second paint overwrites it.
    webTileImage(font, 1, &ready);
    quorvel::testing::processEventsUntil([] { return !FontSpecimenSource::shared().isResolving(); });
    const QImage tile = webTileImage(font, 1, &ready);
    EXPECT_TRUE(ready);
    const QRect area = FontTile::specimenRect(QRectF(0, 0, 360, 260), 1).toAlignedRect();
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(tile.pixel(x, y)) < 96;
    EXPECT_GT(dark, 100);

    const QString folder = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        // Each zoom gets its own paint, wait and repaint, so a saved picture never relies on a
        // specimen resolved for another zoom.
        for (double zoom : {1.0, 2.0}) {
            webTileImage(font, zoom, &ready);
            quorvel::testing::processEventsUntil([] { return !FontSpecimenSource::shared().isResolving(); });
            webTileImage(font, zoom, &ready)
                .save(QDir(folder).filePath(QStringLiteral("font-web-tile-zoom-%1.png").arg(zoom)));
        }
    }
}

} // namespace
} // namespace quorvel
