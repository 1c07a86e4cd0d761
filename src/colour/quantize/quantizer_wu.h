#pragma once

#include "colour/quantize/quantizer.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace quorvel {

// Xiaolin Wu's greedy orthogonal bipartition of RGB space over a 5-bit
// histogram. It only proposes starting colours for k-means, so every
// resulting colour has population 0. An instance keeps its working arrays
// during a call and rebuilds them on the next one.
class QuantizerWu final : public Quantizer {
public:
    // Histogram positions 0...32 per axis; position 0 is the zero border.
    static constexpr int kIndexBits = 5;
    static constexpr int kSidePositions = 33;
    static constexpr int kTotalSize = kSidePositions * kSidePositions * kSidePositions;

    enum class Direction { Red, Green, Blue };

    // Covers positions r0 < r <= r1, g0 < g <= g1, b0 < b <= b1.
    struct Box {
        int r0 = 0;
        int r1 = 0;
        int g0 = 0;
        int g1 = 0;
        int b0 = 0;
        int b1 = 0;
        int vol = 0;
        QString description() const;
    };

    struct MaximizeResult {
        int cutLocation = -1;
        double maximum = 0.0;
    };

    struct CreateBoxesResult {
        int requestedCount = 0;
        int resultCount = 0;
    };

    // At least one colour; at most 6,876,129 pixels so the squared moment
    // sums stay inside 64 bits.
    QuantizerResult quantize(const std::vector<Argb>& pixels, int maxColors,
        bool returnInputPixelToClusterPixel) override;

    static int getIndex(int r, int g, int b) { return (r << 10) + (r << 6) + r + (g << 5) + g + b; }
    static int64_t volume(const Box& cube, const std::vector<int64_t>& moment);
    static int64_t bottom(const Box& cube, Direction direction, const std::vector<int64_t>& moment);
    static int64_t top(const Box& cube, Direction direction, int position, const std::vector<int64_t>& moment);

private:
    void constructHistogram(const std::vector<Argb>& pixels);
    void computeMoments();
    CreateBoxesResult createBoxes(int maxColors);
    std::vector<Argb> createResult(int colorCount) const;
    double variance(const Box& cube) const;
    bool cut(Box& one, Box& two) const;
    MaximizeResult maximize(const Box& cube, Direction direction, int first, int last, int64_t wholeR,
        int64_t wholeG, int64_t wholeB, int64_t wholeW) const;

    std::vector<int64_t> weights_;
    std::vector<int64_t> momentsR_;
    std::vector<int64_t> momentsG_;
    std::vector<int64_t> momentsB_;
    std::vector<double> moments_;
    std::vector<Box> cubes_;
};

} // namespace quorvel
