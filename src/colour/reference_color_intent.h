#pragma once

#include "colour/reference_color_descriptor.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace quorvel {

// What a search query says about colour: the colours it names (family
// words, named colours, hexadecimal colours, each with an optional
// modifier), whether any or all are wanted, and the words left for the text
// search. It scores colour descriptors against those colours.
struct ReferenceColorIntent {
    struct Target {
        QString label;
        std::optional<int> family;
        std::optional<QString> hex;
        std::optional<QString> modifier;
        std::optional<std::array<double, 3>> z;

        friend bool operator==(const Target&, const Target&) = default;
    };

    std::vector<Target> targets;
    bool any = false;
    bool explicitColor = false;
    QStringList residualTerms;

    ReferenceColorIntent() = default;
    ReferenceColorIntent(const QStringList& terms, const std::optional<QString>& explicitColor, bool infer);

    friend bool operator==(const ReferenceColorIntent&, const ReferenceColorIntent&) = default;

    static std::optional<Target> target(const QString& word, const std::optional<QString>& modifier);

    // 0 for no match; the tolerance is a distance in perceptual coordinates.
    double score(const ReferenceColorDescriptor& descriptor, bool dominant, bool exact, double tolerance) const;

    QString label() const;

private:
    double targetScore(const Target& target, const ReferenceColorDescriptor& descriptor, bool exact,
        double tolerance, double threshold) const;
};

} // namespace quorvel
