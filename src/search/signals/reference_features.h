#pragma once

#include "search/types/reference_record.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// The visual and semantic features of one reference, stored under its
// feature identity.
struct ReferenceFeatures {
    std::optional<std::vector<float>> vector; // sentence embedding
    QStringList labels;                       // image classification labels
    std::optional<QByteArray> printData;      // archived image feature print

    QJsonObject toJson() const; // "vector" and "printData" (Base64) left out when absent
    static ReferenceFeatures fromJson(const QJsonObject& object); // throws JsonDecodingError
};

// Computes features for the index. The index owns one; until a platform
// analyser exists the default one reports no semantic or visual features,
// and every path that needs them takes its "not available" branch.
class ReferenceIntelligence {
public:
    virtual ~ReferenceIntelligence() = default;

    virtual ReferenceFeatures analyze(const ReferenceRecord& record);
    virtual std::optional<std::vector<float>> vector(const QString& text);

    // "native-v1:" + SHA-256 of asset identity, preview file name, title and
    // the first 2,048 characters of the evidence texts, joined with "|".
    static QString identity(const ReferenceRecord& record);
    static std::optional<double> cosine(const std::optional<std::vector<float>>& a,
                                        const std::optional<std::vector<float>>& b);
    // Similarity of two archived feature prints; none while no analyser
    // produces prints.
    virtual std::optional<double> appearance(const QByteArray& a, const QByteArray& b);
};

} // namespace quorvel
