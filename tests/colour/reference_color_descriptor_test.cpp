/*
 * Tests the colour descriptor from construction to storage. build turns weighted samples into
 * family shares, nine region rows, a histogram and a short signature of colour points, while
 * palette does so from colours with coverages. Many expected values are worked out from the sample
 * weights, others by calling ReferenceColorMetric in the test itself. Later tests compare
 * descriptors with each other, change one detail at a time to find the limits of valid(), and
 * check that the JSON form restores an equal descriptor.
 */
#include "colour/reference_color_descriptor.h"
#include "colour/reference_color_metric.h"

#include "platform/stored_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>
#include <span>

namespace quorvel {
namespace {

using Descriptor = ReferenceColorDescriptor;
using Metric = ReferenceColorMetric;

// The 0.0 start keeps the addition in double; an int 0 would cut off the fraction at each step. An
// empty span gives 0.
double sum(std::span<const double> values)
{
    return std::accumulate(values.begin(), values.end(), 0.0);
}

// The descriptor read back from its stored form with the last number of
// one of its arrays dropped, or one added: only a stored form holds a row or
// a point of another length.
Descriptor rereadWithResizedArray(const Descriptor& d, const QString& member, qsizetype item, bool grow)
{
    QJsonObject json = d.toJson();
    QJsonArray items = json.value(member).toArray();
    // A region is a bare array of numbers, while a signature point is an object that keeps its
    // numbers under "z", so the two need different paths to the inner array.
    if (member == QStringLiteral("regions")) {
        QJsonArray row = items.at(item).toArray();
        // The added 0.5 is within the range of a share, so a rejected region row can only be due
        // to its length.
        grow ? row.append(0.5) : row.removeLast();
        items.replace(item, row);
    } else {
        QJsonObject point = items.at(item).toObject();
        QJsonArray z = point.value(QStringLiteral("z")).toArray();
        grow ? z.append(0.5) : z.removeLast();
        point.insert(QStringLiteral("z"), z);
        items.replace(item, point);
    }
    // Qt's JSON containers are values, so each changed copy has to be put back into its parent;
    // without this line the edit would be lost.
    json.insert(member, items);
    return Descriptor::fromJson(json);
}

// Adds up the signature's mass, which is 1 for measured samples and the total coverage for a
// palette.
double signatureWeight(const Descriptor& d)
{
    double total = 0.0;
    for (const auto& point : d.signature)
        total += point.weight;
    return total;
}

TEST(ReferenceColorDescriptor, NothingWithoutWeight)
{
    // No samples and samples that weigh nothing both leave a total of 0, which cannot be
    // normalised, so build returns an empty optional.
    EXPECT_FALSE(Descriptor::build({}, QStringLiteral("x")));
    EXPECT_FALSE(Descriptor::build({{QStringLiteral("#FF0000"), 0.0, 0}, {QStringLiteral("#00FF00"), 0.0, 1}}, QStringLiteral("x")));
}

TEST(ReferenceColorDescriptor, SingleRedSample)
{
    const auto d = Descriptor::build({{QStringLiteral("#FF0000"), 1.0, 4}}, QStringLiteral("Measured thumbnail colors"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->valid());
    // A colour is shared between neighbouring families rather than given to one, so pure red also
    // counts a little as orange and pink.
    EXPECT_NEAR(d->families[Metric::Red], 0.88, 0.01);
    EXPECT_NEAR(d->families[Metric::Orange], 0.08, 0.01);
    EXPECT_NEAR(d->families[Metric::Pink], 0.03, 0.01);
    ASSERT_EQ(d->regions.size(), 9u);
    // Only region 4 received a sample. The other rows are present but filled with zeros, and row 4
    // equals the overall families because nothing else contributes.
    for (size_t r = 0; r < 9; ++r) {
        if (r == 4)
            EXPECT_EQ(std::vector<double>(d->regions[r].begin(), d->regions[r].end()), d->families);
        else
            EXPECT_EQ(sum(d->regions[r]), 0.0);
    }
    ASSERT_EQ(d->signature.size(), 1u);
    EXPECT_EQ(d->signature[0].hex, QStringLiteral("#FF0000"));
    EXPECT_EQ(d->signature[0].weight, 1.0);
    // Exact equality works because the expected point comes from the same metric calls on the same
    // text.
    const auto z = Metric::transform(*Metric::oklab(QStringLiteral("#FF0000")));
    EXPECT_EQ(d->signature[0].z, z);
    EXPECT_NEAR(sum(d->histogram), 1.0, 1e-12);
    EXPECT_EQ(d->provenance, QStringLiteral("Measured thumbnail colors"));
    EXPECT_FALSE(d->exactColors);
}

TEST(ReferenceColorDescriptor, SameBinKeepsTheFirstText)
{
    // The two reds are close enough to share a signature bin. The first text stays, lower case
    // included, although the second sample weighs three times as much; the weights still join as
    // 1/4 + 3/4 = 1.
    const auto d = Descriptor::build({{QStringLiteral("#ff0000"), 1.0, 0}, {QStringLiteral("#FE0101"), 3.0, 0}}, QString());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->signature.size(), 1u);
    EXPECT_EQ(d->signature[0].hex, QStringLiteral("#ff0000"));
    EXPECT_DOUBLE_EQ(d->signature[0].weight, 1.0);
}

TEST(ReferenceColorDescriptor, SignatureKeepsThirtyTwoHeaviestBins)
{
    // 40 colours of 40 different signature cells (7 lightness bands, 12 x 12
    // chroma cells), with different weights.
    std::vector<Descriptor::Sample> samples;
    std::set<int> cells;
    // Two bits of i per channel select 0, 85, 170 or 255, which gives 64 candidate colours. The
    // loop ends once 40 of them have fallen into different cells.
    for (int i = 0; i < 64 && samples.size() < 40; ++i) {
        const int r = (i & 3) * 85;
        const int g = ((i >> 2) & 3) * 85;
        const int b = ((i >> 4) & 3) * 85;
        const auto lab = Metric::oklabFromRgb(r, g, b);
        // Maps a chroma value from -0.4..0.4 onto cells 0 to 11, with values outside clamped to
        // the end cells. For example 0.1 gives 0.5 / 0.8 * 12 = 7.5, so cell 7.
        const auto cell = [](double v) { return int(std::trunc(std::clamp((v + 0.4) / 0.8 * 12.0, 0.0, 11.0))); };
        // Packs the lightness band and both chroma cells into one number. A colour whose cell is
        // already taken is skipped, since it would join an existing bin instead of opening a new
        // one.
        if (!cells.insert(int(std::trunc(7 * lab[0])) * 144 + cell(lab[1]) * 12 + cell(lab[2])).second)
            continue;
        // Weights rise from 1.00 to 1.39 in steps of 0.01, so no two bins tie and the heaviest 32
        // are well defined.
        samples.push_back({QString::asprintf("#%02X%02X%02X", r, g, b), 1.0 + int(samples.size()) * 0.01, i % 9});
    }
    // Makes sure the setup really exceeds the limit of 32, otherwise the checks below would prove
    // nothing about dropping bins.
    ASSERT_EQ(samples.size(), 40u);
    const auto d = Descriptor::build(samples, QString());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->signature.size(), 32u);
    // The kept bins are scaled back to a total of 1. The 32 heaviest weigh 39.52 of 47.80, so
    // without that step the sum would be about 0.83.
    EXPECT_NEAR(signatureWeight(*d), 1.0, 1e-12);
    EXPECT_NEAR(sum(d->families), 1.0, 1e-12);
    EXPECT_NEAR(sum(d->histogram), 1.0, 1e-12);
}

TEST(ReferenceColorDescriptor, OneColourOverSeveralRegionsKeepsItsSignature)
{
    // Normalised weights whose sum is a hair above 1 in floating point.
    const std::vector<std::vector<double>> cases = {{1, 6, 3, 3}, {1, 1, 4, 3, 1}, {9, 6, 8, 1, 4, 3, 9, 3, 2}};
    for (const auto& weights : cases) {
        std::vector<Descriptor::Sample> samples;
        // Each weight goes to its own region, so a case can hold at most nine weights before
        // indices would be clamped together.
        for (size_t r = 0; r < weights.size(); ++r)
            samples.push_back({QStringLiteral("#3366CC"), weights[r], int(r)});
        const auto d = Descriptor::build(samples, QString());
        ASSERT_TRUE(d) << weights.size();
        ASSERT_EQ(d->signature.size(), 1u);
        // No tolerance here: valid() refuses a signature weight even slightly above 1, so the
        // rounding excess from adding the shares must be cut off before it is stored.
        EXPECT_LE(d->signature[0].weight, 1.0);
        EXPECT_NEAR(d->signature[0].weight, 1.0, 1e-12);
        EXPECT_TRUE(d->valid());
    }
}

TEST(ReferenceColorDescriptor, RegionIndexIsClamped)
{
    const auto d = Descriptor::build({{QStringLiteral("#00FF00"), 1.0, -3}, {QStringLiteral("#0000FF"), 1.0, 12}}, QString());
    ASSERT_TRUE(d);
    // -3 lands in region 0 and 12 in region 8. Each row sums to 1 although its sample holds only
    // half the total weight, because a region is normalised by its own weight.
    EXPECT_NEAR(sum(d->regions[0]), 1.0, 1e-12);
    EXPECT_NEAR(sum(d->regions[8]), 1.0, 1e-12);
    EXPECT_GT(d->regions[0][Metric::Green], 0.5);
    EXPECT_GT(d->regions[8][Metric::Blue], 0.5);
}

TEST(ReferenceColorDescriptor, UnreadableSampleKeepsItsWeight)
{
    // The unreadable text adds no colour but its weight stays in the total, so the gray part is 3
    // / (3 + 1) = 0.75 and is not scaled up to 1.
    const auto d = Descriptor::build({{QStringLiteral("#808080"), 3.0, 0}, {QStringLiteral("nope"), 1.0, 0}}, QString());
    ASSERT_TRUE(d);
    EXPECT_NEAR(sum(d->families), 0.75, 1e-12);
    EXPECT_NEAR(d->families[Metric::Gray], 0.75, 1e-12);
    EXPECT_NEAR(sum(d->histogram), 0.75, 1e-12);
}

TEST(ReferenceColorDescriptor, PaletteScalesByCoverage)
{
    const QList<MetadataColor> colors = {
        {QStringLiteral("#FF0000"), 0.2, {53.2, 80.1, 67.2}},
        {QStringLiteral("#0000FF"), 0.3, {32.3, 79.2, -107.9}},
        {QStringLiteral("#00FF00"), 0.0, {87.7, -86.2, 83.2}},
    };
    const auto d = Descriptor::palette(colors, QStringLiteral("Palette estimate"));
    ASSERT_TRUE(d);
    // The coverages add up to 0.2 + 0.3 + 0.0 = 0.5, and families, histogram and signature carry
    // that total, so the uncovered half stays visible as missing mass.
    EXPECT_NEAR(sum(d->families), 0.5, 1e-12);
    EXPECT_NEAR(sum(d->histogram), 0.5, 1e-12);
    EXPECT_NEAR(signatureWeight(*d), 0.5, 1e-12);
    // The region row is not scaled by coverage and still sums to 1.
    EXPECT_NEAR(sum(d->regions[0]), 1.0, 1e-12);
    ASSERT_TRUE(d->exactColors);
    // The input list is kept whole and in order, including the green entry with no coverage.
    EXPECT_EQ(*d->exactColors, colors);
    EXPECT_FALSE(Descriptor::palette({}, QString()));
}

TEST(ReferenceColorDescriptor, Similarity)
{
    const auto red = *Descriptor::build({{QStringLiteral("#FF0000"), 1.0, 0}, {QStringLiteral("#FFFFFF"), 2.0, 1}}, QString());
    EXPECT_NEAR(Descriptor::similarity(red, red), 1.0, 1e-12);
    Descriptor empty = red;
    empty.signature.clear();
    // Checked in both directions, so neither argument may be the only one tested for an empty
    // signature.
    EXPECT_EQ(Descriptor::similarity(red, empty), 0.0);
    EXPECT_EQ(Descriptor::similarity(empty, red), 0.0);

    const auto one = *Descriptor::build({{QStringLiteral("#FF0000"), 1.0, 0}}, QString());
    const auto two = *Descriptor::build({{QStringLiteral("#0000FF"), 1.0, 0}}, QString());
    // With one point on each side the whole mass has to travel this distance, which makes the
    // expected similarity exp(-d / 0.18).
    const double d = std::sqrt(Metric::squared(one.signature[0].z, two.signature[0].z));
    EXPECT_NEAR(Descriptor::similarity(one, two), std::exp(-d / 0.18), 1e-12);

    // Half of one signature matches exactly, the other half travels to the
    // nearest remaining mass.
    const auto mixed = *Descriptor::build({{QStringLiteral("#FF0000"), 1.0, 0}, {QStringLiteral("#0000FF"), 1.0, 0}}, QString());
    // The red half stays in place at no cost and the other half travels d, so the mean cost is 0.5
    // * d. Swapping the arguments must give the same value.
    EXPECT_NEAR(Descriptor::similarity(one, mixed), std::exp(-0.5 * d / 0.18), 1e-12);
    EXPECT_NEAR(Descriptor::similarity(mixed, one), std::exp(-0.5 * d / 0.18), 1e-12);

    // Signatures without weight are not alike.
    Descriptor weightless = one;
    // The two signatures are identical, so a cost of 0 would give exp(0) = 1; having no mass must
    // be caught before that.
    weightless.signature[0].weight = 0.0;
    EXPECT_EQ(Descriptor::similarity(weightless, weightless), 0.0);
}

TEST(ReferenceColorDescriptor, CoarseOfItselfIsOne)
{
    const auto d = *Descriptor::build({{QStringLiteral("#336699"), 2.0, 0}, {QStringLiteral("#CC9933"), 1.0, 5}}, QString());
    EXPECT_NEAR(Descriptor::coarse(d, d), 1.0, 1e-12);
    // A default descriptor has nothing to compare, and the result must be a plain 0.
    Descriptor empty;
    EXPECT_EQ(Descriptor::coarse(d, empty), 0.0);
}

TEST(ReferenceColorDescriptor, ValidityLimits)
{
    const Descriptor base = *Descriptor::build({{QStringLiteral("#336699"), 1.0, 0}}, QString());
    // The rows below only mean something if the unchanged descriptor passes, since otherwise each
    // false row would succeed for the wrong reason.
    ASSERT_TRUE(base.valid());

    struct Case {
        const char* name;
        std::function<void(Descriptor&)> change;
        bool valid;
    };
    // Each row changes one thing. Family shares have a small tolerance, 1.0000005 passing and
    // 1.00001 failing, but a signature weight has none. Signature text may be a colour name or a
    // short hex, with surrounding spaces and in either case; the Kelvin sign passes because its
    // lower case is a plain k. Exact colours are stricter: a name is refused there. Length limits
    // are tested on both sides, with 32 and 33 points and 16 and 17 exact colours.
    const Case cases[] = {
        {"family just above 1", [](Descriptor& d) { d.families[0] = 1.0000005; }, true},
        {"family over the tolerance", [](Descriptor& d) { d.families[0] = 1.00001; }, false},
        {"negative histogram", [](Descriptor& d) { d.histogram[3] = -0.1; }, false},
        {"nan in region", [](Descriptor& d) { d.regions[2][1] = NAN; }, false},
        {"region row of 10", [](Descriptor& d) { d = rereadWithResizedArray(d, QStringLiteral("regions"), 1, false); }, false},
        {"region row of 12", [](Descriptor& d) { d = rereadWithResizedArray(d, QStringLiteral("regions"), 8, true); }, false},
        {"ten regions", [](Descriptor& d) { d.regions.push_back(d.regions[0]); }, false},
        {"no regions", [](Descriptor& d) { d.regions.clear(); }, true},
        {"version 2", [](Descriptor& d) { d.version = 2; }, false},
        {"ten families", [](Descriptor& d) { d.families.pop_back(); }, false},
        {"signature name", [](Descriptor& d) { d.signature[0].hex = QStringLiteral(" Grey "); }, true},
        {"signature short hex", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("#abc"); }, true},
        {"signature bad hex", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("#abcd"); }, false},
        {"signature hex with a hash inside", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("#a#b#c"); }, true},
        {"signature name of seven letters", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("magenta"); }, false},
        {"signature under no-break spaces", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("\u00A0#abc\u00A0"); }, true},
        {"signature name with a Kelvin sign", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("blac\u212A"); }, true},
        {"signature hex with a fullwidth digit", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("#ab\uFF11"); }, false},
        {"signature weight above 1", [](Descriptor& d) { d.signature[0].weight = 1.0000001; }, false},
        {"signature z of two", [](Descriptor& d) { d = rereadWithResizedArray(d, QStringLiteral("signature"), 0, false); }, false},
        {"signature z of four", [](Descriptor& d) { d = rereadWithResizedArray(d, QStringLiteral("signature"), 0, true); }, false},
        {"signature text beyond its place", [](Descriptor& d) { d.signature[0].hex = QStringLiteral("#336699 "); }, true},
        {"33 points", [](Descriptor& d) { d.signature.assign(33, d.signature[0]); }, false},
        {"32 points", [](Descriptor& d) { d.signature.assign(32, d.signature[0]); }, true},
        {"16 exact", [](Descriptor& d) { d.exactColors = QList<MetadataColor>(16, {QStringLiteral("#ABC"), 0.5, {}}); }, true},
        {"17 exact", [](Descriptor& d) { d.exactColors = QList<MetadataColor>(17, {QStringLiteral("#ABC"), 0.5, {}}); }, false},
        {"exact by name", [](Descriptor& d) { d.exactColors = QList<MetadataColor>{{QStringLiteral("red"), 0.5, {}}}; }, false},
        {"exact coverage", [](Descriptor& d) { d.exactColors = QList<MetadataColor>{{QStringLiteral("#FF0000"), 1.5, {}}}; }, false},
    };
    for (const Case& c : cases) {
        // Starts from a fresh copy, so changes do not pile up from row to row, and the row's name
        // is printed when it fails.
        Descriptor d = base;
        c.change(d);
        EXPECT_EQ(d.valid(), c.valid) << c.name;
    }
}

TEST(ReferenceColorDescriptor, JsonRoundTripAndRequiredKeys)
{
    Descriptor d = *Descriptor::build({{QStringLiteral("#336699"), 2.0, 0}, {QStringLiteral("#CC9933"), 1.0, 5}}, QStringLiteral("p"));
    EXPECT_EQ(Descriptor::fromJson(d.toJson()), d);
    // An unset list is left out of the JSON, so reading it back gives an unset list again rather
    // than an empty one.
    EXPECT_FALSE(d.toJson().contains(QStringLiteral("exactColors")));
    d.exactColors = QList<MetadataColor>{{QStringLiteral("#336699"), 0.66, {40.0, -1.0, -30.0}}};
    const QJsonObject json = d.toJson();
    EXPECT_EQ(Descriptor::fromJson(json), d);
    // The version must be stored as an integer; a JSON value made from a double would give
    // QMetaType::Double here.
    EXPECT_EQ(json.value(QStringLiteral("version")).toVariant().typeId(), QMetaType::LongLong);

    QJsonObject withoutProvenance = json;
    // A missing required key throws instead of falling back to a default.
    withoutProvenance.remove(QStringLiteral("provenance"));
    EXPECT_THROW(Descriptor::fromJson(withoutProvenance), JsonDecodingError);
    QJsonObject wrongType = json;
    wrongType.insert(QStringLiteral("histogram"), QStringLiteral("x"));
    EXPECT_THROW(Descriptor::fromJson(wrongType), JsonDecodingError);
    QJsonObject outOfRange = json;
    // One family with a share of 5.0 has both a wrong length and a wrong range, yet it decodes, so
    // a caller has to ask valid() after reading.
    outOfRange.insert(QStringLiteral("families"), QJsonArray{5.0});
    EXPECT_NO_THROW(Descriptor::fromJson(outOfRange)); // ranges are for valid()
}

} // namespace
} // namespace quorvel
