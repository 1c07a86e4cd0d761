/*
 * Tests the clustering side of colour quantization, from the random draws up to whole images. The
 * first tests fix the seeded number sequence and the cluster indices drawn from it, because later
 * results are reproducible only while both stay the same. The next group calls
 * QuantizerWsmeans::quantize directly with hand-picked starting colours to reach merged, emptied
 * and surplus clusters. The last group runs QuantizerCelebi on small palettes with known answers,
 * then on random images where only general properties can be checked.
 */
#include "colour/quantize/point_provider_lab.h"
#include "colour/quantize/quantizer_celebi.h"
#include "colour/quantize/quantizer_wsmeans.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <random>

namespace quorvel {
namespace {

// Copies the counts into an ordered map, so they can be compared with a literal whatever order the
// ArgbMap iterates in.
std::map<Argb, int64_t> sorted(const ArgbMap<int64_t>& map)
{
    return {map.begin(), map.end()};
}

// Appends the whole list once per round, so equal colours are not adjacent: {a, b} twice gives a,
// b, a, b.
std::vector<Argb> repeatEach(const std::vector<Argb>& colors, int times)
{
    std::vector<Argb> pixels;
    for (int t = 0; t < times; ++t)
        pixels.insert(pixels.end(), colors.begin(), colors.end());
    return pixels;
}

TEST(RandomNumberWithSeed, FirstOutputsFromTheFixedSeed)
{
    RandomNumberWithSeed random(QuantizerWsmeans::kSeed);
    // The two outputs below hold for this seed alone, so its value is fixed here too.
    EXPECT_EQ(QuantizerWsmeans::kSeed, 0x42688u);
    EXPECT_EQ(random.next(), 18051306107617918775ULL);
    EXPECT_EQ(random.next(), 2306430820124157690ULL);
}

TEST(RandomNumberWithSeed, BoundedDrawsStayBelowTheBound)
{
    RandomNumberWithSeed random(1);
    // A bound of 1 allows only 0. The last bound is just above half the 64-bit range, so a raw
    // 64-bit draw would miss it almost half the time.
    for (const uint64_t bound : {1ULL, 2ULL, 3ULL, 10ULL, 48ULL, 65536ULL, (1ULL << 63) + 1})
        for (int i = 0; i < 200; ++i)
            EXPECT_LT(random.nextBelow(bound), bound);
}

TEST(QuantizerWsmeans, ExtraClustersAreDrawnWithoutRepeats)
{
    // The order is compared too, so a change in how draws are consumed fails here even if the same
    // five indices come out.
    EXPECT_EQ(QuantizerWsmeans::drawExtraClusterIndices(5, 10), (std::vector<int>{9, 1, 7, 2, 3}));
    EXPECT_TRUE(QuantizerWsmeans::drawExtraClusterIndices(0, 10).empty());
    const std::vector<int> all = QuantizerWsmeans::drawExtraClusterIndices(10, 10);
    // Ten draws leave ten set entries only if no index came twice.
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), 10u);
}

TEST(QuantizerWsmeans, EmptyInputOrNoColours)
{
    const PointProviderLab lab;
    // Both calls ask for the pixel map, so it is empty because of the missing pixels or the zero
    // maximum, not because of the flag.
    const QuantizerResult empty = QuantizerWsmeans::quantize({}, 48, {}, lab, 5, true);
    EXPECT_TRUE(empty.colorToCount().empty());
    EXPECT_TRUE(empty.inputPixelToClusterPixel().empty());
    const QuantizerResult none = QuantizerWsmeans::quantize({0xFF000000u}, 0, {}, lab, 5, true);
    EXPECT_TRUE(none.colorToCount().empty());
    EXPECT_TRUE(none.inputPixelToClusterPixel().empty());
}

TEST(QuantizerWsmeans, MapIsEmptyUnlessAskedFor)
{
    const QuantizerResult result =
        QuantizerWsmeans::quantize({0xFF000000u, 0xFFFFFFFFu}, 48, {}, PointProviderLab(), 5, false);
    EXPECT_EQ(result.colorToCount().size(), 2u);
    EXPECT_TRUE(result.inputPixelToClusterPixel().empty());
}

// Channels as coordinates; every point converts to black, so distinct
// clusters share one colour.
class CollapsingProvider final : public PointProvider {
public:
    Vec3 fromInt(Argb argb) const override
    {
        return {double(ColorUtils::redFromArgb(argb)), double(ColorUtils::greenFromArgb(argb)),
            double(ColorUtils::blueFromArgb(argb))};
    }
    Argb toInt(const Vec3&) const override { return 0xFF000000u; }
    // Still tells the points apart: black and white lie 3 * 255 * 255 = 195075 apart, so they form
    // separate clusters before toInt gives them one colour.
    double distance(const Vec3& a, const Vec3& b) const override { return PointProviderLab::squaredDistance(a, b); }
};

TEST(QuantizerWsmeans, ClustersOfTheSameColourAreReportedOnce)
{
    // Black holds one pixel and white two. Both clusters convert to 0xFF000000, so their counts
    // must be added, 1 + 2 = 3, rather than one overwriting the other.
    const QuantizerResult result = QuantizerWsmeans::quantize({0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}, 2,
        {0xFF000000u, 0xFFFFFFFFu}, CollapsingProvider(), 5, true);
    EXPECT_EQ(sorted(result.colorToCount()), (std::map<Argb, int64_t>{{0xFF000000u, 3}}));
}

TEST(QuantizerWsmeans, EmptiedClusterIsLeftOut)
{
    // The second point starts in the black cluster but is nearer the white
    // one; black ends the update without points (and stays at L*a*b* black,
    // far from every point).
    const QuantizerResult result = QuantizerWsmeans::quantize({0xFFFFFFFFu, 0xFFFEFEFEu}, 2,
        {0xFFFFFFFFu, 0xFF000000u}, PointProviderLab(), 5, true);
    // Stops the test on an empty map, where reading begin() below would be undefined.
    ASSERT_EQ(result.colorToCount().size(), 1u);
    EXPECT_EQ(result.colorToCount().begin()->second, 2);
    EXPECT_EQ(result.colorToCount().count(0xFF000000u), 0u);
}

TEST(QuantizerWsmeans, StartingColoursBeyondTheClusterCountAreUnused)
{
    // Two equal pixels are one distinct colour, so there is work for one cluster only; white and
    // red must not show up although 48 clusters are allowed.
    const QuantizerResult result = QuantizerWsmeans::quantize({0xFF000000u, 0xFF000000u}, 48,
        {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u}, PointProviderLab(), 5, true);
    EXPECT_EQ(sorted(result.colorToCount()), (std::map<Argb, int64_t>{{0xFF000000u, 2}}));
}

TEST(QuantizerCelebi, OneColourRepeated)
{
    QuantizerCelebi celebi;
    const QuantizerResult result = celebi.quantize(std::vector<Argb>(37, 0xFF4080C0u), 48, true);
    EXPECT_EQ(sorted(result.colorToCount()), (std::map<Argb, int64_t>{{0xFF4080C0u, 37}}));
    // The map has one entry per distinct colour, not one per pixel.
    EXPECT_EQ(result.inputPixelToClusterPixel().size(), 1u);
    EXPECT_EQ(result.inputPixelToClusterPixel().at(0xFF4080C0u), 0xFF4080C0u);
}

TEST(QuantizerCelebi, BlackWhiteAndRed)
{
    QuantizerCelebi celebi;
    const QuantizerResult result = celebi.quantize(repeatEach({0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u}, 2), 48, true);
    EXPECT_EQ(sorted(result.colorToCount()),
        (std::map<Argb, int64_t>{{0xFF000000u, 2}, {0xFFFF0000u, 2}, {0xFFFFFFFFu, 2}}));
    for (const auto& [pixel, cluster] : result.inputPixelToClusterPixel())
        EXPECT_EQ(pixel, cluster);
}

TEST(QuantizerCelebi, GreysInOneWuCellAreSeparatedByDrawnClusters)
{
    std::vector<Argb> greys;
    // Values 0 to 7 agree in their upper five bits, so Wu's histogram sees one cell and offers one
    // mean colour. The other seven clusters have to come from the random draw for each grey to
    // keep its own count of 3.
    for (int v = 0; v < 8; ++v)
        greys.push_back(ColorUtils::argbFromRgb(v, v, v));
    QuantizerCelebi celebi;
    const QuantizerResult result = celebi.quantize(repeatEach(greys, 3), 48, true);
    std::map<Argb, int64_t> expected;
    for (const Argb grey : greys)
        expected[grey] = 3;
    EXPECT_EQ(sorted(result.colorToCount()), expected);
    for (const auto& [pixel, cluster] : result.inputPixelToClusterPixel())
        EXPECT_EQ(pixel, cluster);
}

TEST(QuantizerCelebi, NonPositiveMaximumGivesTheEmptyResult)
{
    QuantizerCelebi celebi;
    EXPECT_TRUE(celebi.quantize({0xFF000000u}, 0, true).colorToCount().empty());
    EXPECT_TRUE(celebi.quantize({0xFF000000u}, -3, true).inputPixelToClusterPixel().empty());
}

// Properties over random images: every distinct pixel is mapped, every
// mapped colour is a reported cluster, populations add up to the input,
// and the same input gives the same result.
TEST(QuantizerCelebi, PropertiesOnRandomInputs)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        std::vector<Argb> pixels;
        const int distinct = 1 + static_cast<int>(random() % 3000);
        std::vector<Argb> palette;
        for (int i = 0; i < distinct; ++i)
            palette.push_back(0xFF000000u | (random() & 0xFFFFFFu));
        // Picks with replacement, so some palette entries may never appear while others repeat.
        for (int i = 0; i < 5000; ++i)
            pixels.push_back(palette[random() % palette.size()]);
        const int maximum = 1 + static_cast<int>(random() % 64);

        QuantizerCelebi celebi;
        const QuantizerResult result = celebi.quantize(pixels, maximum, true);
        // Fewer colours than the maximum are fine, since clusters can merge or end up empty.
        EXPECT_LE(result.colorToCount().size(), static_cast<size_t>(maximum));
        int64_t population = 0;
        for (const auto& [color, count] : result.colorToCount()) {
            EXPECT_GT(count, 0);
            population += count;
        }
        EXPECT_EQ(population, static_cast<int64_t>(pixels.size()));
        for (const Argb pixel : pixels) {
            // find gives a null pointer for an absent key, so the ASSERT has to come before the
            // dereference.
            const Argb* mapped = result.inputPixelToClusterPixel().find(pixel);
            ASSERT_NE(mapped, nullptr);
            EXPECT_EQ(result.colorToCount().count(*mapped), 1u);
        }

        // Uses a new instance, so equal results cannot come from state kept in the first one.
        const QuantizerResult again = QuantizerCelebi().quantize(pixels, maximum, true);
        EXPECT_EQ(result.colorToCount(), again.colorToCount());
        EXPECT_EQ(result.inputPixelToClusterPixel(), again.inputPixelToClusterPixel());
    }
}

} // namespace
} // namespace quorvel
