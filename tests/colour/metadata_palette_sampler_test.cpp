/*
 * Feeds small images to the palette sampler and checks the palette, average colour, descriptor and
 * notes it returns. The helpers reduce an output to pairs of hex and coverage, so a test can
 * compare the whole palette with a literal. Hand-made pixels settle the rules one by one:
 * visibility, colour space, merging, order and rounding. Random and gradient images then test more
 * general properties, and one pinned result guards against silent change. All runs share one
 * clock, because the output carries a date and repeated runs are compared byte for byte.
 */
#include "colour/output/metadata_error.h"
#include "colour/quantize/color_utils.h"
#include "colour/quantize/metadata_palette_sampler.h"
#include "platform/sha256.h"
#include "colour/reference_color_metric.h"

#include <QColorSpace>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace quorvel {
namespace {

// The clock is handed to extract() in place of the system time; the date it gives goes into
// extractedAt, so a moving clock would change the encoded bytes and the pinned digest.
const ManualClock& fixedClock()
{
    static const ManualClock clock;
    return clock;
}

MetadataOutput sample(const QImage& image)
{
    return MetadataPaletteSampler::extract(image, {}, fixedClock());
}

QImage filled(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

std::vector<std::pair<QString, double>> palette(const MetadataOutput& output)
{
    std::vector<std::pair<QString, double>> colors;
    for (const MetadataColor& color : output.colors)
        colors.emplace_back(color.hex, color.coverage);
    return colors;
}

QString averageColor(const MetadataOutput& output)
{
    return output.fields.empty() ? QString() : output.fields.front().value;
}

double coverageSum(const MetadataOutput& output)
{
    double sum = 0.0;
    for (const MetadataColor& color : output.colors)
        sum += color.coverage;
    return sum;
}

// A given seed repeats its numbers. An opaque image draws three per pixel and a translucent one
// four, so the two kinds read the same sequence at a different pace.
QImage noise(int width, int height, unsigned seed, bool translucent)
{
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(int(random() % 256), int(random() % 256), int(random() % 256),
                translucent ? int(random() % 256) : 255));
    return image;
}

TEST(MetadataPaletteSampler, SizeLimit)
{
    try {
        sample(filled(257, 10, Qt::red));
        FAIL() << "a 257-pixel side was accepted";
    } catch (const MetadataError& error) {
        EXPECT_EQ(error.kind(), MetadataError::Kind::InvalidOutput);
    }
    EXPECT_THROW(sample(filled(10, 257, Qt::red)), MetadataError);
    EXPECT_EQ(sample(filled(256, 256, Qt::red)).colors.size(), 1u);
    try {
        // A null image is reported as unsupported content, not as a size error.
        sample(QImage());
        FAIL() << "a null image was accepted";
    } catch (const MetadataError& error) {
        EXPECT_EQ(error.kind(), MetadataError::Kind::Unsupported);
    }
}

TEST(MetadataPaletteSampler, NothingVisible)
{
    for (const int alpha : {0, 5}) {
        QImage image(8, 8, QImage::Format_RGBA8888_Premultiplied);
        image.fill(QColor(alpha, alpha, 0, alpha)); // premultiplied bytes
        // Alpha is the fourth byte of each pixel and is written directly, so it is exactly 0 or 5.
        // Rows of 8 * 4 = 32 bytes have no padding, which lets one index run over all 64 pixels.
        for (int i = 0; i < 64; ++i)
            image.bits()[i * 4 + 3] = static_cast<uchar>(alpha);
        const MetadataOutput output = sample(image);
        EXPECT_EQ(output.unavailable, QStringLiteral("No visible colors")) << alpha;
        EXPECT_TRUE(output.fields.empty());
        EXPECT_TRUE(output.colors.empty());
        EXPECT_TRUE(output.text.empty());
        EXPECT_TRUE(output.artifacts.empty());
        EXPECT_FALSE(output.colorDescriptor);
        EXPECT_FALSE(output.coverage);
        EXPECT_EQ(output.provenance, QStringLiteral("Sampled"));
        EXPECT_EQ(output.extractedAt, fixedClock().now());
    }
    // Alpha byte 6 is visible.
    QImage six(1, 1, QImage::Format_RGBA8888_Premultiplied);
    // Red equals alpha, so dividing by 6/255 gives full red: a visible pixel counts in its full
    // colour however faint it is.
    const uchar bytes[4] = {6, 0, 0, 6};
    std::copy(bytes, bytes + 4, six.bits());
    EXPECT_EQ(palette(sample(six)), (std::vector<std::pair<QString, double>>{{"#FF0000", 1.0}}));
}

TEST(MetadataPaletteSampler, OnePixel)
{
    const MetadataOutput output = sample(filled(1, 1, QColor(0x12, 0x34, 0x56)));
    EXPECT_EQ(palette(output), (std::vector<std::pair<QString, double>>{{"#123456", 1.0}}));
    EXPECT_EQ(averageColor(output), QStringLiteral("#123456"));
    ASSERT_EQ(output.fields.size(), 1u);
    EXPECT_EQ(output.fields[0].key, QStringLiteral("averageColor"));
    EXPECT_EQ(output.fields[0].label, QStringLiteral("Average Color"));
    EXPECT_FALSE(output.fields[0].number);
    EXPECT_FALSE(output.fields[0].sensitive);
    EXPECT_EQ(output.provenance, QStringLiteral("Sampled"));
    EXPECT_EQ(output.coverage,
        QStringLiteral("First displayed frame; alpha-weighted sRGB thumbnail; Celebi with contrast-aware selection; represented area"));
    EXPECT_FALSE(output.unavailable);
    ASSERT_TRUE(output.colorDescriptor);
    EXPECT_EQ(output.colorDescriptor->provenance, QStringLiteral("Measured thumbnail colors"));
    // The descriptor has to carry the very colours of the output, in the same order.
    EXPECT_EQ(output.colorDescriptor->exactColors, QList<MetadataColor>(output.colors.begin(), output.colors.end()));
    const Vec3 lab = ColorUtils::labFromArgb(0xFF123456u);
    EXPECT_EQ(output.colors[0].lab, (LabValues{lab[0], lab[1], lab[2]}));
    EXPECT_NO_THROW(output.validated());
}

TEST(MetadataPaletteSampler, ColoursAreReadInSrgb)
{
    QImage image = filled(2, 2, QColor(200, 100, 50));
    EXPECT_EQ(palette(sample(image)), (std::vector<std::pair<QString, double>>{{"#C86432", 1.0}}));
    // setColorSpace() only relabels the bytes, so the same numbers now mean another colour, and
    // the sampler has to convert them as convertToColorSpace() does.
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QImage expected = image;
    expected.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    const QRgb srgb = expected.pixel(0, 0);
    const auto colors = palette(sample(image));
    ASSERT_EQ(colors.size(), 1u);
    EXPECT_EQ(colors[0].first, QString::asprintf("#%02X%02X%02X", qRed(srgb), qGreen(srgb), qBlue(srgb)));
    // Without this the test could pass even if the conversion did nothing.
    EXPECT_NE(colors[0].first, QStringLiteral("#C86432"));
}

TEST(MetadataPaletteSampler, HalfTransparentPixelAlone)
{
    QImage image = filled(4, 4, Qt::transparent);
    // The other 15 pixels are fully transparent and have no share, so this one gets coverage 1,
    // and its colour comes out without the fading of its alpha.
    image.setPixelColor(2, 1, QColor(255, 0, 0, 128));
    const MetadataOutput output = sample(image);
    EXPECT_EQ(palette(output), (std::vector<std::pair<QString, double>>{{"#FF0000", 1.0}}));
    EXPECT_EQ(averageColor(output), QStringLiteral("#FF0000"));
}

TEST(MetadataPaletteSampler, UnpremultipliedChannelsAreCapped)
{
    // Bytes with a channel above their alpha would un-premultiply past 255.
    QImage image(1, 1, QImage::Format_RGBA8888_Premultiplied);
    const uchar bytes[4] = {200, 50, 10, 100};
    std::copy(bytes, bytes + 4, image.bits());
    // 200 / (100/255) = 510 -> 255; 50 / 0.392 = 127.5 -> 128; 10 / 0.392 = 25.5 -> 26.
    EXPECT_EQ(palette(sample(image)), (std::vector<std::pair<QString, double>>{{"#FF801A", 1.0}}));
}

TEST(MetadataPaletteSampler, NearColoursMergeFarColoursStay)
{
    // #808080 and #848484 are about 1.6 apart in L*a*b*.
    QImage close = filled(20, 20, QColor(0x80, 0x80, 0x80));
    // The painter is a temporary and ends with this statement, so the image is complete and free
    // to be read on the next line.
    QPainter(&close).fillRect(0, 0, 20, 10, QColor(0x84, 0x84, 0x84));
    EXPECT_EQ(sample(close).colors.size(), 1u);

    // A far colour on 1 of 400 pixels (0.25%) is added.
    QImage far = filled(20, 20, QColor(0x80, 0x80, 0x80));
    far.setPixelColor(3, 3, QColor(0x20, 0x90, 0xF0));
    const auto colors = palette(sample(far));
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[1].first, QStringLiteral("#2090F0"));
    // The rarer colour comes second because the palette is sorted by coverage, and its share is
    // just its own pixel: none of the grey ones were moved to it.
    EXPECT_DOUBLE_EQ(colors[1].second, 1.0 / 400.0);

    // Below 0.2% (1 of 1024) it is left out; the heaviest is always chosen.
    QImage tiny = filled(32, 32, QColor(0x80, 0x80, 0x80));
    tiny.setPixelColor(3, 3, QColor(0x20, 0x90, 0xF0));
    EXPECT_EQ(palette(sample(tiny)), (std::vector<std::pair<QString, double>>{{"#808080", 1.0}}));
}

TEST(MetadataPaletteSampler, OneBlackPixelAmongWhite)
{
    QImage image = filled(16, 16, Qt::white);
    image.setPixelColor(5, 9, Qt::black);
    const MetadataOutput output = sample(image);
    // Shares in 256ths are exact in binary, so they can be compared without a tolerance. 1/256 is
    // about 0.39%, enough for black to stay.
    EXPECT_EQ(palette(output), (std::vector<std::pair<QString, double>>{{"#FFFFFF", 255.0 / 256.0}, {"#000000", 1.0 / 256.0}}));
    // 255 * 255 / 256 is about 254.004, which rounds to 254, 0xFE.
    EXPECT_EQ(averageColor(output), QStringLiteral("#FEFEFE"));
}

TEST(MetadataPaletteSampler, EqualCoveragesOrderedByHex)
{
    QImage image = filled(10, 10, QColor(0xC8, 0x32, 0x32));
    QPainter(&image).fillRect(0, 5, 10, 5, QColor(0x32, 0x32, 0xC8));
    // With equal shares, #3232C8 comes first by its text although it was painted second.
    EXPECT_EQ(palette(sample(image)), (std::vector<std::pair<QString, double>>{{"#3232C8", 0.5}, {"#C83232", 0.5}}));
}

TEST(MetadataPaletteSampler, AverageWeighsByOpacity)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(255, 0, 0, 128));
    image.setPixelColor(1, 0, QColor(0, 0, 255));
    // red 128 / (1 + 128/255) = 85.2; blue 255 / 1.502 = 169.8.
    EXPECT_EQ(averageColor(sample(image)), QStringLiteral("#5500AA"));
}

TEST(MetadataPaletteSampler, DescriptorRegionsFollowTheLayout)
{
    // Nine by nine pixels split into three by three regions of 3 x 3 pixels, and the red square
    // fills the first one exactly.
    QImage image = filled(9, 9, Qt::white);
    QPainter(&image).fillRect(0, 0, 3, 3, Qt::red);
    const MetadataOutput output = sample(image);
    ASSERT_TRUE(output.colorDescriptor);
    const auto& regions = output.colorDescriptor->regions;
    ASSERT_EQ(regions.size(), 9u);
    for (size_t r = 0; r < 9; ++r) {
        EXPECT_EQ(regions[r][ReferenceColorMetric::Red] > 0.0, r == 0) << r;
        EXPECT_NEAR(std::accumulate(regions[r].begin(), regions[r].end(), 0.0), 1.0, 1e-12);
    }
}

TEST(MetadataPaletteSampler, CancellationStopsTheExtraction)
{
    const QImage image = noise(64, 64, 3, false);
    EXPECT_THROW(MetadataPaletteSampler::extract(image, [] { return true; }, fixedClock()), ExtractionCancelled);
    // Cancelled after clustering, during the assignment of samples.
    for (const int allowedChecks : {1, 2}) {
        // The callback first answers true on check allowedChecks + 1, which is the second or the
        // third one.
        int checks = 0;
        EXPECT_THROW(MetadataPaletteSampler::extract(image, [&] { return ++checks > allowedChecks; }, fixedClock()),
            ExtractionCancelled);
    }
    int checks = 0;
    // The count does not fall below 0, so this callback only counts. 64 * 64 = 4096 samples
    // checked every 1024 make four checks, and two come before them.
    EXPECT_NO_THROW(MetadataPaletteSampler::extract(image, [&] { return ++checks < 0; }, fixedClock()));
    // Start, before clustering, and at samples 0, 1024, 2048 and 3072.
    EXPECT_EQ(checks, 6);
}

// Shares and weights that add up to 1 only up to rounding must still give a
// palette and a descriptor that the stored format accepts.
TEST(MetadataPaletteSampler, RoundingNeverPushesAShareAboveOne)
{
    struct Case {
        const char* name;
        QImage image;
    };
    // A row of near greys (one colour of the palette) with these pixel counts:
    // 1/13 + 6/13 + 3/13 + 3/13 adds up to a hair above 1.
    const auto greys = [](std::vector<int> counts) {
        int width = 0;
        for (const int count : counts)
            width += count;
        QImage image(width, 1, QImage::Format_ARGB32);
        int x = 0;
        // Only blue rises, by one for each group: four counts give blue 0x80 to 0x83. The groups
        // are different colours, yet near enough to merge into one.
        for (size_t i = 0; i < counts.size(); ++i)
            for (int n = 0; n < counts[i]; ++n)
                image.setPixelColor(x++, 0, QColor(0x80, 0x80, 0x80 + int(i)));
        return image;
    };
    const Case cases[] = {
        {"greys 1,6,3,3", greys({1, 6, 3, 3})},
        {"greys 1,1,4,3,1", greys({1, 1, 4, 3, 1})},
        // One flat colour spread over nine regions of unequal size.
        {"flat 2x43", filled(2, 43, QColor(200, 40, 90))},
        {"flat 3x15", filled(3, 15, QColor(200, 40, 90))},
        {"flat 3x36", filled(3, 36, QColor(200, 40, 90))},
    };
    for (const Case& c : cases) {
        const MetadataOutput output = sample(c.image);
        ASSERT_EQ(output.colors.size(), 1u) << c.name;
        // The upper bound has no tolerance, since a stored coverage above 1 is rejected; only the
        // lower side may be off by rounding.
        EXPECT_LE(output.colors[0].coverage, 1.0) << c.name;
        EXPECT_NEAR(output.colors[0].coverage, 1.0, 1e-12) << c.name;
        ASSERT_TRUE(output.colorDescriptor) << c.name;
        EXPECT_TRUE(output.colorDescriptor->valid()) << c.name;
        EXPECT_NO_THROW(output.validated()) << c.name;
    }
}

// Properties over random and structured images.
TEST(MetadataPaletteSampler, PaletteProperties)
{
    std::vector<QImage> images;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        images.push_back(noise(48 + int(seed) * 7, 40, seed, seed % 2 == 0));
    }
    QImage gradient(200, 120, QImage::Format_ARGB32);
    // Alpha falls from 255 to 136 down the image, so rows weigh differently; the channel formulas
    // stay within 0 to 255 for this size.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
            gradient.setPixelColor(x, y, QColor(x * 255 / 199, y * 2, 255 - x, 255 - y));
    images.push_back(gradient);

    for (const QImage& image : images) {
        const MetadataOutput output = sample(image);
        EXPECT_GE(output.colors.size(), 1u);
        EXPECT_LE(output.colors.size(), 8u);
        EXPECT_NEAR(coverageSum(output), 1.0, 1e-9);
        for (size_t i = 1; i < output.colors.size(); ++i) {
            // The order is strict: an equal share needs a smaller hex, so no colour can stand
            // twice side by side.
            const auto& a = output.colors[i - 1];
            const auto& b = output.colors[i];
            EXPECT_TRUE(a.coverage > b.coverage || (a.coverage == b.coverage && a.hex < b.hex));
        }
        EXPECT_NO_THROW(output.validated());
        // A second run has to give the same bytes, so nothing in the result may depend on chance
        // or on the time.
        EXPECT_EQ(sample(image).encoded(), output.encoded());
    }
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// Bytes made directly in the sampler's own pixel format, so no conversion
// stands between the test and the palette.
QImage premultipliedPattern(unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(96, 80, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // Only the first 8 of 96 columns draw an alpha. Each number is drawn in a statement of
            // its own, which fixes the order of the draws and so the image.
            const int alpha = x < 8 ? int(random() % 256) : 255;
            const int r = (x * 3 + int(random() % 24)) % 256;
            const int g = (y * 3 + int(random() % 24)) % 256;
            const int b = (x + y + int(random() % 40)) % 256;
            // Whole-number division rounds down and keeps each channel at or below its alpha, as
            // premultiplied pixels need: 200 at alpha 100 becomes 78.
            row[x * 4 + 0] = uchar(r * alpha / 255);
            row[x * 4 + 1] = uchar(g * alpha / 255);
            row[x * 4 + 2] = uchar(b * alpha / 255);
            row[x * 4 + 3] = uchar(alpha);
        }
    }
    return image;
}

// Pins the exact palette of one image, so that work on speed cannot change
// a single result unnoticed.
TEST(MetadataPaletteSampler, KnownPalette)
{
    const MetadataOutput output = sample(premultipliedPattern(5));
    QStringList palette;
    // Twelve decimals show a change in a share far smaller than one pixel of 7680, which is about
    // 0.00013.
    for (const MetadataColor& color : output.colors)
        palette.append(QStringLiteral("%1 %2").arg(color.hex).arg(color.coverage, 0, 'f', 12));
    EXPECT_EQ(palette.join(QLatin1Char(',')).toStdString(),
        "#582836 0.221731967494,#338A45 0.193165933240,#DDE19D 0.185913090690,#EB245E 0.155312911169,"
        "#34EF66 0.077118319094,#02EBB0 0.075124707398,#205487 0.062544366927,#191574 0.029088703987");
    EXPECT_EQ(averageColor(output).toStdString(), "#79816C");
    // The digest covers the whole encoded output, with the L*a*b* numbers, the descriptor and the
    // date, so it can change while the palette line above still matches.
    EXPECT_EQ(sha256Hex(output.encoded()).toStdString(), "2ba7f08506fc3f6156efbeb9f7d6c90be4ae08f73865413c3bfead50d1d88517");
}

} // namespace
} // namespace quorvel
