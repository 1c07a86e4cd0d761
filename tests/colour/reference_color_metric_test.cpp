/*
 * Pins down the colour arithmetic: text is read into Oklab, an Oklab point is shared out over
 * eleven named families, and transform() with squared() supplies the distance between points. The
 * family constants double as indexes into the membership array, so the order of names matters as
 * much as the values. Reference colours fix the individual results, and a sweep over the RGB cube
 * checks that the shares still form a whole.
 */
#include "colour/reference_color_metric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace quorvel {
namespace {

using Metric = ReferenceColorMetric;

// An unreadable colour is reported as a failure but falls back to zeros, because dereferencing the
// empty optional would be undefined behaviour.
Metric::Families familiesOf(const char* hex)
{
    const auto lab = Metric::oklab(QString::fromLatin1(hex));
    EXPECT_TRUE(lab.has_value()) << hex;
    return Metric::membership(lab.value_or(std::array<double, 3>{}));
}

TEST(ReferenceColorMetric, NamesInStoredOrder)
{
    // Masses are addressed by position, so reordering this list would give existing numbers to the
    // wrong families.
    EXPECT_EQ(Metric::names(),
        QStringList({"black", "blue", "brown", "gray", "green", "orange", "pink", "purple", "red", "white", "yellow"}));
}

TEST(ReferenceColorMetric, ColourTextForms)
{
    const auto reference = Metric::oklab(QStringLiteral("#AABBCC"));
    ASSERT_TRUE(reference);
    // Every "#" is removed wherever it stands, and three digits are then doubled, so "abc" reads
    // as AABBCC.
    for (const char* text : {"#abc", "abc", "##AABBCC", "aabbcc", "#A#B#C", "AA#BB#CC#"})
        EXPECT_EQ(Metric::oklab(QString::fromLatin1(text)), reference) << text;
    // Length alone is not enough: "+12345" has six characters, and so has "#12 345" without its
    // "#", but a sign or a space is no hex digit. Outer spaces are not trimmed either.
    for (const char* text : {"#ABCD", "#GGGGGG", "#1234567", "", " #FFFFFF", "#FFFFFF ", "+12345", "#12 345"})
        EXPECT_FALSE(Metric::oklab(QString::fromLatin1(text))) << text;
}

TEST(ReferenceColorMetric, OklabOfReferenceColours)
{
    const auto white = *Metric::oklab(QStringLiteral("#FFFFFF"));
    // White gets a tolerance because its channels pass through rounded matrix coefficients; black,
    // being all zeros, can be compared exactly.
    EXPECT_NEAR(white[0], 1.0, 1e-6);
    EXPECT_NEAR(white[1], 0.0, 1e-6);
    EXPECT_NEAR(white[2], 0.0, 1e-6);
    const auto red = *Metric::oklab(QStringLiteral("#FF0000"));
    // Published Oklab of sRGB red.
    EXPECT_NEAR(red[0], 0.627955, 1e-5);
    EXPECT_NEAR(red[1], 0.224863, 1e-5);
    EXPECT_NEAR(red[2], 0.125846, 1e-5);
    EXPECT_EQ(*Metric::oklab(QStringLiteral("#000000")), (std::array<double, 3>{0.0, 0.0, 0.0}));
}

// The expected list may be partial. Brown 0.52 and red 0.39 leave 0.09 for families that are not
// named, and the sum check covers that remainder.
struct MembershipCase {
    const char* hex;
    std::vector<std::pair<int, double>> expected; // family, approximate mass
};

TEST(ReferenceColorMetric, MembershipOfNamedColours)
{
    const MembershipCase cases[] = {
        {"#FFFFFF", {{Metric::White, 1.0}}},
        {"#000000", {{Metric::Black, 1.0}}},
        {"#808080", {{Metric::Gray, 1.0}}},
        {"#FF0000", {{Metric::Red, 0.88}, {Metric::Orange, 0.08}, {Metric::Pink, 0.03}}},
        {"#8B4513", {{Metric::Brown, 0.52}, {Metric::Red, 0.39}}},
        {"#FFC0CB", {{Metric::Pink, 0.91}}},
        {"#F5F5DC", {{Metric::White, 0.65}, {Metric::Yellow, 0.22}, {Metric::Green, 0.10}}},
    };
    for (const MembershipCase& c : cases) {
        const Metric::Families masses = familiesOf(c.hex);
        for (const auto& [family, mass] : c.expected)
            EXPECT_NEAR(masses[static_cast<size_t>(family)], mass, 0.01) << c.hex << " family " << family;
        EXPECT_NEAR(std::accumulate(masses.begin(), masses.end(), 0.0), 1.0, 1e-12) << c.hex;
    }
}

TEST(ReferenceColorMetric, ChromaDecidesAchromaticShare)
{
    auto achromatic = [](const Metric::Families& m) { return m[Metric::Black] + m[Metric::Gray] + m[Metric::White]; };
    // chroma 0.01 (at most 0.015): all achromatic; chroma 0.08: none.
    EXPECT_NEAR(achromatic(Metric::membership({0.5, 0.01, 0.0})), 1.0, 1e-12);
    // The zero is exact, so above the transition no trace of black, gray or white may remain.
    EXPECT_EQ(achromatic(Metric::membership({0.5, 0.0, 0.08})), 0.0);
}

TEST(ReferenceColorMetric, MembershipsSumToOneForEveryColour)
{
    // Steps of 15 hit both 0 and 255, giving 18 values per channel and 5832 colours including the
    // corners of the cube.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const auto m = Metric::membership(Metric::oklabFromRgb(r, g, b));
                EXPECT_NEAR(std::accumulate(m.begin(), m.end(), 0.0), 1.0, 1e-9);
                for (const double mass : m)
                    EXPECT_TRUE(mass >= 0.0 && mass <= 1.0);
            }
}

TEST(ReferenceColorMetric, SquaredAndTransform)
{
    // Vectors of unequal length yield zero, so a zero result does not by itself prove that two
    // colours are equal.
    EXPECT_EQ(Metric::squared(std::vector<double>{1, 2, 3}, std::vector<double>{1, 2}), 0.0);
    EXPECT_EQ(Metric::squared(std::vector<double>{}, std::vector<double>{4, 5}), 0.0);
    // 3 * 3 + 4 * 4 = 25: no root is taken, so callers that need a distance must take it
    // themselves.
    EXPECT_EQ(Metric::squared(std::vector<double>{1, 2}, std::vector<double>{4, 6}), 25.0);
    EXPECT_EQ(Metric::transform(std::array<double, 3>{0, 0, 0}), (std::array<double, 3>{0, 0, 0}));
    // The two colour axes are doubled, which makes a hue difference count for more in squared().
    // Components after the third are ignored.
    const auto t = Metric::transform(std::vector<double>{1.0, 0.1, -0.1, 7.0});
    EXPECT_NEAR(t[0], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(t[1], 0.2);
    EXPECT_DOUBLE_EQ(t[2], -0.2);
}

} // namespace
} // namespace quorvel
