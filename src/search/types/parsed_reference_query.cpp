/*
 * Splits a typed search text into structured filters and scores colours for the search. The
 * constructor cuts the text into tokens, routes them to terms, exclusions, phrases or field
 * filters, and then lets the colour intent take over the collected terms. fts() reads the terms
 * that remain, so it depends on that last step. The colour functions hold no state: lab() turns a
 * name or hex text into L*a*b*, and palette() compares two lists of such colours.
 */
#include "search/types/parsed_reference_query.h"

#include "search/types/search_text.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// Drops every quote, inner ones too; the by-value parameter leaves the caller's token untouched.
QString withoutQuotes(QString text)
{
    return text.remove(QLatin1Char('"'));
}

} // namespace

// Repeated single-value filters overwrite each other, so "title:a title:b" keeps b, while kinds
// and annotation terms accumulate.
ParsedReferenceQuery::ParsedReferenceQuery(const QString& text, bool inferColors)
{
    // The first alternative keeps a quoted run with its prefix, so title:"red chair" is one token.
    // An unclosed quote falls to the second and splits at spaces.
    static const QRegularExpression tokenPattern(QStringLiteral("(?:[^\\s\\\"]*\\\"[^\\\"]*\\\"|\\S+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    int count = 0;
    auto it = tokenPattern.globalMatch(text);
    while (it.hasNext() && count < kMaxTokens) {
        const QString token = it.next().captured();
        ++count;
        // Tested before the colon, so "-kind:image" excludes the text "kind:image" and sets no
        // filter.
        if (token.startsWith(QLatin1Char('-'))) {
            const QString rest = withoutQuotes(token.mid(1));
            if (!rest.isEmpty())
                excluded.append(rest);
            continue;
        }
        // The first colon splits, so a value may hold further colons. An empty value ("kind:") or
        // an unknown key ("foo:bar") ends up as a plain term.
        const qsizetype colon = token.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            const QString value = withoutQuotes(token.mid(colon + 1));
            if (!value.isEmpty()) {
                const QString key = token.left(colon).toLower();
                if (key == QLatin1String("kind") || key == QLatin1String("type"))
                    kinds.insert(value.toLower());
                else if (key == QLatin1String("source") || key == QLatin1String("domain"))
                    domain = value;
                else if (key == QLatin1String("title") || key == QLatin1String("name"))
                    title = value;
                else if (key == QLatin1String("author"))
                    author = value;
                else if (key == QLatin1String("color"))
                    color = value;
                else if (key == QLatin1String("annotation"))
                    annotationTerms.append(value);
                else if (key == QLatin1String("has") && value.toLower() == QLatin1String("annotation"))
                    hasAnnotation = true;
                else
                    terms.append(withoutQuotes(token));
                continue;
            }
        }
        const QString plain = withoutQuotes(token);
        // A phrase is stored twice, here and among the terms, so fts() still searches for it.
        if (token.startsWith(QLatin1Char('"')) && token.endsWith(QLatin1Char('"')))
            phrases.append(plain);
        if (!plain.isEmpty())
            terms.append(plain);
    }
    // Runs after the loop because it needs the complete terms and any explicit colour. One phrase
    // turns inference off for the whole query.
    colorIntent = ReferenceColorIntent(terms, color, inferColors && phrases.isEmpty());
    if (!colorIntent.targets.empty())
        terms = colorIntent.residualTerms;
}

QString ParsedReferenceQuery::fts() const
{
    // Exclusions, phrases and field filters do not enter the expression.
    QStringList pieces;
    pieces.reserve(terms.size());
    for (const QString& term : terms)
        pieces.append(ftsQuoted(term, true));
    return pieces.join(QStringLiteral(" AND "));
}

std::optional<std::array<double, 3>> ReferenceColor::lab(const QString& text)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("red"), QStringLiteral("FF0000")}, {QStringLiteral("blue"), QStringLiteral("0000FF")},
        {QStringLiteral("green"), QStringLiteral("008000")}, {QStringLiteral("white"), QStringLiteral("FFFFFF")},
        {QStringLiteral("black"), QStringLiteral("000000")}, {QStringLiteral("orange"), QStringLiteral("FFA500")},
        {QStringLiteral("pink"), QStringLiteral("FFC0CB")}, {QStringLiteral("purple"), QStringLiteral("800080")},
        {QStringLiteral("yellow"), QStringLiteral("FFFF00")}, {QStringLiteral("gray"), QStringLiteral("808080")},
        {QStringLiteral("grey"), QStringLiteral("808080")}, {QStringLiteral("brown"), QStringLiteral("A52A2A")},
    };
    QString value = text.trimmed();
    value.remove(QLatin1Char('#'));
    // The name lookup must precede the length test: "red" has three characters and would otherwise
    // be doubled to "rreedd", which is no hex number.
    value = names.value(value.toLower(), value);
    // Short form: "f80" becomes "ff8800".
    if (value.size() == 3) {
        QString doubled;
        for (const QChar c : value)
            doubled += QString(2, c);
        value = doubled;
    }
    if (value.size() != 6)
        return std::nullopt;
    bool ok = false;
    const uint rgb = value.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Undoes the sRGB transfer curve, since the matrix below needs linear light.
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double r = linear(((rgb >> 16) & 0xFF) / 255.0);
    const double g = linear(((rgb >> 8) & 0xFF) / 255.0);
    const double b = linear((rgb & 0xFF) / 255.0);
    // Dividing by the D65 white point makes white come out as x = y = z = 1, hence L 100 and a and
    // b about 0.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
    // The straight piece replaces the cube root near black; its offset is 16/116, so black gives L
    // = 0.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862; };
    return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double ReferenceColor::palette(const QList<MetadataColor>& first, const QList<MetadataColor>& second)
{
    if (first.empty() || second.empty())
        return 0;
    // Each colour of p takes its nearest colour in q, weighted by coverage; a distance of 18
    // scores about 0.37.
    auto directed = [](const QList<MetadataColor>& p, const QList<MetadataColor>& q) {
        double weighted = 0;
        double coverage = 0;
        for (const MetadataColor& a : p) {
            double best = std::numeric_limits<double>::infinity();
            for (const MetadataColor& b : q) {
                const size_t n = std::min(a.lab.size(), b.lab.size());
                double sum = 0;
                for (size_t i = 0; i < n; ++i)
                    sum += (a.lab[i] - b.lab[i]) * (a.lab[i] - b.lab[i]);
                best = std::min(best, std::sqrt(sum));
            }
            const double d = std::isinf(best) ? 200 : best;
            weighted += a.coverage * std::exp(-d / 18);
            coverage += a.coverage;
        }
        // The floor avoids dividing by zero when no colour has coverage.
        return weighted / std::max(coverage, 0.001);
    };
    // The weaker direction counts: red alone against half red, half blue scores 1 one way but
    // about 0.5 the other, so 0.5.
    return std::min(directed(first, second), directed(second, first));
}

} // namespace quorvel
