#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// One piece of typography evidence found on a web page: a font family, the
// rule and stylesheet it came from, and where its files live.
struct TypographyObservation {
    static constexpr int kMaxFamilyBytes = 1024;
    static constexpr int kMaxSelectorBytes = 2048;
    static constexpr int kMaxStylesheetBytes = 4096;
    static constexpr int kMaxSources = 16;
    static constexpr int kMaxSourceBytes = 4096;

    QString family;
    QString selector;
    QString stylesheet;
    QStringList sources;
    QString weight;
    QString style;
    QString evidenceLevel;
    QString sourceHash;
    std::optional<bool> unresolvedExpression;

    friend bool operator==(const TypographyObservation&, const TypographyObservation&) = default;

    // True when every member keeps the stored limits.
    bool withinLimits() const;
    // The record's identity: SHA-256 of family, selector, stylesheet and the
    // sources joined without separators (weight, style and the rest left out).
    QString id() const;

    QJsonObject toJson() const;
    // Throws JsonDecodingError on a missing member or a wrong type.
    static TypographyObservation fromJson(const QJsonObject& object);
};

} // namespace quorvel
