/*
 * Turns query words into colour targets and rates colour descriptors against them. The constructor
 * splits the words into targets and residual text, using target() to resolve each word as a
 * family, then a named colour, then a hexadecimal colour. score() gets a value for each target
 * from targetScore() and joins them by maximum or minimum, depending on any. targetScore() reads
 * family masses for a bare family, the exact colour list for an exact hex request where there is
 * one, and the weighted signature otherwise.
 */
#include "colour/reference_color_intent.h"

#include "colour/reference_color_metric.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

using Metric = ReferenceColorMetric;

// Keys must be lower case, because target() lowers the word before it looks here. Only values that
// start with "#" can become a target there.
const QHash<QString, QString>& aliases()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("crimson"), QStringLiteral("#DC143C")},
        {QStringLiteral("burgundy"), QStringLiteral("#800020")},
        {QStringLiteral("maroon"), QStringLiteral("#800000")},
        {QStringLiteral("scarlet"), QStringLiteral("#FF2400")},
        {QStringLiteral("terracotta"), QStringLiteral("#C66B4E")},
        {QStringLiteral("teal"), QStringLiteral("#008080")},
        {QStringLiteral("navy"), QStringLiteral("#000080")},
        {QStringLiteral("olive"), QStringLiteral("#808000")},
        {QStringLiteral("cream"), QStringLiteral("#FFFDD0")},
        {QStringLiteral("beige"), QStringLiteral("#F5F5DC")},
        {QStringLiteral("coral"), QStringLiteral("#FF7F50")},
        {QStringLiteral("salmon"), QStringLiteral("#FA8072")},
        {QStringLiteral("lavender"), QStringLiteral("#B57EDC")},
        {QStringLiteral("ivory"), QStringLiteral("#FFFFF0")},
        {QStringLiteral("grey"), QStringLiteral("gray")},
    };
    return table;
}

bool isModifier(const QString& lowered)
{
    static const QStringList modifiers = {
        QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("muted"),
        QStringLiteral("bright"), QStringLiteral("pale"), QStringLiteral("deep"),
    };
    return modifiers.contains(lowered);
}

bool isConjunction(const QString& lowered)
{
    return lowered == QLatin1String("and") || lowered == QLatin1String("or") || lowered == QLatin1String("with");
}

// Two-word phrases that start with a colour word but name something else.
const QStringList& stopPhrases()
{
    static const QStringList phrases = {
        QStringLiteral("red bull"), QStringLiteral("red cross"), QStringLiteral("red dead"),
        QStringLiteral("black friday"), QStringLiteral("orange county"), QStringLiteral("black mirror"),
        QStringLiteral("white house"), QStringLiteral("blue origin"),
    };
    return phrases;
}

// Soft weight from 0 to 1 for how well a colour fits a modifier, taken from plain Oklab lightness
// and chroma rather than the transformed coordinates. Dark is full up to lightness 0.45 and gone
// at 0.7; light starts at 0.5 and is full at 0.8. Muted is full up to chroma 0.08 and gone at
// 0.18; bright starts at 0.06 and is full at 0.2. Lightness 0.6 is thus 0.4 dark and 0.33 light.
double modifierFactor(const QString& modifier, double lightness, double chroma)
{
    if (modifier == QLatin1String("dark") || modifier == QLatin1String("deep"))
        return unitClamped((0.7 - lightness) * 4.0);
    if (modifier == QLatin1String("light") || modifier == QLatin1String("pale"))
        return unitClamped((lightness - 0.5) / 0.3);
    if (modifier == QLatin1String("muted"))
        return unitClamped((0.18 - chroma) / 0.1);
    if (modifier == QLatin1String("bright"))
        return unitClamped((chroma - 0.06) / 0.14);
    return 1.0;
}

} // namespace

std::optional<ReferenceColorIntent::Target> ReferenceColorIntent::target(const QString& word,
    const std::optional<QString>& modifier)
{
    const QString lowered = word.toLower();
    // Only the lookup uses the "gray" spelling; the target's label keeps "grey" as the user wrote
    // it.
    const QString familyWord = lowered == QLatin1String("grey") ? QStringLiteral("gray") : lowered;
    const qsizetype family = Metric::names().indexOf(familyWord);
    if (family >= 0)
        return Target{lowered, static_cast<int>(family), std::nullopt, modifier, std::nullopt};

    const auto alias = aliases().constFind(lowered);
    if (alias != aliases().constEnd() && alias->startsWith(QLatin1Char('#'))) {
        const auto lab = Metric::oklab(*alias);
        if (lab)
            return Target{lowered, std::nullopt, *alias, modifier, Metric::transform(*lab)};
    }

    // The "#" is required here although oklab() reads digits without it; otherwise ordinary words
    // such as "facade" would turn into colours.
    if (lowered.startsWith(QLatin1Char('#'))) {
        if (const auto lab = Metric::oklab(lowered))
            return Target{word, std::nullopt, lowered.toUpper(), modifier, Metric::transform(*lab)};
    }
    return std::nullopt;
}

ReferenceColorIntent::ReferenceColorIntent(const QStringList& terms, const std::optional<QString>& explicitText,
    bool infer)
{
    // An explicit colour wins over anything in the terms, which all go to the text search.
    // explicitColor is set even when the text names no known colour; targets is then empty and
    // score() returns 0 for every descriptor.
    if (explicitText && !explicitText->isEmpty()) {
        if (auto made = target(*explicitText, std::nullopt))
            targets.push_back(*made);
        explicitColor = true;
        residualTerms = terms;
        return;
    }
    if (!infer) {
        residualTerms = terms;
        return;
    }
    const QString joined = terms.join(QLatin1Char(' ')).toLower();
    // One stop phrase anywhere in the joined query turns off colour reading for the whole query,
    // so "red bull blue" yields no target at all.
    for (const QString& phrase : stopPhrases()) {
        if (joined.contains(phrase)) {
            residualTerms = terms;
            return;
        }
    }

    for (qsizetype i = 0; i < terms.size(); ++i) {
        std::optional<QString> modifier;
        QString colorWord = terms[i];
        const QString lowered = terms[i].toLower();
        // A modifier counts only directly before a word that resolves to a colour, and then both
        // words are consumed. In "dark forest" the test fails, and "dark" drops through to the
        // residual terms like any other word.
        if (isModifier(lowered) && i + 1 < terms.size() && target(terms[i + 1], std::nullopt)) {
            modifier = lowered;
            colorWord = terms[i + 1];
            ++i;
        }
        if (auto made = target(colorWord, modifier))
            targets.push_back(*made);
        else
            residualTerms.append(colorWord);
    }

    // With fewer than two targets a conjunction joins no colours, so it stays in the text search.
    // The "or" test must run before the removal below, which deletes the word it looks for. "dark
    // red or blue" gives two targets, any set to true and no residual terms.
    if (targets.size() >= 2) {
        any = std::any_of(residualTerms.begin(), residualTerms.end(),
            [](const QString& term) { return term.toLower() == QLatin1String("or"); });
        residualTerms.removeIf([](const QString& term) { return isConjunction(term.toLower()); });
    }
}

double ReferenceColorIntent::score(const ReferenceColorDescriptor& descriptor, bool dominant, bool exact,
    double tolerance) const
{
    if (targets.empty())
        return 0.0;
    // The least share of the picture a target must reach: 20 % when the colour has to dominate,
    // otherwise 0.5 %.
    const double threshold = dominant ? 0.2 : 0.005;
    double result = 0.0;
    bool first = true;
    for (const Target& one : targets) {
        const double value = targetScore(one, descriptor, exact, tolerance, threshold);
        // The first value seeds the result; starting the minimum from 0 would make every all-of
        // query score 0.
        if (first)
            result = value;
        else
            result = any ? std::max(result, value) : std::min(result, value);
        first = false;
    }
    return result;
}

double ReferenceColorIntent::targetScore(const Target& target, const ReferenceColorDescriptor& descriptor,
    bool exact, double tolerance, double threshold) const
{
    // A bare family needs no colour parsing, as its masses are already in the descriptor. The
    // overall mass h decides the match, and the strongest region only adjusts the score: h = 0.25
    // with a best region of 0.64 gives 0.85 * 0.5 + 0.15 * 0.4 = 0.485. Without regions, regional
    // equals h and the score is sqrt(h).
    if (target.family && !target.modifier) {
        const size_t family = static_cast<size_t>(*target.family);
        const double h = family < descriptor.families.size() ? descriptor.families[family] : 0.0;
        double regional = h;
        if (!descriptor.regions.empty()) {
            regional = 0.0;
            bool seen = false;
            for (const auto& row : descriptor.regions) {
                const double value = family < row.size() ? row[family] : 0.0;
                if (!seen || value > regional)
                    regional = value;
                seen = true;
            }
        }
        return h >= threshold ? 0.85 * std::sqrt(h) + 0.15 * std::sqrt(h * regional) : 0.0;
    }

    // Adds up the coverage of the listed colours that coincide with the target; the squared limit
    // 1e-12 is a distance of 1e-6, room for rounding only. A descriptor without an exact list goes
    // on to the signature below.
    if (exact && target.hex && descriptor.exactColors) {
        if (const auto targetLab = Metric::oklab(*target.hex)) {
            const auto targetZ = Metric::transform(*targetLab);
            double share = 0.0;
            for (const MetadataColor& color : *descriptor.exactColors) {
                const auto lab = Metric::oklab(color.hex);
                if (lab && Metric::squared(Metric::transform(*lab), targetZ) <= 1e-12)
                    share += color.coverage;
            }
            return share >= threshold ? std::sqrt(share) : 0.0;
        }
    }

    if (descriptor.signature.empty())
        return 0.0;
    // Parsing a point's hex is needed only for family membership and modifiers; a plain hex target
    // compares the stored z and skips that work for each point.
    const bool needsOklab = target.family.has_value() || target.modifier.has_value();
    double share = 0.0;
    for (const auto& point : descriptor.signature) {
        double m = 1.0;
        std::array<double, 3> lab{0.0, 0.0, 0.0};
        std::optional<std::array<double, 3>> parsed;
        if (needsOklab) {
            parsed = Metric::oklab(point.hex.view());
            if (parsed)
                lab = *parsed;
        }
        if (target.family && parsed)
            m = Metric::membership(lab)[static_cast<size_t>(*target.family)];
        // In a tolerant search the weight falls off as a Gaussian and is cut to 0 beyond the
        // tolerance. With tolerance 0.1, sigma is 0.05: a distance of 0.05 weighs 0.61 and one of
        // 0.1 still 0.14. The floor of 0.01 on sigma prevents a division by zero when the
        // tolerance is 0.
        if (target.z) {
            const double d = std::sqrt(Metric::squared(*target.z, point.z));
            if (exact) {
                m *= d < 1e-6 ? 1.0 : 0.0;
            } else if (d <= tolerance) {
                const double sigma = std::max(tolerance * 0.5, 0.01);
                const double ratio = d / sigma;
                m *= std::exp(-0.5 * (ratio * ratio));
            } else {
                m *= 0.0;
            }
        }
        if (target.modifier)
            m *= modifierFactor(*target.modifier, lab[0], std::hypot(lab[1], lab[2]));
        share += point.weight * m;
    }
    // The square root lifts small shares, so a colour covering 4 % scores 0.2, while the threshold
    // still applies to the share itself.
    return share >= threshold ? std::sqrt(share) : 0.0;
}

// Joins the targets the way they are scored, such as "dark red or blue" when any is set and "dark
// red + blue" when all are wanted.
QString ReferenceColorIntent::label() const
{
    QStringList pieces;
    for (const Target& one : targets)
        pieces.append(one.modifier ? *one.modifier + QLatin1Char(' ') + one.label : one.label);
    return pieces.join(any ? QStringLiteral(" or ") : QStringLiteral(" + "));
}

} // namespace quorvel
