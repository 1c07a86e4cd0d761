// Palette colours from hexadecimal text.
#include "media/canvas_palette_importer.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Channels are the byte value divided by 255, so 0x88 gives 136 / 255; the alpha of a text colour
// is 1.
const Color kOrange{1.0, 136 / 255.0, 0, 1};

struct PaletteCase {
    const char* text;
    int count; // -1: not a palette
};

} // namespace

TEST(PaletteText, SingleColours)
{
    EXPECT_EQ(CanvasPaletteImporter::color(QStringLiteral("#FF8800")), kOrange);
    EXPECT_EQ(CanvasPaletteImporter::color(QStringLiteral("ff8800")), kOrange);
    EXPECT_EQ(CanvasPaletteImporter::color(QStringLiteral("  #ff8800\n")), kOrange);
    // Short form doubles each digit: f80 becomes ff, 88, 00. It needs the `#`, which six digits
    // can do without, so a bare "f80" is refused below.
    EXPECT_EQ(CanvasPaletteImporter::color(QStringLiteral("#f80")), kOrange);
    for (const char* bad : {"f80", "##ff8800", "#ff88001", "#ff880", "#ff88zz", "red", ""})
        EXPECT_FALSE(CanvasPaletteImporter::color(QString::fromUtf8(bad))) << bad;
    // A plain word passes when its six letters are all hexadecimal digits: facade splits into fa,
    // ca and de.
    const auto facade = CanvasPaletteImporter::color(QStringLiteral("facade"));
    ASSERT_TRUE(facade);
    EXPECT_EQ(*facade, (Color{0xfa / 255.0, 0xca / 255.0, 0xde / 255.0, 1}));
}

TEST(PaletteText, WholeTexts)
{
    QString sixteen;
    QString seventeen;
    // Builds one text at the limit of 16 colours and one just past it. The space after the last
    // colour must not count as another, empty entry.
    for (int i = 0; i < 17; ++i) {
        if (i < 16)
            sixteen += QStringLiteral("#a1b2c3 ");
        seventeen += QStringLiteral("#a1b2c3 ");
    }
    // Commas, semicolons and white space separate colours, also in runs. One bad word refuses the
    // whole text, so "#112233 red" is no palette rather than a palette of one, and separators
    // alone are no palette either.
    const PaletteCase cases[] = {
        {"#112233, #445566", 2}, {"#112233,#445566;#778899", 3}, {"#112233\n#445566\n#778899", 3},
        {"decade", 1},           {"#112233 red", -1},            {"", -1},
        {" , ; ", -1},
    };
    for (const PaletteCase& c : cases) {
        const auto colors = CanvasPaletteImporter::colors(QString::fromUtf8(c.text));
        if (c.count < 0)
            EXPECT_FALSE(colors) << c.text;
        else
            EXPECT_EQ(colors ? colors->size() : -1, c.count) << c.text;
    }
    EXPECT_EQ(CanvasPaletteImporter::colors(sixteen)->size(), 16);
    EXPECT_FALSE(CanvasPaletteImporter::colors(seventeen));
    const auto ordered = CanvasPaletteImporter::colors(QStringLiteral("#ff0000;#00ff00,#0000ff"));
    ASSERT_TRUE(ordered);
    EXPECT_EQ((*ordered)[1], (Color{0, 1, 0, 1}));
}

TEST(PaletteText, ByteLimitCountsUtf8)
{
    // 512 bytes of colours and spaces pass; 513 do not, though every token is a colour.
    QString text = QStringLiteral("#abc");
    // Four bytes of colour and 508 spaces make 512. With a single colour in the text, neither the
    // colour limit nor a bad word can explain the refusal at 513.
    text += QString(508, u' ');
    ASSERT_EQ(text.toUtf8().size(), 512);
    EXPECT_TRUE(CanvasPaletteImporter::colors(text));
    EXPECT_FALSE(CanvasPaletteImporter::colors(text + u' '));
}
