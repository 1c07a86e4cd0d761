#pragma once

#include "colour/quantize/point_provider.h"
#include "colour/quantize/quantizer.h"

#include <cstdint>
#include <vector>

namespace quorvel {

// A cluster-to-cluster distance with the cluster's index; ordered by
// distance, then index.
class DistanceAndIndex {
public:
    DistanceAndIndex(double distance, int index)
        : distance(distance)
        , index(index)
    {
    }

    int compareTo(const DistanceAndIndex& other) const
    {
        if (*this < other)
            return -1;
        if (other < *this)
            return 1;
        return 0;
    }

    friend bool operator<(const DistanceAndIndex& a, const DistanceAndIndex& b)
    {
        return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
    }
    friend bool operator==(const DistanceAndIndex& a, const DistanceAndIndex& b) = default;

    double distance;
    int index;
};

// The seeded generator behind the extra k-means clusters: a 64-bit linear
// congruential step, with draws below a bound by multiply-and-reject.
class RandomNumberWithSeed {
public:
    explicit RandomNumberWithSeed(uint64_t seed)
        : state_(seed)
    {
    }

    uint64_t next();
    // A value in 0 ..< bound (bound > 0).
    uint64_t nextBelow(uint64_t bound);

private:
    uint64_t state_;
};

// Weighted k-means over the distinct input colours (each weighted by its
// count), skipping clusters the triangle inequality rules out.
class QuantizerWsmeans {
public:
    QuantizerWsmeans() = delete;

    static constexpr uint64_t kSeed = 272008;

    static QuantizerResult quantize(const std::vector<Argb>& inputPixels, int maxColors,
        const std::vector<Argb>& startingClusters, const PointProvider& pointProvider, int maxIterations,
        bool returnInputPixelToClusterPixel);

    // The indices of `count` distinct points among `pointCount`, in drawing
    // order, as the extra clusters are chosen.
    static std::vector<int> drawExtraClusterIndices(int count, int pointCount);
};

} // namespace quorvel
