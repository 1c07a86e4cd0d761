#include "canvas_view_fixture.h"
#include "elements/font_importer.h"
#include "support/test_support.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/font_tile.h"
#include "ui/canvas/canvas_overview_assets.h"

#include <QDir>
#include <QImage>
#include <QUuid>
#include <QPainter>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

const QString kTileDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kTileInter = QStringLiteral("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf");

FontElementData tileRecord(const QString& path)
{
    return FontImporter::parse(quorvel::testing::readFileBytes(path));
}

QImage tileImage(const FontElementData& font, double zoom, const QString& view, bool* ready = nullptr)
{
    QImage image((QSizeF(360, 260) * zoom).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const bool drawn = FontTile::paint(painter, QRectF(QPointF(0, 0), QSizeF(360, 260) * zoom), zoom, font, view);
    if (ready)
        *ready = drawn;
    return image;
}

void tileWaitForSpecimens()
{
    quorvel::testing::processEventsUntil([] { return !FontSpecimenSource::shared().isResolving(); });
}

TEST(FontTileTexts, BadgeStyleAndSummary)
{
    FontElementData dejavu = tileRecord(kTileDejaVu);
    FontElementData twoFaces = dejavu;
    twoFaces.faces.append(tileRecord(kTileInter).faces[0]);
    FontElementData reference = FontElementData::make(QStringLiteral("Fraunces"), {}, std::nullopt, QStringLiteral("cssDeclared"));
    FontElementData small = dejavu;
    small.settings.size = 18.75;
    struct Case {
        const char* name;
        const FontElementData* font;
        QString badge;
        QString style;
        QString summary;
    };
    const std::vector<Case> cases{
        {"one static face", &dejavu, "TYPEFACE", "Book", "48 PX  \u00b7  1 STYLE"},
        {"a variable face among two", &twoFaces, "VARIABLE", "Book", "48 PX  \u00b7  2 STYLES"},
        {"no face", &reference, "TYPEFACE", "Declared in CSS", "REFERENCE"},
        {"fractional size", &small, "TYPEFACE", "Book", "18 PX  \u00b7  1 STYLE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FontTile::badge(*c.font), c.badge) << c.name;
        EXPECT_EQ(FontTile::styleText(*c.font), c.style) << c.name;
        EXPECT_EQ(FontTile::summary(*c.font), c.summary) << c.name;
    }
}

TEST(FontTileTexts, Placeholders)
{
    FontElementData missing = tileRecord(kTileDejaVu);
    missing.files.clear();
    missing.assetDirectory = QStringLiteral("/nonexistent");
    FontElementData omitted = missing;
    omitted.assetsOmitted = true;
    const FontElementData none = FontElementData::make(QStringLiteral("X"), {}, std::nullopt, QStringLiteral("cssDeclared"));
    struct Case {
        const FontElementData* font;
        QString title;
    };
    for (const Case& c : {Case{&missing, "Font file unavailable"}, Case{&omitted, "A saved type reference."},
                          Case{&none, "A typeface worth keeping."}})
        EXPECT_EQ(FontTile::placeholderTitle(*c.font), c.title);
}

// Before the first resolution of a record there is nothing to say yet: the
// tile shows its background there, never a false "unavailable".
TEST(FontTileSpecimen, BackgroundAloneUntilTheFirstResult)
{
    FontElementData font = tileRecord(kTileDejaVu);
    font.settings.text = QStringLiteral("First paint ") + QUuid::createUuid().toString();
    bool ready = true;
    const QImage first = tileImage(font, 1, QStringLiteral("first-view"), &ready);
    EXPECT_FALSE(ready);
    const QRect area = FontTile::specimenRect(QRectF(0, 0, 360, 260), 1).toAlignedRect().adjusted(2, 2, -2, -2);
    const QRgb background = first.pixel(area.topLeft());
    bool uniform = true;
    for (int y = area.top(); y <= area.bottom() && uniform; ++y)
        for (int x = area.left(); x <= area.right() && uniform; ++x)
            uniform = first.pixel(x, y) == background;
    EXPECT_TRUE(uniform);

    tileWaitForSpecimens();
    const QImage later = tileImage(font, 1, QStringLiteral("first-view"), &ready);
    EXPECT_TRUE(ready);
    EXPECT_NE(first, later);
}

// The canvas keeps each card's drawing; a font tile drawn while its
// specimen was still being resolved must be drawn again when it arrives,
// with no edit of the element to prompt it.
TEST(FontTileSpecimen, CanvasShowsTheSpecimenOnceItArrives)
{
    FontElementData font = tileRecord(kTileInter);
    font.settings.text = QStringLiteral("Arrives ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const CanvasElement tile(QPointF(20, 20), QSizeF(360, 260), 0, CanvasElementKind::font(font));
    quorvel::testing::CanvasHarness h({tile});
    h.view->grab();
    const std::optional<QRectF> card = h.view->cardViewRect(tile.id);
    ASSERT_TRUE(card);
    const QRect area = FontTile::specimenRect(*card, 1).toAlignedRect();
    auto ink = [&] {
        const QImage shown = h.view->grab().toImage();
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                dark += qGray(shown.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    };
    EXPECT_TRUE(quorvel::testing::processEventsUntil([&] { return ink() > 200; }))
        << "the tile still shows its background alone";
}

TEST(FontTileSpecimen, ShotsAtThreeZooms)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    QDir().mkpath(folder);
    FontElementData inter = tileRecord(kTileInter);
    inter.settings.text = QStringLiteral("Sphinx of black quartz, judge my vow. Καλημέρα");
    FontElementData missing = tileRecord(kTileDejaVu);
    missing.files.clear();
    missing.assetDirectory = QStringLiteral("/nonexistent");
    for (const auto& [name, font] : {std::pair{"dejavu", tileRecord(kTileDejaVu)}, std::pair{"inter", inter},
                                     std::pair{"missing", missing}}) {
        for (double zoom : {0.5, 1.0, 3.0}) {
            tileImage(font, zoom, QStringLiteral("shot-") + name);
            tileWaitForSpecimens();
            tileImage(font, zoom, QStringLiteral("shot-") + name)
                .save(QDir(folder).filePath(QStringLiteral("font-tile-%1-zoom-%2.png").arg(name).arg(zoom)));
        }
    }
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// The low-zoom overview shows a font element as its specimen, 32 × 24
// pixels of the page, drawn through the render service.
TEST(FontTileOverview, SpecimenPictureThroughTheRenderService)
{
    CanvasOverviewAssets assets;
    FontElementData missing = tileRecord(kTileDejaVu);
    missing.files.clear();
    missing.assetDirectory = QStringLiteral("/nonexistent");
    const CanvasElement font(QPointF(0, 0), QSizeF(360, 260), 0, CanvasElementKind::font(tileRecord(kTileDejaVu)));
    const CanvasElement unavailable(QPointF(400, 0), QSizeF(360, 260), 1, CanvasElementKind::font(missing));
    const CanvasOverviewAssets::Pass pass = assets.load({font, unavailable});
    ASSERT_TRUE(quorvel::testing::processEventsUntil([&] { return pass.done.isFinished(); }));
    ASSERT_TRUE(assets.images().contains(font.id));
    EXPECT_EQ(assets.images()[font.id].size(), QSize(32, 24));
    EXPECT_FALSE(assets.images().contains(unavailable.id));
}

} // namespace
} // namespace quorvel
