#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

// The meaning vector of a text, made without a learned model: the folded
// words' character n-grams (and each word whole), hashed with a sign into a
// fixed number of dimensions, every word weighing alike, plus one constant
// dimension shared by every text. The constant sets where unrelated texts
// land on the cosine scale, so the search's fixed similarity thresholds
// separate texts that share words or word stems from those that do not.
// Unit length; none for a text without a word.
class TextVector {
public:
    static constexpr int kDimensions = 256;
    // Only the first this many user-perceived characters are read.
    static constexpr int kCharacterLimit = 2048;
    // The constant dimension's share of the squared length.
    static constexpr double kSharedWeight = 0.34;

    static std::optional<std::vector<float>> of(const QString& text);
    // The folded words a vector is made from, in order.
    static QStringList words(const QString& text);
};

} // namespace quorvel
