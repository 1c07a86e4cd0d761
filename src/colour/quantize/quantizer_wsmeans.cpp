/*
 * Groups colours by weighted k-means, starting from given cluster colours. The input is first
 * reduced to distinct colours with counts, and missing starting clusters are filled by seeded
 * draws from those colours. The iterations then alternate between moving points to nearer clusters
 * and recomputing the centres, updating the caller's vectors in place. Finally the centres become
 * ARGB colours with their populations and, on request, a map from each input colour to its cluster
 * colour. The fixed seed and first-seen order make equal inputs give equal results.
 */
#include "colour/quantize/quantizer_wsmeans.h"

#include "colour/quantize/point_provider_lab.h"
#include "colour/quantize/vector_state.h"

#include <algorithm>
#include <unordered_set>

namespace quorvel {

uint64_t RandomNumberWithSeed::next()
{
    // Relies on unsigned arithmetic wrapping modulo 2^64.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
}

uint64_t RandomNumberWithSeed::nextBelow(uint64_t bound)
{
    // The high half of the 128-bit product is the draw scaled to the bound: with bound 10, a raw
    // value of 2^63 + 1 gives 5 and a low half of 10.
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    uint64_t low = static_cast<uint64_t>(product);
    if (low < bound) {
        // This is 2^64 mod bound, the number of low halves to reject so that each result is
        // equally likely. For bound 10 it is 6, so low halves 0 to 5 are drawn again. The outer
        // test spares most draws this division.
        const uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

// `count` must not exceed `pointCount`, or the redraw loop would run out of unused indices and
// never end. quantize() keeps to this by capping the cluster count at the number of distinct
// points.
std::vector<int> QuantizerWsmeans::drawExtraClusterIndices(int count, int pointCount)
{
    std::vector<int> indices;
    if (count <= 0 || pointCount <= 0)
        return indices;
    // A new generator for each call, so the same arguments give the same indices.
    RandomNumberWithSeed random(kSeed);
    std::unordered_set<int> drawn;
    indices.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int index = static_cast<int>(random.nextBelow(static_cast<uint64_t>(pointCount)));
        while (drawn.count(index) > 0)
            index = static_cast<int>(random.nextBelow(static_cast<uint64_t>(pointCount)));
        drawn.insert(index);
        indices.push_back(index);
    }
    return indices;
}

namespace {

// Parallel vectors: entry i of each describes the same distinct colour, in order of first
// appearance.
struct DistinctPixels {
    std::vector<Argb> pixels;
    std::vector<Vec3> points;
    std::vector<int64_t> counts;
};

DistinctPixels countDistinct(const std::vector<Argb>& input, const PointProvider& pointProvider)
{
    DistinctPixels distinct;
    ArgbMap<int> indexOf;
    indexOf.reserve(std::min<size_t>(input.size(), size_t{1} << 16));
    for (const Argb pixel : input) {
        // The map holds the colour's position in the vectors. For a new colour that is the size
        // before the pushes, so the lookup must come first.
        const auto [index, inserted] = indexOf.tryEmplace(pixel, static_cast<int>(distinct.pixels.size()));
        if (inserted) {
            distinct.pixels.push_back(pixel);
            distinct.points.push_back(pointProvider.fromInt(pixel));
            distinct.counts.push_back(1);
        } else {
            ++distinct.counts[static_cast<size_t>(*index)];
        }
    }
    return distinct;
}

// The iterations, with the distance inlined for the L*a*b* provider the
// system uses; any other provider goes through its virtual distance.
template <typename Distance>
void iterate(const DistinctPixels& distinct, std::vector<Vec3>& clusters, std::vector<int>& clusterIndices,
    std::vector<int64_t>& populations, int maxIterations, Distance distance)
{
    const int k = static_cast<int>(clusters.size());
    const size_t pointCount = distinct.points.size();
    std::vector<DistanceAndIndex> row;
    std::vector<std::vector<DistanceAndIndex>> sortedDistances(static_cast<size_t>(k));

    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        // Rebuilt each round because the centres have moved. Each row lists all clusters from
        // nearest to farthest, as seen from cluster i.
        for (int i = 0; i < k; ++i) {
            row.clear();
            for (int j = 0; j < k; ++j)
                row.emplace_back(distance(clusters[static_cast<size_t>(i)], clusters[static_cast<size_t>(j)]), j);
            std::sort(row.begin(), row.end());
            sortedDistances[static_cast<size_t>(i)] = row;
        }

        int pointsMoved = 0;
        for (size_t i = 0; i < pointCount; ++i) {
            const Vec3& point = distinct.points[i];
            const int previousCluster = clusterIndices[i];
            const double previousDistance = distance(point, clusters[static_cast<size_t>(previousCluster)]);
            double minimumDistance = previousDistance;
            int newCluster = -1;
            // Distances are squared, so 4 here means twice the plain distance. A point 3 away from
            // its centre (squared 9) cannot be nearer to a centre that lies 6 or more from its own
            // (squared 36), by the triangle inequality.
            const double bound = 4.0 * previousDistance;
            for (const DistanceAndIndex& entry : sortedDistances[static_cast<size_t>(previousCluster)]) {
                // Sorted ascending: once one entry is ruled out, all later ones are.
                if (entry.distance >= bound)
                    break;
                // Its own cluster is at exactly the current distance: never nearer.
                if (entry.index == previousCluster)
                    continue;
                const double candidate = distance(point, clusters[static_cast<size_t>(entry.index)]);
                if (candidate < minimumDistance) {
                    minimumDistance = candidate;
                    newCluster = entry.index;
                }
            }
            // Only a strictly nearer cluster takes the point; on a tie it stays where it is.
            if (newCluster != -1) {
                clusterIndices[i] = newCluster;
                ++pointsMoved;
            }
        }

        // The first round must go on even if nothing moved, since populations and centres have not
        // yet been computed from the assignment. In later rounds they already match the unchanged
        // assignment, so stopping here is consistent.
        if (pointsMoved == 0 && iteration != 0)
            break;

        std::vector<Vec3> sums(static_cast<size_t>(k), Vec3{0.0, 0.0, 0.0});
        std::fill(populations.begin(), populations.end(), 0);
        for (size_t i = 0; i < pointCount; ++i) {
            const size_t cluster = static_cast<size_t>(clusterIndices[i]);
            const Vec3& point = distinct.points[i];
            const int64_t count = distinct.counts[i];
            const double weight = static_cast<double>(count);
            populations[cluster] += count;
            sums[cluster][0] += point[0] * weight;
            sums[cluster][1] += point[1] * weight;
            sums[cluster][2] += point[2] * weight;
        }
        for (size_t i = 0; i < static_cast<size_t>(k); ++i) {
            const int64_t population = populations[i];
            // Avoids dividing by zero. The emptied cluster stays in play at the origin and can win
            // points again in a later round.
            if (population == 0) {
                clusters[i] = {0.0, 0.0, 0.0};
                continue;
            }
            const double p = static_cast<double>(population);
            clusters[i] = {sums[i][0] / p, sums[i][1] / p, sums[i][2] / p};
        }
    }
}

} // namespace

QuantizerResult QuantizerWsmeans::quantize(const std::vector<Argb>& inputPixels, int maxColors,
    const std::vector<Argb>& startingClusters, const PointProvider& pointProvider, int maxIterations,
    bool returnInputPixelToClusterPixel)
{
    if (inputPixels.empty() || maxColors <= 0)
        return {};
    clearUpperVectorState();

    const DistinctPixels distinct = countDistinct(inputPixels, pointProvider);
    const int pointCount = static_cast<int>(distinct.points.size());
    // At least 1 after the checks above, which the modulo below needs, and never more than the
    // distinct colours available.
    const int clusterCount = std::min(maxColors, pointCount);

    std::vector<Vec3> clusters;
    clusters.reserve(static_cast<size_t>(clusterCount));
    for (size_t i = 0; i < startingClusters.size() && clusters.size() < static_cast<size_t>(clusterCount); ++i)
        clusters.push_back(pointProvider.fromInt(startingClusters[i]));
    // With 20 distinct colours, a maximum of 48 and 12 starting clusters, the count is 20 and 8
    // more are drawn.
    const int extraCount = clusterCount - static_cast<int>(clusters.size());
    for (const int index : drawExtraClusterIndices(extraCount, pointCount))
        clusters.push_back(distinct.points[static_cast<size_t>(index)]);

    std::vector<int> clusterIndices(static_cast<size_t>(pointCount));
    // A placeholder assignment dealt out in turn; the first round moves each point to its nearest
    // centre.
    for (int i = 0; i < pointCount; ++i)
        clusterIndices[static_cast<size_t>(i)] = i % clusterCount;
    std::vector<int64_t> populations(static_cast<size_t>(clusterCount), 0);

    // Both branches compute the same distance for L*a*b*; this one merely avoids the virtual call.
    if (dynamic_cast<const PointProviderLab*>(&pointProvider) != nullptr) {
        iterate(distinct, clusters, clusterIndices, populations, maxIterations, &PointProviderLab::squaredDistance);
    } else {
        iterate(distinct, clusters, clusterIndices, populations, maxIterations,
            [&pointProvider](const Vec3& a, const Vec3& b) { return pointProvider.distance(a, b); });
    }

    std::vector<Argb> clusterColors(static_cast<size_t>(clusterCount));
    for (size_t i = 0; i < clusters.size(); ++i)
        clusterColors[i] = pointProvider.toInt(clusters[i]);

    // Different centres can convert to the same ARGB colour, so populations are added: 30 and 12
    // become one entry of 42. Clusters without points are left out.
    ArgbMap<int64_t> colorToCount;
    for (size_t i = 0; i < clusters.size(); ++i) {
        if (populations[i] > 0)
            colorToCount[clusterColors[i]] += populations[i];
    }

    ArgbMap<Argb> inputPixelToClusterPixel;
    if (returnInputPixelToClusterPixel) {
        inputPixelToClusterPixel.reserve(distinct.pixels.size());
        for (size_t i = 0; i < distinct.pixels.size(); ++i)
            inputPixelToClusterPixel.tryEmplace(distinct.pixels[i], clusterColors[static_cast<size_t>(clusterIndices[i])]);
    }
    return QuantizerResult(std::move(colorToCount), std::move(inputPixelToClusterPixel));
}

} // namespace quorvel
