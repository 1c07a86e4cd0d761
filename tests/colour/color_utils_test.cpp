/*
 * Checks colour arithmetic: conversion between packed ARGB, linear light, L*a*b* and L*, plus the
 * angle, clamping and matrix helpers and the distance used to compare points. Known values fix
 * functions one at a time, and round trips over many colours show that a conversion and its
 * inverse agree to the last bit of the 8-bit channels.
 */
#include "colour/quantize/color_utils.h"
#include "colour/quantize/math_utils.h"
#include "colour/quantize/point_provider_lab.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace {

TEST(ColorUtils, LabOfBlackAndWhite)
{
    // Black has to come out as exact zeros, while white goes through rounding and is allowed a
    // tiny error.
    const Vec3 black = ColorUtils::labFromArgb(0xFF000000u);
    EXPECT_EQ(black[0], 0.0);
    EXPECT_EQ(black[1], 0.0);
    EXPECT_EQ(black[2], 0.0);

    const Vec3 white = ColorUtils::labFromArgb(0xFFFFFFFFu);
    EXPECT_NEAR(white[0], 100.0, 1e-6);
    EXPECT_NEAR(white[1], 0.0, 1e-5);
    EXPECT_NEAR(white[2], 0.0, 1e-5);
}

// Every opaque colour survives the trip to L*a*b* and back. The channels
// step by 3 with both ends included, which covers each branch of the
// transfer curve and of labF/labInvf.
TEST(ColorUtils, LabRoundTripReturnsTheSameColour)
{
    // The mismatches are counted, so 86 * 86 * 86 = 636056 colours give one result line instead of
    // one for each failure.
    int failures = 0;
    for (int r = 0; r <= 255; r += 3) {
        for (int g = 0; g <= 255; g += 3) {
            for (int b = 0; b <= 255; b += 3) {
                const Argb argb = ColorUtils::argbFromRgb(r, g, b);
                const Vec3 lab = ColorUtils::labFromArgb(argb);
                if (ColorUtils::argbFromLab(lab[0], lab[1], lab[2]) != argb)
                    ++failures;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // The grid above skips levels such as 1 and 2; here all 256 are tried on single channels, on
    // greys and on a mix at full red.
    for (int v = 0; v < 256; ++v) {
        for (const Argb argb : {ColorUtils::argbFromRgb(v, 0, 0), ColorUtils::argbFromRgb(0, v, 0),
                 ColorUtils::argbFromRgb(0, 0, v), ColorUtils::argbFromRgb(v, v, v), ColorUtils::argbFromRgb(255, v, 255 - v)}) {
            const Vec3 lab = ColorUtils::labFromArgb(argb);
            EXPECT_EQ(ColorUtils::argbFromLab(lab[0], lab[1], lab[2]), argb) << std::hex << argb;
        }
    }
}

TEST(ColorUtils, TransferCurveBranches)
{
    // 10/255 = 0.0392 is on the linear part, 11/255 on the power part.
    EXPECT_DOUBLE_EQ(ColorUtils::linearized(10), 10.0 / 255.0 / 12.92 * 100.0);
    EXPECT_DOUBLE_EQ(ColorUtils::linearized(11), std::pow((11.0 / 255.0 + 0.055) / 1.055, 2.4) * 100.0);
    // Linear values run from 0 to 100, and anything outside is held to the ends before it becomes
    // a channel.
    EXPECT_EQ(ColorUtils::delinearized(-5.0), 0);
    EXPECT_EQ(ColorUtils::delinearized(150.0), 255);
    EXPECT_EQ(ColorUtils::delinearized(100.0), 255);
    EXPECT_EQ(ColorUtils::delinearized(0.0), 0);
    for (int channel = 0; channel < 256; ++channel)
        EXPECT_EQ(ColorUtils::delinearized(ColorUtils::linearized(channel)), channel);
}

TEST(ColorUtils, ChannelsAndOpacity)
{
    const Argb argb = 0x80C0A0F0u;
    EXPECT_EQ(ColorUtils::alphaFromArgb(argb), 0x80);
    EXPECT_EQ(ColorUtils::redFromArgb(argb), 0xC0);
    EXPECT_EQ(ColorUtils::greenFromArgb(argb), 0xA0);
    EXPECT_EQ(ColorUtils::blueFromArgb(argb), 0xF0);
    // Only an alpha of exactly 255 counts as opaque, whatever the colour bits are.
    EXPECT_FALSE(ColorUtils::isOpaque(0xFEFFFFFFu));
    EXPECT_FALSE(ColorUtils::isOpaque(0xFE000000u));
    EXPECT_TRUE(ColorUtils::isOpaque(0xFF000000u));
    EXPECT_TRUE(ColorUtils::isOpaque(0xFF123456u));
    // Channels are cut to their low eight bits, not clamped: 0x1FF and -1 give 0xFF, 0x100 gives
    // 0.
    EXPECT_EQ(ColorUtils::argbFromRgb(0x1FF, -1, 0x100), 0xFFFFFF00u);
}

TEST(ColorUtils, LstarConversions)
{
    EXPECT_NEAR(ColorUtils::lstarFromArgb(0xFFFFFFFFu), 100.0, 1e-6);
    // 116 * cbrt(0.18418) - 16 is about 50, and the next line goes the other way.
    EXPECT_NEAR(ColorUtils::lstarFromY(18.418), 50.0, 1e-3);
    EXPECT_NEAR(ColorUtils::yFromLstar(50.0), 18.418, 1e-3);
    EXPECT_EQ(ColorUtils::argbFromLstar(100.0), 0xFFFFFFFFu);
    EXPECT_EQ(ColorUtils::argbFromLstar(0.0), 0xFF000000u);
    const Argb grey = ColorUtils::argbFromLstar(ColorUtils::lstarFromArgb(0xFF777777u));
    EXPECT_EQ(grey, 0xFF777777u);
}

TEST(MathUtils, DegreesAndHelpers)
{
    EXPECT_EQ(MathUtils::sanitizeDegreesInt(-1), 359);
    EXPECT_EQ(MathUtils::sanitizeDegreesInt(720), 0);
    EXPECT_DOUBLE_EQ(MathUtils::sanitizeDegreesDouble(720.5), 0.5);
    EXPECT_DOUBLE_EQ(MathUtils::sanitizeDegreesDouble(-90.0), 270.0);
    // The distance takes the short way round the circle, 20 rather than 340, and the direction is
    // the sign of that short way.
    EXPECT_DOUBLE_EQ(MathUtils::differenceDegrees(350.0, 10.0), 20.0);
    EXPECT_DOUBLE_EQ(MathUtils::rotationDirection(350.0, 10.0), 1.0);
    EXPECT_DOUBLE_EQ(MathUtils::rotationDirection(10.0, 350.0), -1.0);
    EXPECT_EQ(MathUtils::clampInt(0, 10, -3), 0);
    EXPECT_EQ(MathUtils::clampInt(0, 10, 13), 10);
    EXPECT_DOUBLE_EQ(MathUtils::clampDouble(0.0, 1.0, 0.25), 0.25);
    EXPECT_EQ(MathUtils::signum(-2.0), -1.0);
    EXPECT_EQ(MathUtils::signum(0.0), 0.0);
    EXPECT_EQ(MathUtils::signum(3.0), 1.0);
    EXPECT_DOUBLE_EQ(MathUtils::lerp(10.0, 20.0, 0.25), 12.5);
    // Each row is multiplied with the vector and summed: 1*1 = 1, 2*2 = 4, 1+2+3 = 6.
    const Vec3 product = MathUtils::matrixMultiply({1.0, 2.0, 3.0}, {{{1, 0, 0}, {0, 2, 0}, {1, 1, 1}}});
    EXPECT_EQ(product, (Vec3{1.0, 4.0, 6.0}));
}

TEST(PointProviderLab, DistanceIsSquared)
{
    const PointProviderLab provider;
    // (53 - 50)^2 = 9, with no square root taken.
    EXPECT_DOUBLE_EQ(provider.distance({50.0, 0.0, 0.0}, {53.0, 0.0, 0.0}), 9.0);
    EXPECT_EQ(provider.toInt(provider.fromInt(0xFF336699u)), 0xFF336699u);
}

} // namespace
} // namespace quorvel
