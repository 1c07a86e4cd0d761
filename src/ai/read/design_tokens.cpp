/*
 * Derives a colour palette and a font list from references and writes them as JSON and CSS
 * variables. One weighing step adds up each colour's coverage over all references; palette() and
 * summary() both read its sorted result, so they agree on order and shares.
 */
#include "ai/read/design_tokens.h"

#include "ai/read/read_text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

struct DesignTokensWeights {
    QList<std::pair<QString, double>> ordered; // key, weight in palette order
    double total = 0;
    QHash<QString, QHash<QString, double>> carriers; // key -> reference id -> summed coverage
};

// Adds up coverage by colour. Hex codes are upper-cased first, so "#ff8800" and "#FF8800" count as
// one.
DesignTokensWeights designTokensWeigh(const QList<ReferenceRecord>& references)
{
    DesignTokensWeights result;
    QHash<QString, double> weights;
    for (const ReferenceRecord& reference : references) {
        const QString id = reference.id();
        for (const MetadataColor& colour : reference.colors) {
            const QString key = colour.hex.toUpper();
            // Each occurrence weighs at least 0.01, so a colour with zero or unknown coverage
            // still counts and the total is above zero once there is any colour. NaN is caught
            // first because it would spoil the sums and the sorting.
            const double weight = std::isnan(colour.coverage) ? 0.01 : std::max(colour.coverage, 0.01);
            weights[key] += weight;
            result.total += weight;
            // Carriers add the coverage without the minimum, since it only ranks references within
            // one colour. An unknown coverage adds 0, yet the reference is still listed.
            result.carriers[key][id] += std::isnan(colour.coverage) ? 0.0 : colour.coverage;
        }
    }
    for (auto it = weights.cbegin(); it != weights.cend(); ++it)
        result.ordered.append({it.key(), it.value()});
    // A QHash has no dependable order, so equal weights are settled by the hex code to keep the
    // output the same from run to run.
    std::sort(result.ordered.begin(), result.ordered.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    return result;
}

// Needs a total above zero, which both callers check. Rounding to two decimals means shares may
// not add up to 1: three equal colours get 0.33 each.
double designTokensShare(double weight, double total)
{
    return std::round(weight / total * 100.0) / 100.0;
}

} // namespace

// Returns at most limit colours, heaviest first. A limit of zero or less gives an empty list, as
// do references without colours.
QList<DesignTokens::Swatch> DesignTokens::palette(const QList<ReferenceRecord>& references, int limit)
{
    const DesignTokensWeights weights = designTokensWeigh(references);
    QList<Swatch> swatches;
    if (!(weights.total > 0))
        return swatches;
    for (const auto& [key, weight] : weights.ordered) {
        if (swatches.size() >= limit)
            break;
        swatches.append(Swatch{key, designTokensShare(weight, weights.total)});
    }
    return swatches;
}

// Quotes text as a CSS string. A raw line break would end the string early, so control characters
// and line separators become hexadecimal escapes: a line feed turns into "\A ".
QString DesignTokens::cssString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const char32_t c : text.toUcs4()) {
        if (c == U'"' || c == U'\\') {
            out += u'\\';
            out += QChar(char16_t(c));
        } else if (c == 0) {
            // CSS does not allow a null character, so the replacement character's code stands in
            // for it.
            out += QStringLiteral("\\FFFD ");
        } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029 || c == 0x85) {
            // A hexadecimal escape ends at the space, which CSS swallows.
            out += u'\\' + QString::number(uint(c), 16).toUpper() + u' ';
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    out += u'"';
    return out;
}

JsonObject DesignTokens::summary(const QList<ReferenceRecord>& references)
{
    const DesignTokensWeights weights = designTokensWeigh(references);
    JsonArray palette;
    QString css = QStringLiteral(":root {\n");
    int colourNumber = 0;
    if (weights.total > 0) {
        for (const auto& [key, weight] : weights.ordered) {
            // The palette and the CSS variables are filled in the same loop, so this limit of
            // eight holds for both.
            if (palette.size() >= 8)
                break;
            QList<std::pair<QString, double>> carriers;
            const QHash<QString, double> byReference = weights.carriers.value(key);
            for (auto it = byReference.cbegin(); it != byReference.cend(); ++it)
                carriers.append({it.key(), it.value()});
            std::sort(carriers.begin(), carriers.end(), [](const auto& a, const auto& b) {
                if (a.second != b.second)
                    return a.second > b.second;
                return a.first < b.first;
            });
            JsonArray ids;
            // Names up to three references, those with the most of this colour first.
            for (qsizetype i = 0; i < std::min<qsizetype>(3, carriers.size()); ++i)
                ids.push_back(carriers[i].first);
            const double share = designTokensShare(weight, weights.total);
            palette.push_back(JsonObject{{QStringLiteral("hex"), key}, {QStringLiteral("share"), share},
                                         {QStringLiteral("reference_ids"), ids}});
            // Rounded, not truncated: 0.29 * 100 falls just below 29 in floating point and would
            // print as 28.
            const long percent = std::lround(share * 100.0);
            css += QStringLiteral("  --quorvel-color-%1: %2; /* sampled, %3% */\n").arg(++colourNumber).arg(key).arg(percent);
        }
    }
    JsonArray fonts;
    QSet<QString> families;
    int fontNumber = 0;
    for (const ReferenceRecord& reference : references) {
        // The first reference that uses a family is the one credited with it. Names are compared
        // exactly, including case.
        if (!reference.font || families.contains(reference.font->family))
            continue;
        families.insert(reference.font->family);
        fonts.push_back(JsonObject{{QStringLiteral("family"), reference.font->family},
                                   {QStringLiteral("reference_id"), reference.id()}});
        // The family name may hold quotes or backslashes, so it goes through cssString(). It is
        // inserted last, so a "%1" inside it is not taken for a placeholder.
        css += QStringLiteral("  --quorvel-font-%1: %2, sans-serif;\n").arg(++fontNumber).arg(cssString(reference.font->family));
    }
    // Without colours or fonts the result is still a complete, empty :root rule.
    css += u'}';
    return JsonObject{{QStringLiteral("palette"), palette}, {QStringLiteral("fonts"), fonts},
                      {QStringLiteral("css_variables"), css}, {QStringLiteral("note"), kNote}};
}

} // namespace quorvel
