/*
 * Tests the two histogram-based quantizers. QuantizerMap is checked for counting opaque pixels.
 * QuantizerWu is run through a table of small images with hand-computed colours, then checked for
 * its colour limit and for reuse of one instance. The last test feeds made-up prefix sums to Wu's
 * static box functions, so their arithmetic is checked apart from any image.
 */
#include "colour/quantize/quantizer_map.h"
#include "colour/quantize/quantizer_wu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvel {
namespace {

// Drops the counts and sorts the colours, since the result's map has no order to rely on and the
// expected lists are ascending.
std::vector<Argb> keysOf(const QuantizerResult& result)
{
    std::vector<Argb> keys;
    for (const auto& [color, count] : result.colorToCount())
        keys.push_back(color);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Writes each run in one block: {black, 3}, {white, 5} gives three blacks, then five whites. A
// count must not be negative, as the cast would turn it into a huge length.
std::vector<Argb> repeated(std::initializer_list<std::pair<Argb, int>> runs)
{
    std::vector<Argb> pixels;
    for (const auto& [color, count] : runs)
        pixels.insert(pixels.end(), static_cast<size_t>(count), color);
    return pixels;
}

TEST(QuantizerMap, CountsOpaquePixelsOnly)
{
    QuantizerMap map;
    // The two pixels with alpha 0x80 and 0x00 are skipped. The maximum of 1 does not limit the
    // result to one colour, and the pixel map stays empty even though it is asked for.
    const QuantizerResult result = map.quantize({0xFF112233u, 0x80112233u, 0xFF112233u, 0x00000000u, 0xFFFFFFFFu}, 1, true);
    EXPECT_EQ(result.colorToCount().size(), 2u);
    EXPECT_EQ(result.colorToCount().at(0xFF112233u), 2);
    EXPECT_EQ(result.colorToCount().at(0xFFFFFFFFu), 1);
    EXPECT_TRUE(result.inputPixelToClusterPixel().empty());
}

struct WuCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<Argb> pixels;
    int maxColors;
    std::vector<Argb> expected; // ascending
};

class QuantizerWuCases : public ::testing::TestWithParam<WuCase> {};

TEST_P(QuantizerWuCases, ProducesTheExpectedColours)
{
    const WuCase& c = GetParam();
    QuantizerWu wu;
    const QuantizerResult result = wu.quantize(c.pixels, c.maxColors, true);
    EXPECT_EQ(keysOf(result), c.expected);
    // Wu's result only says which colours were chosen; each count is 0, so populations cannot be
    // read from it.
    for (const auto& [color, count] : result.colorToCount())
        EXPECT_EQ(count, 0);
    EXPECT_TRUE(result.inputPixelToClusterPixel().empty());
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, QuantizerWuCases,
    ::testing::Values(
        WuCase{"NoOpaquePixels", {0x80FF0000u, 0x7F00FF00u, 0x00000000u}, 48, {}},
        WuCase{"Empty", {}, 48, {}},
        WuCase{"OneColour", repeated({{0xFF3366CCu, 7}}), 48, {0xFF3366CCu}},
        WuCase{"BlackAndWhite", repeated({{0xFF000000u, 3}, {0xFFFFFFFFu, 5}}), 48, {0xFF000000u, 0xFFFFFFFFu}},
        // Maximum 1: the mean of all opaque pixels: (0*1 + 255*3) / 4 = 191.25.
        WuCase{"MaximumOne", repeated({{0xFF000000u, 1}, {0xFFFFFFFFu, 3}}), 1, {0xFFBFBFBFu}},
        // Below the 5-bit resolution: one cell, weighted mean 7*3/4 = 5.25.
        WuCase{"SameCell", repeated({{0xFF000000u, 1}, {0xFF070707u, 3}}), 48, {0xFF050505u}},
        // A mean of exactly .5 rounds away from zero: (2 + 3) / 2 = 2.5.
        WuCase{"HalfRoundsUp", repeated({{0xFF020202u, 1}, {0xFF030303u, 1}}), 48, {0xFF030303u}},
        WuCase{"TranslucentIgnored", repeated({{0xFF000000u, 2}, {0x80FFFFFFu, 9}}), 48, {0xFF000000u}},
        WuCase{"NonPositiveMaximum", repeated({{0xFF000000u, 2}}), 0, {}},
        WuCase{"ThreePrimaries", repeated({{0xFFFF0000u, 2}, {0xFF00FF00u, 2}, {0xFF0000FFu, 2}}), 48,
            {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}}),
    [](const ::testing::TestParamInfo<WuCase>& info) { return std::string(info.param.name); });

TEST(QuantizerWu, NeverMoreThanTheMaximum)
{
    std::vector<Argb> pixels;
    // The factors are odd, so each channel runs through 256 values before repeating. That makes
    // 256 distinct colours with 16 pixels each, enough to put every maximum below under pressure.
    for (int i = 0; i < 4096; ++i)
        pixels.push_back(ColorUtils::argbFromRgb(i * 37 % 256, i * 91 % 256, i * 13 % 256));
    for (const int maximum : {1, 2, 5, 16, 48, 256}) {
        QuantizerWu wu;
        const size_t count = wu.quantize(pixels, maximum, false).colorToCount().size();
        EXPECT_LE(count, static_cast<size_t>(maximum));
        EXPECT_GE(count, 1u);
    }
}

TEST(QuantizerWu, InstanceCanBeReused)
{
    QuantizerWu wu;
    const auto first = keysOf(wu.quantize(repeated({{0xFF000000u, 3}, {0xFFFFFFFFu, 5}}), 48, false));
    // Another image runs in between, so sums or boxes left over from it would change the third
    // result.
    wu.quantize(repeated({{0xFF123456u, 3}}), 48, false);
    const auto again = keysOf(wu.quantize(repeated({{0xFF000000u, 3}, {0xFFFFFFFFu, 5}}), 48, false));
    EXPECT_EQ(first, again);
}

TEST(QuantizerWu, BoxSumsAndDescription)
{
    // A cell index is r * 33 * 33 + g * 33 + b, here 1089 + 66 + 3 = 1158.
    EXPECT_EQ(QuantizerWu::getIndex(1, 2, 3), 1 * 1089 + 2 * 33 + 3);
    // g0 is left at its default, which the description below shows as 0. Lower edges are
    // exclusive, so the box covers r 2 to 4, g 1 to 2 and b 4 to 9: 3 * 2 * 6 = 36 cells.
    QuantizerWu::Box box;
    box.r0 = 1;
    box.r1 = 4;
    box.g1 = 2;
    box.b0 = 3;
    box.b1 = 9;
    box.vol = 36;
    EXPECT_EQ(box.description(), QStringLiteral("Box R 1 -> 4 G 0 -> 2 B 3 -> 9 VOL = 36"));

    // A histogram whose prefix sums count every cell once: each box sums
    // to its number of cells.
    std::vector<int64_t> prefix(QuantizerWu::kTotalSize, 0);
    // r * g * b is the number of cells from 1 up to each coordinate. Index 0 stays 0, the empty
    // border that lets a box start at edge 0.
    for (int r = 0; r < 33; ++r)
        for (int g = 0; g < 33; ++g)
            for (int b = 0; b < 33; ++b)
                prefix[static_cast<size_t>(QuantizerWu::getIndex(r, g, b))] = int64_t{r} * g * b;
    EXPECT_EQ(QuantizerWu::volume(box, prefix), 36);
    // The lower slab up to position p plus the bottom gives the part of the
    // box with r <= p.
    EXPECT_EQ(QuantizerWu::bottom(box, QuantizerWu::Direction::Red, prefix)
            + QuantizerWu::top(box, QuantizerWu::Direction::Red, 2, prefix),
        1 * 2 * 6);
    // Cutting blue at 5 keeps b = 4 and 5, so 3 * 2 * 2 = 12 cells remain.
    EXPECT_EQ(QuantizerWu::bottom(box, QuantizerWu::Direction::Blue, prefix)
            + QuantizerWu::top(box, QuantizerWu::Direction::Blue, 5, prefix),
        3 * 2 * 2);
}

} // namespace
} // namespace quorvel
