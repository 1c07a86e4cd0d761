/*
 * Checks the two painted sample pictures and the starter board built from them. The art tests look
 * at single pixels and then at the PNG bytes, which must repeat exactly and decode to what was
 * painted. The board tests call populate() on an attached document: an empty one gets seven
 * elements in a fixed order, and one that already holds something is refused and left as it was.
 */
#include "ui/onboarding/sample_art.h"
#include "ui/onboarding/sample_board.h"

#include "document/canvas_document.h"
#include "elements/note_appearance_presets.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// pixelColor undoes the premultiplied storage of the painted images, so the channels can be
// compared with plain colours.
QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).toRgb();
}

// Channels within `tolerance` of the colour.
bool near(const QColor& a, QRgb b, int tolerance)
{
    // Each channel is judged on its own: with a tolerance of 1, a red of 0xEF (239) accepts 238 to
    // 240.
    return std::abs(a.red() - qRed(b)) <= tolerance && std::abs(a.green() - qGreen(b)) <= tolerance
        && std::abs(a.blue() - qBlue(b)) <= tolerance;
}

TEST(SampleArtTest, TheDuneShadesFromItsSkyToTheFrontHill)
{
    const QImage dune = SampleArt::paint(SampleArt::dune());
    ASSERT_EQ(dune.size(), QSize(960, 720));
    EXPECT_EQ(dune.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(near(pixel(dune, 0, 0), qRgb(0xEF, 0xE3, 0xCF), 1));
    // Row 719 is the last of 720. The mask drops the alpha byte, so just the colour is compared,
    // here without tolerance.
    EXPECT_EQ(pixel(dune, 0, 719).rgb() & 0xFFFFFF, qRgb(0x3E, 0x3A, 0x2E) & 0xFFFFFF);
    EXPECT_EQ(pixel(dune, 0, 0).alpha(), 255);
}

TEST(SampleArtTest, TheDuskSunLiesInTheUpperLeftQuarter)
{
    const QImage dusk = SampleArt::paint(SampleArt::dusk());
    // The sun's centre is lighter than the sky beside it.
    const QColor sun = pixel(dusk, int(0.28 * 960), int(0.26 * 720));
    // The sun's centre falls on pixel (268, 187). This sample is on the same row at x = 356, which
    // is 88 pixels to the right and has to lie outside the sun.
    const QColor sky = pixel(dusk, int(0.28 * 960 + 0.07 * 960 + 20), int(0.26 * 720));
    EXPECT_LT(0.28 * 960, 480);
    EXPECT_LT(0.26 * 720, 360);
    EXPECT_GT(sun.lightness(), sky.lightness() + 40);
}

TEST(SampleArtTest, TwoRunsGiveIdenticalBytes)
{
    for (const SampleArt::Scene* scene : {&SampleArt::dune(), &SampleArt::dusk()}) {
        const std::optional<QByteArray> first = SampleArt::png(*scene);
        const std::optional<QByteArray> second = SampleArt::png(*scene);
        ASSERT_TRUE(first && second);
        // Equal bytes mean that nothing which changes between runs, such as a time, gets into the
        // file.
        EXPECT_EQ(*first, *second) << scene->name.toStdString();
        // The hex escape ends at P, which is not a hex digit, so these are the first four bytes of
        // the PNG signature.
        EXPECT_TRUE(first->startsWith("\x89PNG"));
        EXPECT_EQ(QImage::fromData(*first).size(), QSize(960, 720));
    }
}

// The written file decodes to exactly the painted pixels, and to the same
// pixels as Qt's own PNG writer makes of the painting.
TEST(SampleArtTest, ThePngHoldsExactlyThePaintedPixels)
{
    for (const SampleArt::Scene* scene : {&SampleArt::dune(), &SampleArt::dusk()}) {
        // Images in different formats do not compare equal, so both sides are brought to ARGB32
        // first.
        const QImage painted = SampleArt::paint(*scene).convertToFormat(QImage::Format_ARGB32);
        const std::optional<QByteArray> written = SampleArt::png(*scene);
        ASSERT_TRUE(written);
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(*written, "PNG")) << scene->name.toStdString();
        EXPECT_EQ(decoded.colorSpace(), QColorSpace(QColorSpace::SRgb));
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), painted) << scene->name.toStdString();

        QByteArray qtBytes;
        // The buffer writes into qtBytes, which is declared before it and so outlives it.
        QBuffer buffer(&qtBytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(SampleArt::paint(*scene).save(&buffer, "PNG"));
        EXPECT_EQ(QImage::fromData(qtBytes).convertToFormat(QImage::Format_ARGB32), decoded.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST(SampleBoardTest, FillsAnEmptyBoardWithTheSevenElementsInOrder)
{
    // Declared before the document, so it is still in place while the document is destroyed.
    testing::ScopedDataHome home;
    CanvasDocument document;
    document.attach(QUuid::createUuid());
    ASSERT_TRUE(SampleBoard::populate(document));
    const QList<CanvasElement>& elements = document.elements();
    // The checks below index up to 6, so a shorter list has to stop the test here.
    ASSERT_EQ(elements.size(), 7);

    struct NoteRow {
        int index;
        QString text;
        int preset;
        double fontSize;
        std::optional<double> wrap;
    };
    // The indices follow the board's order: notes at 0, 4, 5 and 6, with the images at 1 and 2 and
    // the palette at 3 between them. The title note has no wrap width; the others wrap at 300.
    const NoteRow notes[] = {
        {0, QStringLiteral("Warm and quiet"), 0, 28, std::nullopt},
        {4, QStringLiteral("Click the sun-lit image to see its pin. Everything here is yours to move, edit or delete."), 3, 17, 300},
        {5, QStringLiteral("Try Ctrl+F and search for warm, or color:#D8C7AE. Colors and text inside images are indexed for you."), 4, 17, 300},
        {6, QStringLiteral("Save things now, sort later: drop links, images and text on the tray icon to collect them in the Waiting Room."),
         3, 17, 300},
    };
    for (const NoteRow& row : notes) {
        SCOPED_TRACE(row.index);
        const CanvasElement& note = elements[row.index];
        ASSERT_TRUE(note.kind.noteText());
        EXPECT_EQ(*note.kind.noteText(), row.text);
        // The preset is an index into the full list, so reordering the presets changes what these
        // rows expect.
        const NoteAppearancePreset& preset = NoteAppearancePreset::all()[row.preset];
        EXPECT_EQ(note.noteStyle.background, preset.background);
        EXPECT_EQ(note.noteStyle.foreground, preset.foreground);
        EXPECT_EQ(note.noteStyle.fontSize, row.fontSize);
        EXPECT_EQ(note.noteStyle.wrapWidth, row.wrap);
        EXPECT_TRUE(note.noteStyle.noiseEnabled);
        EXPECT_FALSE(note.noteStyle.transparentBackground);
    }

    const CanvasElement& dune = elements[1];
    const CanvasElement& dusk = elements[2];
    // imageAsset() is dereferenced below, so both elements must be images before the test goes on.
    ASSERT_TRUE(dune.kind.imageAsset() && dusk.kind.imageAsset());
    EXPECT_EQ(dune.originalFilename, QStringLiteral("dune-light.png"));
    EXPECT_EQ(dusk.originalFilename, QStringLiteral("slate-dusk.png"));
    EXPECT_EQ(dune.kind.imageAsset()->pixelSize, QSizeF(960, 720));
    EXPECT_EQ(dusk.kind.imageAsset()->pixelSize, QSizeF(960, 720));
    ASSERT_EQ(dune.annotations.size(), 1);
    EXPECT_TRUE(dusk.annotations.isEmpty());
    const ElementAnnotation& pin = dune.annotations.first();
    EXPECT_EQ(pin.anchor.target, QStringLiteral("image"));
    EXPECT_EQ(pin.anchor.version, 1);
    EXPECT_EQ(pin.anchor.region.x, 0.68);
    EXPECT_EQ(pin.anchor.region.y, 0.3);
    // Zero width and height make the region a point, not an area.
    EXPECT_EQ(pin.anchor.region.width, 0);
    EXPECT_EQ(pin.anchor.region.height, 0);
    EXPECT_FALSE(pin.author);
    EXPECT_TRUE(pin.body.startsWith(QStringLiteral("This is an annotation. It pins a thought to a spot")));

    const PaletteData* palette = elements[3].kind.paletteData();
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->name, QStringLiteral("Dune palette"));
    QStringList hex;
    // Swatch order counts as well. QColor::name gives lower-case digits, hence toUpper. The first
    // swatch, #D8C7AE, is the colour that the note at index 5 suggests searching for, so the two
    // have to change together.
    for (const PaletteSwatch& swatch : palette->swatches)
        hex.append(swatch.color.toQColor().name(QColor::HexRgb).toUpper());
    EXPECT_EQ(hex, (QStringList {QStringLiteral("#D8C7AE"), QStringLiteral("#B5835A"), QStringLiteral("#6B6B4A"), QStringLiteral("#2F3A33")}));

    EXPECT_TRUE(document.selection().isEmpty());
    // populate() also sets the view; the position and zoom are fixed values that do not depend on
    // a window size.
    EXPECT_EQ(document.camera().position, QPointF(-100, -60));
    EXPECT_EQ(document.camera().zoom, 0.8);
}

TEST(SampleBoardTest, RefusesABoardThatHasAnything)
{
    testing::ScopedDataHome home;
    CanvasDocument document;
    document.attach(QUuid::createUuid());
    const QUuid only = document.add(CanvasElementKind::note(QStringLiteral("mine")));
    document.setSelection({only});
    const CanvasCamera camera = document.camera();
    // The elements and the camera are copied before the call; a reference into the document would
    // follow a change and hide it.
    const QList<CanvasElement> before = document.elements();
    // One element is enough to be refused, and the refusal must leave elements, selection and
    // camera untouched.
    EXPECT_FALSE(SampleBoard::populate(document));
    EXPECT_EQ(document.elements(), before);
    EXPECT_EQ(document.selection(), QSet<QUuid> {only});
    EXPECT_EQ(document.camera().position, camera.position);
    EXPECT_EQ(document.camera().zoom, camera.zoom);
}

} // namespace
} // namespace quorvel
