#pragma once

#include "ai/bridge/json_value.h"
#include "search/types/reference_record.h"

#include <QList>
#include <QString>

#include <utility>

namespace quorvel {

// Colour and font tokens of what the designer saved: sampled colours merged
// by value and weighted by coverage, and the families of font references.
class DesignTokens {
public:
    DesignTokens() = delete;

    struct Swatch {
        QString hex;
        double share = 0;
        friend bool operator==(const Swatch&, const Swatch&) = default;
    };

    static QList<Swatch> palette(const QList<ReferenceRecord>& references, int limit);
    // {"palette", "fonts", "css_variables", "note"}.
    static JsonObject summary(const QList<ReferenceRecord>& references);

    // A family name as a CSS string literal, quotes included: backslashes,
    // quotes and control characters (line breaks among them) escaped, so
    // that a name read from a font file or a web page cannot end the string.
    static QString cssString(const QString& text);

    static inline const QString kNote = QStringLiteral(
        "Colors are sampled from saved previews; fonts come from saved font references. Neither is a recommendation.");
};

} // namespace quorvel
