#pragma once

#include "colour/output/metadata_color.h"
#include "colour/reference_color_intent.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace quorvel {

// A query text split into free terms, quoted phrases, exclusions, field
// filters ("kind:", "title:", "has:annotation", ...) and a colour intent.
struct ParsedReferenceQuery {
    static constexpr int kMaxTokens = 32;

    QStringList terms;
    QStringList excluded;
    QStringList phrases;
    QSet<QString> kinds;
    std::optional<QString> domain;
    std::optional<QString> title;
    std::optional<QString> author;
    QStringList annotationTerms;
    bool hasAnnotation = false;
    std::optional<QString> color;
    ReferenceColorIntent colorIntent;

    ParsedReferenceQuery() = default;
    ParsedReferenceQuery(const QString& text, bool inferColors);

    // The FTS5 expression of the terms: each a quoted prefix query, joined
    // with " AND "; empty without terms.
    QString fts() const;
};

// Colours by name or hexadecimal value.
class ReferenceColor {
public:
    ReferenceColor() = delete;
    // CIE L*a*b* (D65) of a colour name from the small table or of a 3- or
    // 6-digit hexadecimal colour.
    static std::optional<std::array<double, 3>> lab(const QString& text);
    // 0...1: how closely each palette's colours are found in the other.
    static double palette(const QList<MetadataColor>& first, const QList<MetadataColor>& second);
};

} // namespace quorvel
