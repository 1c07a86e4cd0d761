#include "canvas_view_fixture.h"
#include "elements/font_importer.h"
#include "support/test_support.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/font_tile.h"
#include "ui/canvas/canvas_overview_assets.h"

#include <QApplication>
#include <QDir>
#include <QHash>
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

// Dark pixels of the specimen area of a tile image drawn at `zoom`.
int tileSpecimenInk(const QImage& image, double zoom)
{
    const QRect area = FontTile::specimenRect(QRectF(QPointF(0, 0), QSizeF(360, 260) * zoom), zoom).toAlignedRect()
                           .intersected(image.rect());
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

// At every zoom a tile writes in its specimen area, the more ink the larger
// the zoom: a resolved tile its words, a tile whose file is gone its
// placeholder, never the specimen.
TEST(FontTileSpecimen, SpecimenInkAtThreeZooms)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    FontElementData inter = tileRecord(kTileInter);
    inter.settings.text = QStringLiteral("Sphinx of black quartz, judge my vow. Καλημέρα");
    FontElementData missing = tileRecord(kTileDejaVu);
    missing.files.clear();
    missing.assetDirectory = QStringLiteral("/nonexistent");
    struct Case {
        const char* name;
        FontElementData font;
        bool resolved;
    };
    QHash<double, QImage> dejavuAt;
    for (const Case& c : {Case{"dejavu", tileRecord(kTileDejaVu), true}, Case{"inter", inter, true},
                          Case{"missing", missing, false}}) {
        int previous = 0;
        for (double zoom : {0.5, 1.0, 3.0}) {
            tileImage(c.font, zoom, QStringLiteral("shot-") + c.name);
            tileWaitForSpecimens();
            bool ready = false;
            const QImage image = tileImage(c.font, zoom, QStringLiteral("shot-") + c.name, &ready);
            const int ink = tileSpecimenInk(image, zoom);
            EXPECT_GT(ink, 40 * zoom * zoom) << c.name << " at " << zoom;
            EXPECT_GT(ink, previous) << c.name << " grows with the zoom, at " << zoom;
            if (c.resolved) {
                EXPECT_TRUE(ready) << c.name << " at " << zoom;
            } else {
                // The placeholder says the file is gone: not the specimen.
                EXPECT_NE(image, dejavuAt.value(zoom)) << c.name << " at " << zoom;
            }
            if (QLatin1String(c.name) == QLatin1String("dejavu"))
                dejavuAt.insert(zoom, image);
            previous = ink;
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                image.save(QDir(folder).filePath(QStringLiteral("font-tile-%1-zoom-%2.png").arg(c.name).arg(zoom)));
            }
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
    const QImage picture = assets.images()[font.id];
    EXPECT_EQ(picture.size(), QSize(32, 24));
    // The specimen's ink is on the paper, not a blank picture of the size.
    const QRgb paper = picture.pixel(0, 0);
    int inked = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            inked += qGray(picture.pixel(x, y)) + 40 < qGray(paper) ? 1 : 0;
    EXPECT_GT(inked, 3);
    EXPECT_FALSE(assets.images().contains(unavailable.id));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// A font added at the middle of the view lands clear of what is there; the
// view then shows it whole, below the tool bar, however the free spot fell.
TEST(FontTilePlacement, AnAddedFontIsSeenWhole)
{
    // A view-filling picture and a note leave free spots only off screen.
    const CanvasElement picture = quorvel::testing::imageAt(-390, -290, 780, 580);
    quorvel::testing::CanvasHarness h({picture});
    const FontElementData font = tileRecord(kTileDejaVu);
    h.view->commitImport({CanvasImportedContent::font(font)}, {}, h.document.camera().position);
    ASSERT_EQ(h.document.elements().size(), 2);
    const QUuid added = h.document.elements().back().id;
    QApplication::processEvents();
    const std::optional<QRectF> card = h.view->cardViewRect(added);
    ASSERT_TRUE(card);
    const QRectF view(h.view->rect());
    EXPECT_TRUE(view.contains(*card)) << card->x() << "," << card->y() << " " << card->width() << "x" << card->height();
    EXPECT_FALSE(card->intersects(QRectF(h.view->toolbar()->geometry()))) << "not under the tool bar";

    // A font added where there is room stays where it was put.
    quorvel::testing::CanvasHarness empty({});
    const CanvasCamera before = empty.document.camera();
    empty.view->commitImport({CanvasImportedContent::font(font)}, {}, before.position);
    EXPECT_EQ(empty.document.camera().position, before.position);
    const std::optional<QRectF> centred = empty.view->cardViewRect(empty.document.elements().back().id);
    ASSERT_TRUE(centred);
    // Near the middle, on the grid.
    EXPECT_NEAR(centred->center().x(), 400, 12);
    EXPECT_NEAR(centred->center().y(), 300, 12);
}

} // namespace
} // namespace quorvel
