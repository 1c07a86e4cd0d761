/*
 * Boils an image down to a few representative colours, an average colour and a descriptor. One
 * pass over the pixels fills a colour table, a region table and an opacity-thinned pixel list. The
 * colour table becomes weighted samples, the thinned list goes through the quantizer, and each
 * sample then joins one of the resulting clusters. A greedy selection picks among the clusters'
 * representatives, and the samples are measured again against the picked colours for coverage.
 * Explicit sorts fix the order at each stage, so ties resolve the same way on each run.
 */
#include "colour/quantize/metadata_palette_sampler.h"

#include "colour/output/metadata_error.h"
#include "colour/quantize/color_utils.h"
#include "colour/quantize/quantizer_celebi.h"
#include "colour/quantize/vector_state.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvel {

namespace {

// Pixels with this opacity or less are not visible enough to count.
constexpr double kVisibleOpacity = 0.02;
// The coarse colour fills bits 0 to 14, five per channel, so the region starts at bit 15. Regions
// 0 to 8 keep the whole key below 2^19, inside the 24-bit key field.
constexpr int kRegionShift = 15;

// One distinct colour with its summed opacity. The L*a*b* value is kept here because the
// clustering, selection and coverage steps all measure distances with it.
struct Sample {
    Argb argb;
    double weight;
    Vec3 lab;
};

// A cluster as seen by the selection. Here `weight` is the total of the whole cluster, while
// `sample.weight` covers just the representative colour; `saliency` is the cluster's weighted mean
// distance from the image's mean colour.
struct Candidate {
    Sample sample;
    double weight;
    double saliency;
};

// A counted pixel: a key of at most 24 bits (its colour, or its region key)
// in the low bits and its alpha byte in the high byte, whose opacity weight
// is alpha / 255. Four bytes a pixel keep the tables small.
using CountedPixel = uint32_t;
constexpr uint32_t kKeyMask = 0xFFFFFFu;

// The key must leave its high byte clear, or it would mix with the alpha. The cast comes before
// the shift because 255 << 24 does not fit a signed int.
CountedPixel counted(uint32_t key, int alpha)
{
    return key | (static_cast<uint32_t>(alpha) << 24);
}

double squaredLab(const Vec3& x, const Vec3& y)
{
    const double dl = x[0] - y[0];
    const double da = x[1] - y[1];
    const double db = x[2] - y[2];
    return dl * dl + da * da + db * db;
}

// "#RRGGBB" with upper-case digits (the "#%06X" form), without the cost of
// formatting tens of thousands of texts through printf.
QString hexText(uint32_t rgb)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QChar text[7];
    text[0] = QLatin1Char('#');
    // Fills from the lowest hex digit at the right end to the highest at index 1, so leading zeros
    // stay: 0x0A0B0C gives "#0A0B0C". Bits above the low 24 are ignored.
    for (int i = 0; i < 6; ++i)
        text[6 - i] = QLatin1Char(digits[(rgb >> (4 * i)) & 0xF]);
    return QString(text, 7);
}

// Converts into premultiplied RGBA bytes in sRGB, top-left pixel first.
QImage premultipliedSrgb(const QImage& image)
{
    QImage converted = image;
    const QColorSpace srgb(QColorSpace::SRgb);
    // An image without a valid colour space skips this step, so its values are taken as sRGB
    // already.
    if (converted.colorSpace().isValid() && converted.colorSpace() != srgb)
        converted.convertToColorSpace(srgb);
    return converted.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// Sorts by key, stable in pixel order within a key, so each key's weights
// are summed in the order the pixels were visited (as a running table
// would). Two 12-bit passes over the 24-bit key.
void sortByKey(std::vector<CountedPixel>& pixels)
{
    constexpr int bits = 12;
    constexpr uint32_t buckets = 1u << bits;
    std::vector<CountedPixel> buffer(pixels.size());
    std::vector<size_t> offsets(buckets + 1);
    // The low digit is sorted first and the high digit second; the alpha in bits 24 to 31 takes no
    // part in the order.
    for (int shift = 0; shift < 24; shift += bits) {
        std::fill(offsets.begin(), offsets.end(), 0);
        // Counts are stored one slot up so that the running sum turns them into start positions.
        // Digits 0, 2, 2 count as 0, 1, 0, 2 and sum to 0, 1, 1, 3: bucket 2 starts at position 1.
        for (const CountedPixel pixel : pixels)
            ++offsets[((pixel >> shift) & (buckets - 1)) + 1];
        for (size_t i = 1; i <= buckets; ++i)
            offsets[i] += offsets[i - 1];
        // Scanning forwards keeps equal digits in their earlier order, which the second pass needs
        // to preserve the first pass's work.
        for (const CountedPixel pixel : pixels)
            buffer[offsets[(pixel >> shift) & (buckets - 1)]++] = pixel;
        pixels.swap(buffer);
    }
}

// Each distinct key in ascending order with its summed opacity weight.
template <typename Visit>
void forEachKeyTotal(std::vector<CountedPixel>& pixels, Visit visit)
{
    sortByKey(pixels);
    for (size_t i = 0; i < pixels.size();) {
        const uint32_t key = pixels[i] & kKeyMask;
        double weight = 0.0;
        // Advances the outer loop's index past the whole run of equal keys. The first test always
        // holds, so each round consumes at least one pixel.
        for (; i < pixels.size() && (pixels[i] & kKeyMask) == key; ++i)
            weight += (pixels[i] >> 24) / 255.0;
        visit(key, weight);
    }
}

// An image with nothing visible is reported as a result with a reason, not as an exception.
MetadataOutput unavailableOutput(const Clock& clock)
{
    MetadataOutput output;
    output.provenance = QStringLiteral("Sampled");
    output.unavailable = QStringLiteral("No visible colors");
    output.extractedAt = clock.now();
    return output;
}

} // namespace

MetadataOutput MetadataPaletteSampler::extract(const QImage& image, const CancellationCheck& isCancelled,
    const Clock& clock)
{
    throwIfCancelled(isCancelled);
    // Checked before the conversion, so that works on at most 256 x 256 = 65536 pixels. A null
    // image has size 0, passes here and is turned down by the next check.
    if (image.width() > kMaxSide || image.height() > kMaxSide)
        throw MetadataError::invalidOutput();
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        throw MetadataError::unsupported();
    const QImage bitmap = premultipliedSrgb(image);
    if (bitmap.isNull())
        throw MetadataError::unsupported();
    clearUpperVectorState();

    const int width = bitmap.width();
    const int height = bitmap.height();
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<CountedPixel> colorTable;
    std::vector<CountedPixel> regionTable;
    colorTable.reserve(pixelCount);
    regionTable.reserve(pixelCount);
    std::vector<Argb> quantizerInput;
    quantizerInput.reserve(pixelCount);
    double totalWeight = 0.0;
    double redSum = 0.0;
    double greenSum = 0.0;
    double blueSum = 0.0;
    // Opacity collected since the last pixel handed to the quantizer; it stays below 1 between
    // pixels.
    double carry = 0.0;

    for (int y = 0; y < height; ++y) {
        const uchar* row = bitmap.constScanLine(y);
        // Splits the height into three bands: with 4 rows, rows 0 to 3 land in bands 0, 0, 1 and
        // 2.
        const int rowBand = std::min(2, (y * 3) / height);
        for (int x = 0; x < width; ++x) {
            const uchar* pixel = row + static_cast<ptrdiff_t>(x) * 4;
            const int alpha = pixel[3];
            const double w = alpha / 255.0;
            // 0.02 x 255 is 5.1, so alpha 6 is the lowest that counts. The skip also keeps the
            // divisions by w below away from zero.
            if (!(w > kVisibleOpacity))
                continue;
            // Undoes the premultiplication: a stored 100 at alpha 128 becomes 100 / 0.502, rounded
            // to 199. The cap keeps the channel within a byte should the stored value exceed the
            // alpha.
            const int red = static_cast<int>(std::min(255.0, std::round(pixel[0] / w)));
            const int green = static_cast<int>(std::min(255.0, std::round(pixel[1] / w)));
            const int blue = static_cast<int>(std::min(255.0, std::round(pixel[2] / w)));

            const int columnBand = std::min(2, (x * 3) / width);
            const uint32_t region = static_cast<uint32_t>(rowBand * 3 + columnBand);
            const uint32_t coarse = (static_cast<uint32_t>(red >> 3) << 10) | (static_cast<uint32_t>(green >> 3) << 5)
                | static_cast<uint32_t>(blue >> 3);
            regionTable.push_back(counted((region << kRegionShift) | coarse, alpha));

            const uint32_t rgb = (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8)
                | static_cast<uint32_t>(blue);
            colorTable.push_back(counted(rgb, alpha));

            totalWeight += w;
            redSum += w * red;
            greenSum += w * green;
            blueSum += w * blue;

            // The quantizer takes whole pixels without weights, so opacity is expressed by how
            // many pixels are passed on. An opaque pixel always goes in; at alpha 128 the second
            // pixel lifts the carry to about 1.004, is passed on and leaves 0.004.
            carry += w;
            if (carry >= 1.0) {
                quantizerInput.push_back(0xFF000000u | rgb);
                carry -= 1.0;
            }
        }
    }

    // Past this point there is at least one sample and a positive total, which the divisions and
    // `samples.front()` below rely on.
    if (!(totalWeight > 0.0))
        return unavailableOutput(clock);

    // Samples: the distinct colours in ascending order with summed weights.
    std::vector<Sample> samples;
    forEachKeyTotal(colorTable, [&samples](uint32_t rgb, double weight) {
        const Argb argb = 0xFF000000u | rgb;
        samples.push_back({argb, weight, ColorUtils::labFromArgb(argb)});
    });

    // Happens when the visible opacity adds up to less than 1, such as ten pixels at alpha 20
    // (about 0.78). The heaviest colour then stands in; the strict comparison gives ties to the
    // lowest colour value.
    if (quantizerInput.empty()) {
        const Sample* heaviest = &samples.front();
        for (const Sample& sample : samples) {
            if (sample.weight > heaviest->weight)
                heaviest = &sample;
        }
        quantizerInput.push_back(heaviest->argb);
    }

    // This mean is taken in L*a*b* and serves as the reference for saliency; the reported average
    // colour is computed separately from the sRGB sums.
    Vec3 mean{0.0, 0.0, 0.0};
    for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (const Sample& sample : samples)
            sum += sample.weight * sample.lab[static_cast<size_t>(c)];
        mean[static_cast<size_t>(c)] = sum / totalWeight;
    }

    // The quantizer takes no cancellation check, so this is the last chance to stop before it
    // runs.
    throwIfCancelled(isCancelled);

    QuantizerCelebi quantizer;
    const QuantizerResult result = quantizer.quantize(quantizerInput, kClusterCount, true);
    const auto& pixelToCluster = result.inputPixelToClusterPixel();
    ArgbMap<bool> distinctClusters;
    for (const auto& [pixel, cluster] : pixelToCluster)
        distinctClusters[cluster] = true;
    std::vector<Argb> clusterColors;
    for (const auto& [cluster, present] : distinctClusters)
        clusterColors.push_back(cluster);
    // Sorting makes the cluster indices independent of the map's iteration order. The indices
    // matter because they decide ties in the nearest-cluster search.
    std::sort(clusterColors.begin(), clusterColors.end());
    std::vector<Vec3> clusterLabs;
    clusterLabs.reserve(clusterColors.size());
    for (const Argb color : clusterColors)
        clusterLabs.push_back(ColorUtils::labFromArgb(color));
    ArgbMap<size_t> clusterIndex;
    for (size_t c = 0; c < clusterColors.size(); ++c)
        clusterIndex[clusterColors[c]] = c;

    std::vector<size_t> assignment(samples.size());
    for (size_t s = 0; s < samples.size(); ++s) {
        if (s % 1024 == 0)
            throwIfCancelled(isCancelled);
        // Colours the quantizer saw keep the cluster it gave them. Translucent colours that the
        // carry never passed on have no entry and go to the nearest cluster instead.
        if (const Argb* mapped = pixelToCluster.find(samples[s].argb)) {
            assignment[s] = clusterIndex.at(*mapped);
            continue;
        }
        size_t nearest = 0;
        double nearestDistance = std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < clusterLabs.size(); ++c) {
            const double d = squaredLab(samples[s].lab, clusterLabs[c]);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = c;
            }
        }
        assignment[s] = nearest;
    }

    // Candidates, one per cluster that received samples, in cluster order.
    struct Accumulator {
        long representative = -1;
        double weight = 0.0;
        double distanceFromMean = 0.0; // weighted sum until divided by the weight
    };
    std::vector<Accumulator> accumulators(clusterColors.size());
    for (size_t s = 0; s < samples.size(); ++s) {
        const size_t c = assignment[s];
        Accumulator& cluster = accumulators[c];
        const Sample& sample = samples[s];
        if (cluster.representative < 0) {
            cluster.representative = static_cast<long>(s);
        } else {
            // The representative is the member closest to the cluster's centre, so the palette
            // shows colours found among the samples and not computed averages.
            const Sample& current = samples[static_cast<size_t>(cluster.representative)];
            const double candidateDistance = squaredLab(sample.lab, clusterLabs[c]);
            const double currentDistance = squaredLab(current.lab, clusterLabs[c]);
            if (candidateDistance < currentDistance || (candidateDistance == currentDistance && sample.argb < current.argb))
                cluster.representative = static_cast<long>(s);
        }
        cluster.weight += sample.weight;
        cluster.distanceFromMean += sample.weight * std::sqrt(squaredLab(sample.lab, mean));
    }
    std::vector<Candidate> candidates;
    for (const Accumulator& cluster : accumulators) {
        if (cluster.representative < 0)
            continue;
        candidates.push_back({samples[static_cast<size_t>(cluster.representative)], cluster.weight,
            cluster.distanceFromMean / cluster.weight});
    }
    // Each sample belongs to one cluster, so no two candidates share a representative colour and
    // the order is complete. Index 0 is the heaviest cluster, where the selection starts.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.weight != b.weight)
            return a.weight > b.weight;
        return a.sample.argb < b.sample.argb;
    });

    // Selection: the heaviest cluster, then whichever qualifying cluster
    // best combines visible share, distance from the chosen colours and
    // distance from the image's mean colour.
    std::vector<size_t> chosen{0};
    while (chosen.size() < static_cast<size_t>(kMaxColors)) {
        double bestScore = 0.0;
        long best = -1;
        for (size_t i = 0; i < candidates.size(); ++i) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const size_t picked : chosen) {
                nearest = std::min(nearest, std::sqrt(squaredLab(candidates[i].sample.lab, candidates[picked].sample.lab)));
                if (picked == i)
                    nearest = 0.0;
            }
            const double share = candidates[i].weight / totalWeight;
            // A candidate must lie at least 10 L*a*b* units from every chosen colour and hold at
            // least 0.2 % of the visible weight.
            if (!(nearest >= 10.0 && share >= 0.002))
                continue;
            // The square root softens size: a share of 0.04 scores half as much as 0.16, not a
            // quarter. Distance stops paying at 60, and a saliency of 25 doubles the score. With
            // share 0.25, distance 60 and saliency 25 the score is 2 x 0.5 x 17.57, about 17.6.
            const double score = (1.0 + candidates[i].saliency / 25.0) * std::sqrt(share) * std::pow(std::min(nearest, 60.0), 0.7);
            // Being strict, this leaves ties with the earlier and therefore heavier candidate.
            if (score > bestScore) {
                bestScore = score;
                best = static_cast<long>(i);
            }
        }
        // Nothing qualifies any more, so the palette may hold fewer than kMaxColors; a one-colour
        // image ends with one.
        if (best < 0)
            break;
        chosen.push_back(static_cast<size_t>(best));
    }

    // Coverage is measured afresh over all samples, not taken from the cluster weights, so the
    // weight of clusters that were not chosen goes to the nearest chosen colour.
    std::vector<double> coverage(chosen.size(), 0.0);
    for (const Sample& sample : samples) {
        size_t nearest = 0;
        double nearestDistance = std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < chosen.size(); ++c) {
            const double d = squaredLab(sample.lab, candidates[chosen[c]].sample.lab);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = c;
            }
        }
        coverage[nearest] += sample.weight / totalWeight;
    }
    // The shares add up to 1 only up to rounding; a lone colour can come out
    // a hair above 1, which the stored format (coverage within 0...1) would
    // reject along with the whole palette.
    for (double& share : coverage)
        share = std::min(share, 1.0);

    std::vector<MetadataColor> colors;
    for (size_t c = 0; c < chosen.size(); ++c) {
        const Sample& representative = candidates[chosen[c]].sample;
        colors.push_back({hexText(representative.argb & 0xFFFFFFu), coverage[c],
            {representative.lab[0], representative.lab[1], representative.lab[2]}});
    }
    // The order of selection is dropped here: a colour picked early for its contrast can come
    // after one with more coverage.
    std::sort(colors.begin(), colors.end(), [](const MetadataColor& a, const MetadataColor& b) {
        if (a.coverage != b.coverage)
            return a.coverage > b.coverage;
        return a.hex < b.hex;
    });

    std::vector<ReferenceColorDescriptor::Sample> descriptorSamples;
    forEachKeyTotal(regionTable, [&descriptorSamples](uint32_t key, double weight) {
        // Stretches five bits back to the full byte range: 31 gives 255 and 16 gives 131. The mask
        // on red also removes the region bits that sit above it.
        const uint32_t red = ((key >> 10) & 31) * 255 / 31;
        const uint32_t green = ((key >> 5) & 31) * 255 / 31;
        const uint32_t blue = (key & 31) * 255 / 31;
        descriptorSamples.push_back({hexText((red << 16) | (green << 8) | blue), weight,
            static_cast<int>(key >> kRegionShift)});
    });
    std::optional<ReferenceColorDescriptor> descriptor =
        ReferenceColorDescriptor::build(descriptorSamples, QStringLiteral("Measured thumbnail colors"));
    // Must copy the colours before they are moved into the output below.
    if (descriptor)
        descriptor->exactColors = QList<MetadataColor>(colors.begin(), colors.end());

    // A weighted mean of values in 0 to 255 stays in that range, so each channel fits its byte
    // when packed below.
    const int averageRed = static_cast<int>(std::round(redSum / totalWeight));
    const int averageGreen = static_cast<int>(std::round(greenSum / totalWeight));
    const int averageBlue = static_cast<int>(std::round(blueSum / totalWeight));
    MetadataField average;
    average.key = QStringLiteral("averageColor");
    average.label = QStringLiteral("Average Color");
    average.value = hexText(static_cast<uint32_t>((averageRed << 16) | (averageGreen << 8) | averageBlue));
    average.sensitive = false;

    MetadataOutput output;
    output.fields = {average};
    output.colors = std::move(colors);
    output.colorDescriptor = std::move(descriptor);
    output.provenance = QStringLiteral("Sampled");
    output.coverage =
        QStringLiteral("First displayed frame; alpha-weighted sRGB thumbnail; Celebi with contrast-aware selection; represented area");
    output.extractedAt = clock.now();
    return output;
}

} // namespace quorvel
