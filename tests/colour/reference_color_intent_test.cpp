/*
 * Checks how colour words and hex codes in a query become targets, and how those targets score a
 * colour descriptor. The path starts with a query split into words, goes through an Intent that
 * separates colours from leftover search terms, and ends in score(), fed by descriptors that are
 * either filled by hand or built from weighted colours. Family targets score on family mass, exact
 * targets on listed colours or on the descriptor's signature points. Expected scores are
 * recomputed from the formula beside each call, so a change of weights or falloff has to be made
 * in both places.
 */
#include "colour/reference_color_intent.h"
#include "colour/reference_color_metric.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace {

using Intent = ReferenceColorIntent;
using Metric = ReferenceColorMetric;

// Empty parts are dropped, so repeated spaces never yield an empty term that could turn up among
// the residual words.
QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

struct ParseCase {
    const char* query;
    const char* label;
    bool any;
    QStringList residual;
    int targetCount;
};

TEST(ReferenceColorIntent, ReadsColourWordsFromQueries)
{
    // Connecting words count only next to colours: "blue or green" sets any, while "blue or
    // chairs" gives "or" back as a search term. A modifier without a colour after it, as in
    // "chairs dark", is also returned. "black friday" is kept whole as text, although "blackfriday
    // red" still finds its red.
    const ParseCase cases[] = {
        {"dark blue and red", "dark blue + red", false, {}, 2},
        {"blue or green", "blue or green", true, {}, 2},
        {"blue or chairs", "blue", false, {"or", "chairs"}, 1},
        {"navy chair", "navy", false, {"chair"}, 1},
        {"#1e90ff", "#1e90ff", false, {}, 1},
        {"1e90ff", "", false, {"1e90ff"}, 0},
        {"dark chairs", "", false, {"dark", "chairs"}, 0},
        {"chairs dark", "", false, {"chairs", "dark"}, 0},
        {"Grey", "grey", false, {}, 1},
        {"black friday deals", "", false, {"black", "friday", "deals"}, 0},
        {"blackfriday red", "red", false, {"blackfriday"}, 1},
        {"red with blue and lamp", "red + blue", false, {"lamp"}, 2},
        {"Bright Teal", "bright teal", false, {}, 1},
        {"#GGG sofa", "", false, {"#GGG", "sofa"}, 0},
    };
    for (const ParseCase& c : cases) {
        const Intent intent(words(c.query), std::nullopt, true);
        EXPECT_EQ(intent.label(), QString::fromUtf8(c.label)) << c.query;
        EXPECT_EQ(intent.any, c.any) << c.query;
        EXPECT_EQ(intent.residualTerms, c.residual) << c.query;
        // The cast avoids comparing the unsigned size with a signed count.
        EXPECT_EQ(int(intent.targets.size()), c.targetCount) << c.query;
        EXPECT_FALSE(intent.explicitColor) << c.query;
    }
}

TEST(ReferenceColorIntent, TargetsCarryFamilyOrHex)
{
    // A general colour word such as blue carries only a family, without hex or z. The modifier
    // belongs to the colour it precedes, so "dark" does not spread to red.
    const Intent dark(words("dark blue and red"), std::nullopt, true);
    ASSERT_EQ(dark.targets.size(), 2u);
    EXPECT_EQ(dark.targets[0].family, Metric::Blue);
    EXPECT_EQ(dark.targets[0].modifier, QStringLiteral("dark"));
    EXPECT_FALSE(dark.targets[0].hex);
    EXPECT_FALSE(dark.targets[0].z);
    EXPECT_EQ(dark.targets[1].family, Metric::Red);
    EXPECT_FALSE(dark.targets[1].modifier);

    // A specific name such as navy is the opposite case: it resolves to one hex value and its
    // transformed Oklab point, and has no family.
    const auto navy = Intent::target(QStringLiteral("Navy"), std::nullopt);
    ASSERT_TRUE(navy);
    EXPECT_EQ(navy->label, QStringLiteral("navy"));
    EXPECT_EQ(navy->hex, QStringLiteral("#000080"));
    EXPECT_EQ(navy->z, Metric::transform(*Metric::oklab(QStringLiteral("#000080"))));
    EXPECT_FALSE(navy->family);

    const auto hex = Intent::target(QStringLiteral("#abc"), QStringLiteral("muted"));
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->label, QStringLiteral("#abc"));
    // The label keeps the text as typed, while hex is upper-cased but stays in its three-digit
    // form.
    EXPECT_EQ(hex->hex, QStringLiteral("#ABC"));
    EXPECT_EQ(hex->modifier, QStringLiteral("muted"));

    const auto grey = Intent::target(QStringLiteral("Grey"), std::nullopt);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->family, Metric::Gray);
    EXPECT_EQ(grey->label, QStringLiteral("grey"));
    EXPECT_FALSE(Intent::target(QStringLiteral("chair"), std::nullopt));
}

TEST(ReferenceColorIntent, ExplicitColourAndInferenceOff)
{
    // An explicit colour replaces inference from the words, so "red" stays a search term and teal
    // is the single target.
    const Intent teal(words("red chair"), QStringLiteral("teal"), true);
    ASSERT_EQ(teal.targets.size(), 1u);
    EXPECT_EQ(teal.targets[0].hex, QStringLiteral("#008080"));
    EXPECT_TRUE(teal.explicitColor);
    EXPECT_EQ(teal.residualTerms, words("red chair"));

    // An explicit colour that cannot be read still counts as explicit. The result has no targets
    // instead of falling back to the red in the query.
    const Intent unreadable(words("red"), QStringLiteral("plaid"), true);
    EXPECT_TRUE(unreadable.targets.empty());
    EXPECT_TRUE(unreadable.explicitColor);

    // A null string counts as no explicit colour, so inference runs and finds red.
    const Intent emptyExplicit(words("red"), QString(), true);
    EXPECT_EQ(emptyExplicit.targets.size(), 1u);

    const Intent off(words("red chair"), std::nullopt, false);
    EXPECT_TRUE(off.targets.empty());
    EXPECT_EQ(off.residualTerms, words("red chair"));
    // Without targets the score is zero even for a pure red descriptor, which would match if "red"
    // had been inferred.
    EXPECT_EQ(off.score(*ReferenceColorDescriptor::build({{QStringLiteral("#FF0000"), 1, 0}}, QString()), false, false, 18), 0.0);
}

// Fills a descriptor by hand with 11 family slots and 64 histogram bins, all zero except the given
// masses. The masses need not sum to one, and a family listed twice keeps its last value. The
// signature stays empty, so exact colours have nothing to match there.
ReferenceColorDescriptor withFamilies(std::vector<std::pair<int, double>> masses)
{
    ReferenceColorDescriptor d;
    d.families.assign(11, 0.0);
    d.histogram.assign(64, 0.0);
    for (const auto& [family, mass] : masses)
        d.families[static_cast<size_t>(family)] = mass;
    return d;
}

TEST(ReferenceColorIntent, FamilyScores)
{
    const Intent red(words("red"), std::nullopt, true);
    const auto d = withFamilies({{Metric::Red, 0.1}});
    // The square root lifts small areas: mass 0.1 gives 0.85 * 0.316 + 0.15 * 0.1, about 0.284.
    EXPECT_NEAR(red.score(d, false, false, 18), 0.85 * std::sqrt(0.1) + 0.15 * 0.1, 1e-12);
    EXPECT_NEAR(red.score(d, false, false, 18), 0.284, 1e-3);
    // The same mass of 0.1 that scored above is cut to zero once the second argument is true.
    EXPECT_EQ(red.score(d, true, false, 18), 0.0);

    // A concentrated colour scores a little higher.
    auto regional = d;
    regional.regions.assign(9, ReferenceColorDescriptor::RegionRow{});
    regional.regions[3][Metric::Red] = 0.9;
    // The regional peak of 0.9 changes the second term from 0.015 to 0.15 * sqrt(0.09) = 0.045,
    // which lifts the total to about 0.314.
    EXPECT_NEAR(red.score(regional, false, false, 18), 0.85 * std::sqrt(0.1) + 0.15 * std::sqrt(0.1 * 0.9), 1e-12);

    const Intent both(words("red and blue"), std::nullopt, true);
    const Intent either(words("red or blue"), std::nullopt, true);
    // With "and", a missing blue brings the whole score to zero; with "or", it leaves the red
    // score untouched.
    EXPECT_EQ(both.score(d, false, false, 18), 0.0);
    EXPECT_NEAR(either.score(d, false, false, 18), red.score(d, false, false, 18), 1e-15);
}

TEST(ReferenceColorIntent, ExactColourScores)
{
    const Intent intent(words("#FF0000"), std::nullopt, true);
    auto d = withFamilies({});
    d.exactColors = QList<MetadataColor>{{QStringLiteral("#ff0000"), 0.25, {}}, {QStringLiteral("#00FF00"), 0.5, {}}};
    // Coverage 0.25 gives sqrt(0.25) = 0.5. The match ignores letter case, and the larger green
    // entry contributes nothing.
    EXPECT_NEAR(intent.score(d, false, true, 18), 0.5, 1e-12);
    EXPECT_NEAR(intent.score(d, true, true, 18), 0.5, 1e-12);
    (*d.exactColors)[0].coverage = 0.1;
    // With the second argument true, coverage 0.1 falls short although 0.25 passed just above.
    EXPECT_EQ(intent.score(d, true, true, 18), 0.0);
    // Without exact colours the signature decides (here: none).
    d.exactColors.reset();
    EXPECT_EQ(intent.score(d, false, true, 18), 0.0);
}

TEST(ReferenceColorIntent, SignatureScores)
{
    // Weights 1 and 3 are normalised to 0.25 and 0.75. The navy point ends up at index 1 of the
    // signature, behind the heavier near-white, and the checks below rely on that.
    const auto d = *ReferenceColorDescriptor::build(
        {{QStringLiteral("#000080"), 1.0, 0}, {QStringLiteral("#F0F0F0"), 3.0, 0}}, QString());
    const Intent navy(words("navy"), std::nullopt, true);
    // The navy point sits exactly on the target: its weight 0.25 counts whole.
    EXPECT_NEAR(navy.score(d, false, false, 0.18), 0.5, 1e-12);
    EXPECT_NEAR(navy.score(d, false, true, 0.18), 0.5, 1e-12);
    EXPECT_EQ(navy.score(d, true, true, 0.18), 0.5);

    // A nearby colour within tolerance scores by the Gaussian of its distance.
    const Intent near(words("#000090"), std::nullopt, true);
    const auto zTarget = *near.targets[0].z;
    const double dist = std::sqrt(Metric::squared(zTarget, d.signature[1].z));
    ASSERT_EQ(d.signature[1].hex, QStringLiteral("#000080"));
    // Sigma is half of the 0.18 tolerance passed to score(), so the two must change together.
    const double sigma = 0.09;
    EXPECT_NEAR(near.score(d, false, false, 0.18), std::sqrt(0.25 * std::exp(-0.5 * (dist / sigma) * (dist / sigma))), 1e-12);
    // With the third argument true a near miss earns nothing, whereas navy itself kept its 0.5.
    EXPECT_EQ(near.score(d, false, true, 0.18), 0.0);
    // A tolerance of half the distance puts the navy point out of reach, so the Gaussian tail is
    // cut off there and not merely small.
    EXPECT_EQ(near.score(d, false, false, dist / 2), 0.0);

    // Modifiers weigh points by lightness: the near-white is pale, not deep.
    const Intent pale(words("pale white"), std::nullopt, true);
    const Intent deep(words("deep white"), std::nullopt, true);
    const Intent plain(words("white"), std::nullopt, true);
    // The near-white holds 0.75 of the weight, whose square root is about 0.87. The bound of 0.7
    // leaves room for its not being pure white.
    EXPECT_GT(pale.score(d, false, false, 0.18), 0.7);
    EXPECT_EQ(deep.score(d, false, false, 0.18), 0.0);
    EXPECT_GT(plain.score(d, false, false, 0.18), 0.7);

    auto empty = d;
    // Only the signature is cleared. The families remain, which shows that an exact target does
    // not fall back to them.
    empty.signature.clear();
    EXPECT_EQ(navy.score(empty, false, false, 0.18), 0.0);
}

} // namespace
} // namespace quorvel
