/*
 * Follows a font record on its way to pixels: building the render key, waiting at the gate that
 * limits simultaneous work, laying out lines and drawing. Rendering takes the record and a key
 * made from it, so the key tests fix which changes count as a different image and which do not.
 * Stored fonts are changed on disk between two renders to show that their bytes are checked again.
 * The pixel tests compare amounts of dark ink or grey levels within a tolerance, never exact
 * images.
 */
#include "elements/font_face_engine.h"
#include "elements/font_importer.h"
#include "elements/font_raster_gate.h"
#include "elements/font_render_key.h"
#include "elements/font_renderer.h"
#include "font_test_files.h"
#include "platform/sha256.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvel {
namespace {

FontElementData renderDejaVu()
{
    return FontImporter::parse(testing::fontFileBytes(testing::kDejaVuSans));
}

FontElementData renderInter()
{
    return FontImporter::parse(testing::fontFileBytes(testing::kInterVariable));
}

int darkPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Measures the amount of ink. With the default colours the ink has a grey of 53 and
            // the paper 248, so a pixel half covered by a glyph comes to about 150 and is not
            // counted.
            if (qGray(image.pixel(x, y)) < 128)
                ++count;
        }
    }
    return count;
}

quint32 axisIdentifier(const QString& tag)
{
    // Converts the tag with the axis type's own code, so the expected numbers follow the same rule
    // as the keys.
    FontAxis axis;
    axis.tag = tag;
    return axis.identifier();
}

TEST(FontRenderKeys, WhenAKeyCanBeBuilt)
{
    const FontElementData data = renderDejaVu();
    struct Case {
        const char* name;
        int width;
        int height;
        double scale;
        std::optional<double> size;
        bool built;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The limits are inclusive: 4096 pixels on a side and sizes from 8 to 240 are accepted, and
    // 4097, 7.9 and 240.1 are not. The scale has to be finite and above zero. An empty size means
    // that none is passed.
    const std::vector<Case> cases{
        {"width 0", 0, 10, 1, {}, false},          {"height 4097", 10, 4097, 1, {}, false},
        {"4096 square", 4096, 4096, 1, {}, true},  {"scale 0", 10, 10, 0, {}, false},
        {"scale negative", 10, 10, -1, {}, false}, {"scale infinite", 10, 10, inf, {}, false},
        {"scale NaN", 10, 10, std::nan(""), {}, false}, {"size 7.9", 10, 10, 1, 7.9, false},
        {"size 8", 10, 10, 1, 8.0, true},           {"size 240", 10, 10, 1, 240.0, true},
        {"size 240.1", 10, 10, 1, 240.1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FontRenderKey::make(data, c.width, c.height, c.scale, c.size).has_value(), c.built) << c.name;

    FontElementData noFace = data;
    // The settings still name the old face, so that reference is cleared along with the list. No
    // key can be made without a face.
    noFace.faces.clear();
    noFace.settings.faceID.clear();
    EXPECT_FALSE(FontRenderKey::make(noFace, 10, 10, 1));
}

TEST(FontRenderKeys, VariationsAndIdentity)
{
    FontFace face = renderDejaVu().faces[0];
    // The font file has no axes of its own; these are put in by hand, as minimum, maximum and
    // default. That works because the variations are computed from the face record and the
    // settings, not from the file.
    face.axes = {{"wght", "Weight", 100, 900, 400}, {"opsz", "Optical size", 8, 144, 14}, {"XOPQ", "x", 0, 10, 5}};
    FontSpecimenSettings settings = FontSpecimenSettings::defaults("x");
    struct Case {
        const char* name;
        bool opticalSizing;
        double size;
        std::optional<double> opsz;
        double expectedOpsz;
    };
    // With automatic optical sizing, the font size is used and kept within the axis range of 8 to
    // 144: 240 becomes 144, and the chosen 300 is ignored. A size of 12 is in range and stays.
    // With it off, the chosen 300 is passed on although it exceeds 144.
    const std::vector<Case> cases{
        {"optical size follows a large size", true, 240, 300.0, 144},
        {"optical size follows a small size", true, 12, std::nullopt, 12},
        {"set optical size, not clamped", false, 12, 300.0, 300},
    };
    for (const Case& c : cases) {
        settings.opticalSizing = c.opticalSizing;
        // Without this, the 300 of the first case would still be set in the second, which is meant
        // to have no chosen value.
        settings.axes.clear();
        if (c.opsz)
            settings.axes.insert("opsz", *c.opsz);
        const QList<FontRenderKey::Variation> variations = FontRenderKey::variationsFor(face, settings, c.size);
        // Axes without a chosen value are listed as well, so three axes give three variations. The
        // check is fatal because the lines below index into the list.
        ASSERT_EQ(variations.size(), 3) << c.name;
        // Sorted by the tag as a big-endian number: upper case first.
        EXPECT_EQ(variations[0].identifier, axisIdentifier("XOPQ")) << c.name;
        EXPECT_EQ(variations[1].identifier, axisIdentifier("opsz")) << c.name;
        EXPECT_EQ(variations[2].identifier, axisIdentifier("wght")) << c.name;
        EXPECT_EQ(variations[1].value, c.expectedOpsz) << c.name;
    }

    FontElementData a = renderDejaVu();
    FontElementData b = a;
    // Where the bytes are kept and which licence belongs to them do not change the picture, so
    // these fields must not change the key.
    b.files.clear();
    b.assetDirectory = QStringLiteral("/elsewhere");
    b.licenseHash = QString(64, 'a');
    EXPECT_EQ(FontRenderKey::make(a, 10, 10, 1), FontRenderKey::make(b, 10, 10, 1));
    // The same visible letter, once as one character and once as "e" with a combining accent. The
    // key compares the characters as they are and does not normalize them, so these are two
    // images.
    a.settings.text = QStringLiteral("\u00e9");
    b.settings.text = QStringLiteral("e\u0301");
    EXPECT_NE(FontRenderKey::make(a, 10, 10, 1), FontRenderKey::make(b, 10, 10, 1));
    EXPECT_NE(FontRenderKey::make(a, 10, 10, 1), FontRenderKey::make(a, 10, 11, 1));

    FontElementData omitted = renderDejaVu();
    // The bytes are still in the record, but the flag alone must make the source unavailable.
    omitted.assetsOmitted = true;
    EXPECT_EQ(FontRenderSource::of(omitted).kind, FontRenderSource::Kind::Unavailable);
}

TEST(FontRasterGateTest, ThirdWaitsAndACancelledWaiterTakesNoSlot)
{
    FontRasterGate gate(2);
    ASSERT_TRUE(gate.acquire());
    ASSERT_TRUE(gate.acquire());
    std::atomic_bool cancelled = false;
    // Minus one stands for no answer yet, so a waiter that never reported could not be mistaken
    // for a refused one.
    std::atomic_int outcome = -1;
    std::thread waiter([&] { outcome = gate.acquire([&] { return cancelled.load(); }) ? 1 : 0; });
    // Set before the wake-up, so a waiter that looks again because of it finds the cancellation.
    // The slots are still both taken, so the only way out of the wait is a refusal.
    cancelled = true;
    gate.wakeWaiters();
    waiter.join();
    EXPECT_EQ(outcome, 0);
    // Still two: the waiter that gave up neither took a slot nor freed one.
    EXPECT_EQ(gate.active(), 2);

    std::atomic_bool got = false;
    std::thread third([&] { got = gate.acquire(); });
    // Works in either order: the third thread may already be waiting or may come later and find
    // the slot free. One slot is given back and one taken, so the count ends at 2 again.
    gate.release();
    third.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(gate.active(), 2);
}

TEST(FontRendererTest, LayoutLinesAndAlignment)
{
    const std::optional<FontInstance> font = FontRenderer::font(renderDejaVu(), 40.0);
    ASSERT_TRUE(font);
    FontSampleStyle style = font->style(FontSpecimenSettings::defaults("x"));
    style.lineHeight = 1.2;
    const FontSampleLayout lines =
        FontSampleLayout::make(font->face, QStringLiteral("one two three four five six seven"), style, QSizeF(200, 400));
    // At least three lines are needed for the loop to compare more than one gap. Each gap is the
    // size times the line height, 40 × 1.2 = 48.
    ASSERT_GE(lines.baselines.size(), 3);
    for (qsizetype i = 1; i < lines.baselines.size(); ++i)
        EXPECT_DOUBLE_EQ(lines.baselines[i] - lines.baselines[i - 1], 48.0);

    struct Case {
        const char* alignment;
        bool movedRight;
    };
    style.lineHeight = 1.2;
    style.alignment = QStringLiteral("left");
    const double leftEdge = FontSampleLayout::make(font->face, "Hi", style, QSizeF(300, 100)).path.boundingRect().left();
    // Alignment names are case-sensitive, and an unknown one such as "Center" falls back to the
    // left. The frame is 300 wide and "Hi" is short, so centring moves it well beyond the margin
    // of 50.
    for (const Case& c : {Case{"Center", false}, Case{"center", true}, Case{"right", true}, Case{"left", false}}) {
        style.alignment = QString::fromLatin1(c.alignment);
        const double left = FontSampleLayout::make(font->face, "Hi", style, QSizeF(300, 100)).path.boundingRect().left();
        EXPECT_EQ(left > leftEdge + 50, c.movedRight) << c.alignment;
    }

    // Lines that do not fit below the frame are left out.
    style.alignment = QStringLiteral("left");
    // At 48 per line, a frame 100 high has room for two lines (96) but not for a third (144).
    const FontSampleLayout cut = FontSampleLayout::make(font->face, "a\nb\nc\nd", style, QSizeF(300, 100));
    EXPECT_EQ(cut.baselines.size(), 2);
}

TEST(FontRendererTest, StoredBytesMustStillBeTheFacesOwn)
{
    quorvel::testing::TempFolder folder;
    FontElementData stored = renderDejaVu();
    const QString hash = stored.faces[0].hash;
    const QByteArray bytes = stored.files.value(hash);
    const QString assets = folder.file("assets");
    // Assets are filed under the first two characters of their hash, then under the full hash. The
    // path has to match this scheme, or the renderer would not find the file.
    const QString path = assets + "/" + hash.left(2) + "/" + hash;
    quorvel::testing::writeFileBytes(path, bytes);
    // With no bytes left in the record, the renderer has to read the file from disk.
    stored.files.clear();
    stored.assetDirectory = assets;
    stored.settings.text = QStringLiteral("Stored bytes");
    const std::optional<FontRenderKey> key = FontRenderKey::make(stored, 128, 92, 128 / 360.0);
    ASSERT_TRUE(key);
    ASSERT_TRUE(FontRenderer::render(stored, *key, false));

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"one byte altered",
         [&] {
             QByteArray altered = bytes;
             // Flipping bits always changes this byte while the length stays the same, so only a
             // check of the content can notice it.
             altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x55);
             QFile::remove(path);
             quorvel::testing::writeFileBytes(path, altered);
         }},
        {"file deleted", [&] { QFile::remove(path); }},
    };
    for (const Case& c : cases) {
        // Puts the good file back, since the previous case left it altered. The render after it
        // has to work, which shows that the failure comes from the change and that an earlier
        // success is not reused.
        quorvel::testing::writeFileBytes(path, bytes);
        ASSERT_TRUE(FontRenderer::render(stored, *key, false)) << c.name;
        c.change();
        EXPECT_FALSE(FontRenderer::render(stored, *key, false)) << c.name;
        EXPECT_FALSE(FontRenderer::font(stored)) << c.name;
    }
}

TEST(FontRendererTest, FallbacksAndAxesShowInThePixels)
{
    FontElementData quicksand = FontImporter::parse(testing::fontFileBytes(testing::kQuicksandFolder + "Quicksand-Regular.ttf"));
    quicksand.settings.text = QStringLiteral("Καλημέρα");
    const std::optional<FontRenderKey> key = FontRenderKey::make(quicksand, 512, 360, 512 / 360.0);
    ASSERT_TRUE(key);
    const std::optional<FontRenderResult> greek = FontRenderer::render(quicksand, *key, true);
    ASSERT_TRUE(greek);
    EXPECT_EQ(greek->image.size(), QSize(512, 360));
    // The Greek letters must come from other families, and the font itself must not be listed
    // among them. The Latin text further down needs no fallback, so its list is empty.
    ASSERT_FALSE(greek->fallbackFamilies.isEmpty());
    EXPECT_FALSE(greek->fallbackFamilies.contains("Quicksand"));
    quicksand.settings.text = QStringLiteral("Quicksand");
    EXPECT_TRUE(FontRenderer::fallbackFamilies(quicksand).isEmpty());

    FontElementData inter = renderInter();
    inter.settings.text = QStringLiteral("Heavy and light");
    const FontAxis weight = *std::find_if(inter.faces[0].axes.begin(), inter.faces[0].axes.end(),
                                          [](const FontAxis& a) { return a.tag == u"wght"; });
    QList<int> counts;
    // Lightest first, then heaviest, so the counts below can be compared by position.
    for (double value : {weight.minimum, weight.maximum}) {
        inter.settings.axes.insert("wght", value);
        const std::optional<FontRenderResult> result = FontRenderer::renderThumbnail(inter);
        ASSERT_TRUE(result);
        counts.append(darkPixels(result->image));
    }
    // The heaviest weight must give more than one and a half times the dark pixels of the
    // lightest: 1000 would call for more than 1500.
    EXPECT_GT(counts[1], counts[0] * 3 / 2);
}

// Raster specimens fill each glyph with FreeType's rasterizer while views
// fill the laid-out path with QPainter: both must show the same specimen,
// glyphs cut at the image's edges included.
TEST(FontRendererTest, RasterSpecimenMatchesTheLaidOutPath)
{
    struct Case {
        const char* name;
        QString file;
        QString text;
        QString alignment;
        double size;
        // When empty, the axis keeps its default, which also covers fonts without a weight axis.
        std::optional<double> weight;
        double tracking;
        double lineHeight;
        QSize pixels;
    };
    const std::vector<Case> cases{
        {"Latin, left", testing::kDejaVuSans, "Sphinx of black quartz, judge my vow.", "left", 48, {}, 0, 1.2, {512, 360}},
        {"heavy weight, centred", testing::kInterVariable, "The five boxing wizards jump", "center", 40, 900, 0.05,
         1.2, {512, 360}},
        {"Greek fallback, right", testing::kQuicksandFolder + "Quicksand-Regular.ttf", "Quick Καλημέρα κόσμε", "right",
         36, {}, 0, 1.5, {512, 360}},
        // Tight lines of a huge size: the capitals rise above the top edge.
        {"glyphs past the edges", testing::kInterVariable, "Wg\nAy", "left", 240, 100, -0.1, 0.8, {128, 92}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontElementData data = FontImporter::parse(testing::fontFileBytes(c.file));
        data.settings.text = c.text;
        data.settings.alignment = c.alignment;
        data.settings.size = c.size;
        data.settings.tracking = c.tracking;
        data.settings.lineHeight = c.lineHeight;
        if (c.weight)
            data.settings.axes.insert("wght", *c.weight);
        // A specimen is laid out 360 units wide, so 512 pixels give a scale of about 1.42 and 128
        // pixels about 0.36.
        const double scale = c.pixels.width() / 360.0;
        const std::optional<FontRenderKey> key = FontRenderKey::make(data, c.pixels.width(), c.pixels.height(), scale);
        ASSERT_TRUE(key);
        const std::optional<FontRenderResult> raster = FontRenderer::render(data, *key, false);
        ASSERT_TRUE(raster);

        // Turns the pixel size back into layout units, so the path is laid out in the same frame
        // as the raster: 512 × 360 pixels become 360 × 253.125 units.
        const QSizeF frame(c.pixels.width() / scale, c.pixels.height() / scale);
        const std::optional<FontSampleLayout> layout = FontRenderer::layout(data, frame);
        ASSERT_TRUE(layout);
        QImage drawn(c.pixels, QImage::Format_ARGB32_Premultiplied);
        const NoteColor& paper = data.settings.background;
        const NoteColor& ink = data.settings.foreground;
        // A new QImage holds undefined pixels, so the paper has to be filled in before the path is
        // painted.
        drawn.fill(QColor::fromRgbF(float(paper.red), float(paper.green), float(paper.blue)));
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&drawn);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(scale, scale);
            painter.fillPath(layout->path, QColor::fromRgbF(float(ink.red), float(ink.green), float(ink.blue)));
        }

        const int rasterDark = darkPixels(raster->image);
        const int drawnDark = darkPixels(drawn);
        // Two blank images would agree with each other, so some ink is required first.
        EXPECT_GT(drawnDark, 0);
        // The allowance is 3 percent plus 8 pixels, so 1000 dark pixels may differ by 38. The
        // fixed part keeps images with little ink from failing over a few edge pixels.
        EXPECT_NEAR(rasterDark, drawnDark, drawnDark * 0.03 + 8);
        // Equal amounts of ink could still be in different places. Comparing pixel by pixel
        // catches shifted glyphs: on average the greys may differ by less than one step out of
        // 255.
        double difference = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                difference += std::abs(qGray(raster->image.pixel(x, y)) - qGray(drawn.pixel(x, y)));
        }
        EXPECT_LT(difference / (drawn.width() * drawn.height()), 1.0) << "mean grey difference";
    }
}

} // namespace
} // namespace quorvel
