/*
 * Reduces the opaque pixels to at most maxColors representative colours by repeatedly splitting
 * boxes of a coarse RGB histogram. The steps of quantize depend on their order: the histogram is
 * filled first, then turned in place into cumulative sums, and box totals mean nothing before
 * that. From then on the sum over a box costs eight lookups whatever its size, which the search
 * for the best cut, the variance and the final averages all rely on. The working arrays and the
 * box list are members shared by these steps, so one instance must not run two calls at once.
 */
#include "colour/quantize/quantizer_wu.h"

#include <cmath>

namespace quorvel {

namespace {

// Inclusion and exclusion over the eight corners of cumulative sums. The lower bounds are
// exclusive, so the planes at r0, g0 and b0 are subtracted; a box starting at 0 reads the zero
// border there and needs no special case.
template <typename T>
T boxSum(const QuantizerWu::Box& c, const std::vector<T>& m)
{
    using W = QuantizerWu;
    return m[W::getIndex(c.r1, c.g1, c.b1)] - m[W::getIndex(c.r1, c.g1, c.b0)] - m[W::getIndex(c.r1, c.g0, c.b1)]
        + m[W::getIndex(c.r1, c.g0, c.b0)] - m[W::getIndex(c.r0, c.g1, c.b1)] + m[W::getIndex(c.r0, c.g1, c.b0)]
        + m[W::getIndex(c.r0, c.g0, c.b1)] - m[W::getIndex(c.r0, c.g0, c.b0)];
}

double squaredNorm(int64_t r, int64_t g, int64_t b)
{
    // The sum is exact in 64 bits within the pixel-count contract; one
    // conversion to floating point keeps the scores reproducible.
    return static_cast<double>(r * r + g * g + b * b);
}

} // namespace

QString QuantizerWu::Box::description() const
{
    return QStringLiteral("Box R %1 -> %2 G %3 -> %4 B %5 -> %6 VOL = %7")
        .arg(r0)
        .arg(r1)
        .arg(g0)
        .arg(g1)
        .arg(b0)
        .arg(b1)
        .arg(vol);
}

// The colours become map keys, so two boxes that average to the same colour leave one entry and
// the result can be smaller than the number of boxes. The last argument is ignored, and the second
// part of the result stays empty.
QuantizerResult QuantizerWu::quantize(const std::vector<Argb>& pixels, int maxColors, bool)
{
    // Without a first box there is nothing to cut (and nothing to index).
    if (maxColors < 1)
        return {};
    constructHistogram(pixels);
    computeMoments();
    const CreateBoxesResult boxes = createBoxes(maxColors);
    ArgbMap<int64_t> colorToCount;
    for (const Argb color : createResult(boxes.resultCount))
        colorToCount[color] = 0;
    return QuantizerResult(std::move(colorToCount), {});
}

void QuantizerWu::constructHistogram(const std::vector<Argb>& pixels)
{
    // Refilling with zeros drops the cumulative sums of an earlier call, which would otherwise be
    // counted again as cells.
    weights_.assign(kTotalSize, 0);
    momentsR_.assign(kTotalSize, 0);
    momentsG_.assign(kTotalSize, 0);
    momentsB_.assign(kTotalSize, 0);
    moments_.assign(kTotalSize, 0.0);

    // Counting pixel by pixel gives the same cell totals as counting the
    // distinct opaque colours first: every sum here is an exact integer.
    constexpr int shift = 8 - kIndexBits;
    for (const Argb pixel : pixels) {
        if (!ColorUtils::isOpaque(pixel))
            continue;
        const int red = ColorUtils::redFromArgb(pixel);
        const int green = ColorUtils::greenFromArgb(pixel);
        const int blue = ColorUtils::blueFromArgb(pixel);
        // The + 1 keeps position 0 free for the border. With a shift of 3, red 0 goes to position
        // 1, red 200 to 25 + 1 = 26 and red 255 to 31 + 1 = 32.
        const int index = getIndex((red >> shift) + 1, (green >> shift) + 1, (blue >> shift) + 1);
        weights_[index] += 1;
        // The full 8-bit value is summed, not the cell position, so a box average keeps the
        // precision that the coarse cells lose.
        momentsR_[index] += red;
        momentsG_[index] += green;
        momentsB_[index] += blue;
        moments_[index] += static_cast<double>(red * red + green * green + blue * blue);
    }
}

// Turns each cell into the sum of all cells at or below it on the three axes, in place. A cell's
// own value is read into the running line before it is overwritten, and the plane r - 1 is already
// cumulative when plane r needs it, so the loops must run upwards. Starting at 1 leaves the border
// at zero.
void QuantizerWu::computeMoments()
{
    for (int r = 1; r < kSidePositions; ++r) {
        int64_t area[kSidePositions] = {};
        int64_t areaR[kSidePositions] = {};
        int64_t areaG[kSidePositions] = {};
        int64_t areaB[kSidePositions] = {};
        double area2[kSidePositions] = {};
        for (int g = 1; g < kSidePositions; ++g) {
            int64_t line = 0;
            int64_t lineR = 0;
            int64_t lineG = 0;
            int64_t lineB = 0;
            double line2 = 0.0;
            for (int b = 1; b < kSidePositions; ++b) {
                const int index = getIndex(r, g, b);
                line += weights_[index];
                lineR += momentsR_[index];
                lineG += momentsG_[index];
                lineB += momentsB_[index];
                line2 += moments_[index];

                // After this, area[b] holds the sum over the current r of all rows up to g and all
                // positions up to b; adding the finished plane below gives the cumulative value.
                area[b] += line;
                areaR[b] += lineR;
                areaG[b] += lineG;
                areaB[b] += lineB;
                area2[b] += line2;

                const int previous = getIndex(r - 1, g, b);
                weights_[index] = weights_[previous] + area[b];
                momentsR_[index] = momentsR_[previous] + areaR[b];
                momentsG_[index] = momentsG_[previous] + areaG[b];
                momentsB_[index] = momentsB_[previous] + areaB[b];
                moments_[index] = moments_[previous] + area2[b];
            }
        }
    }
}

// Always splits the box with the largest variance next. Box 0 starts as the whole space, and with
// maxColors 1 it stays the only one.
QuantizerWu::CreateBoxesResult QuantizerWu::createBoxes(int maxColors)
{
    cubes_.assign(static_cast<size_t>(maxColors), Box{});
    cubes_[0].r1 = kSidePositions - 1;
    cubes_[0].g1 = kSidePositions - 1;
    cubes_[0].b1 = kSidePositions - 1;

    std::vector<double> volumeVariance(static_cast<size_t>(maxColors), 0.0);
    int next = 0;
    int generatedColorCount = maxColors;
    for (int i = 1; i < maxColors; ++i) {
        if (cut(cubes_[next], cubes_[i])) {
            // A box of a single cell cannot be cut further, so its variance counts as 0 and it is
            // never preferred over a divisible one.
            volumeVariance[next] = cubes_[next].vol > 1 ? variance(cubes_[next]) : 0.0;
            volumeVariance[i] = cubes_[i].vol > 1 ? variance(cubes_[i]) : 0.0;
        } else {
            // The box could not be cut, so it is taken out of the running and slot i is tried
            // again with another box. Stepping i back also keeps the search below, and the count i
            // + 1, to boxes that exist.
            volumeVariance[next] = 0.0;
            --i;
        }

        next = 0;
        double largest = volumeVariance[0];
        for (int j = 1; j <= i; ++j) {
            if (volumeVariance[j] > largest) {
                largest = volumeVariance[j];
                next = j;
            }
        }
        // No box is worth splitting any more. For a one-coloured image the first cut fails, i
        // falls back to 0 and the count becomes 1.
        if (largest <= 0.0) {
            generatedColorCount = i + 1;
            break;
        }
    }
    return {maxColors, generatedColorCount};
}

std::vector<Argb> QuantizerWu::createResult(int colorCount) const
{
    std::vector<Argb> colors;
    for (int i = 0; i < colorCount; ++i) {
        const Box& cube = cubes_[static_cast<size_t>(i)];
        const int64_t weight = volume(cube, weights_);
        // An image without opaque pixels leaves the whole-space box empty; skipping it avoids a
        // division by zero and yields no colour.
        if (weight <= 0)
            continue;
        const double w = static_cast<double>(weight);
        const int r = static_cast<int>(std::round(static_cast<double>(volume(cube, momentsR_)) / w));
        const int g = static_cast<int>(std::round(static_cast<double>(volume(cube, momentsG_)) / w));
        const int b = static_cast<int>(std::round(static_cast<double>(volume(cube, momentsB_)) / w));
        colors.push_back(ColorUtils::argbFromRgb(r, g, b));
    }
    return colors;
}

// Sum of squared distances from the box's mean, not divided by the pixel count, so well-filled
// boxes weigh more. Reds 0 and 10 with no green or blue give 100 - 100 / 2 = 50. The box must hold
// at least one pixel.
double QuantizerWu::variance(const Box& cube) const
{
    const int64_t dr = volume(cube, momentsR_);
    const int64_t dg = volume(cube, momentsG_);
    const int64_t db = volume(cube, momentsB_);
    const double xx = boxSum(cube, moments_);
    const int64_t hypotenuse = dr * dr + dg * dg + db * db;
    const int64_t weight = volume(cube, weights_);
    // Integer division truncated towards zero, as the palette numbers expect.
    return xx - static_cast<double>(hypotenuse / weight);
}

// Tries all three axes and splits at the best place found. On success one keeps the lower part and
// two receives the upper; on failure neither box is touched.
bool QuantizerWu::cut(Box& one, Box& two) const
{
    const int64_t wholeR = volume(one, momentsR_);
    const int64_t wholeG = volume(one, momentsG_);
    const int64_t wholeB = volume(one, momentsB_);
    const int64_t wholeW = volume(one, weights_);

    const MaximizeResult maxR = maximize(one, Direction::Red, one.r0 + 1, one.r1, wholeR, wholeG, wholeB, wholeW);
    const MaximizeResult maxG = maximize(one, Direction::Green, one.g0 + 1, one.g1, wholeR, wholeG, wholeB, wholeW);
    const MaximizeResult maxB = maximize(one, Direction::Blue, one.b0 + 1, one.b1, wholeR, wholeG, wholeB, wholeW);

    Direction direction;
    if (maxR.maximum >= maxG.maximum && maxR.maximum >= maxB.maximum) {
        // Red wins ties, so a missing red cut means that all three maxima are 0 and no axis can be
        // cut. Green or blue is only reached with a maximum above 0, hence with a valid location.
        if (maxR.cutLocation < 0)
            return false;
        direction = Direction::Red;
    } else if (maxG.maximum >= maxR.maximum && maxG.maximum >= maxB.maximum) {
        direction = Direction::Green;
    } else {
        direction = Direction::Blue;
    }

    // The upper bounds have to be copied before the switch shortens one of them in the first box.
    // Cutting red 0 -> 32 at 12 leaves positions 1 to 12 in one and 13 to 32 in two; the shared
    // bound 12 is exclusive for the second.
    two.r1 = one.r1;
    two.g1 = one.g1;
    two.b1 = one.b1;
    switch (direction) {
    case Direction::Red:
        one.r1 = maxR.cutLocation;
        two.r0 = one.r1;
        two.g0 = one.g0;
        two.b0 = one.b0;
        break;
    case Direction::Green:
        one.g1 = maxG.cutLocation;
        two.r0 = one.r0;
        two.g0 = one.g1;
        two.b0 = one.b0;
        break;
    case Direction::Blue:
        one.b1 = maxB.cutLocation;
        two.r0 = one.r0;
        two.g0 = one.g0;
        two.b0 = one.b1;
        break;
    }
    one.vol = (one.r1 - one.r0) * (one.g1 - one.g0) * (one.b1 - one.b0);
    two.vol = (two.r1 - two.r0) * (two.g1 - two.g0) * (two.b1 - two.b0);
    return true;
}

// Scores each cut by the squared length of the colour sum divided by the weight, added up for both
// halves. The sum of squares of the whole box does not depend on the cut, so the highest score
// leaves the least variance within the halves. Since last is excluded, both halves are at least
// one position thick.
QuantizerWu::MaximizeResult QuantizerWu::maximize(const Box& cube, Direction direction, int first, int last,
    int64_t wholeR, int64_t wholeG, int64_t wholeB, int64_t wholeW) const
{
    // The part of the sum at the lower bound is the same for each cut, so it is looked up once;
    // adding top at position i gives the sum of the lower half.
    const int64_t bottomR = bottom(cube, direction, momentsR_);
    const int64_t bottomG = bottom(cube, direction, momentsG_);
    const int64_t bottomB = bottom(cube, direction, momentsB_);
    const int64_t bottomW = bottom(cube, direction, weights_);

    MaximizeResult result;
    for (int i = first; i < last; ++i) {
        int64_t halfR = bottomR + top(cube, direction, i, momentsR_);
        int64_t halfG = bottomG + top(cube, direction, i, momentsG_);
        int64_t halfB = bottomB + top(cube, direction, i, momentsB_);
        int64_t halfW = bottomW + top(cube, direction, i, weights_);
        // A cut with an empty half separates nothing and would divide by zero; the same holds for
        // the upper half below.
        if (halfW == 0)
            continue;
        double score = squaredNorm(halfR, halfG, halfB) / static_cast<double>(halfW);

        halfR = wholeR - halfR;
        halfG = wholeG - halfG;
        halfB = wholeB - halfB;
        halfW = wholeW - halfW;
        if (halfW == 0)
            continue;
        score += squaredNorm(halfR, halfG, halfB) / static_cast<double>(halfW);

        // Only a strictly better score replaces the last one, so the lowest position wins among
        // equals.
        if (score > result.maximum) {
            result.maximum = score;
            result.cutLocation = i;
        }
    }
    return result;
}

int64_t QuantizerWu::volume(const Box& cube, const std::vector<int64_t>& moment)
{
    return boxSum(cube, moment);
}

// The four corner terms of the box sum that lie on the lower bound of the given axis, with their
// signs. Together with top at the axis's upper bound they make up volume.
int64_t QuantizerWu::bottom(const Box& c, Direction direction, const std::vector<int64_t>& m)
{
    switch (direction) {
    case Direction::Red:
        return -m[getIndex(c.r0, c.g1, c.b1)] + m[getIndex(c.r0, c.g1, c.b0)] + m[getIndex(c.r0, c.g0, c.b1)]
            - m[getIndex(c.r0, c.g0, c.b0)];
    case Direction::Green:
        return -m[getIndex(c.r1, c.g0, c.b1)] + m[getIndex(c.r1, c.g0, c.b0)] + m[getIndex(c.r0, c.g0, c.b1)]
            - m[getIndex(c.r0, c.g0, c.b0)];
    case Direction::Blue:
        return -m[getIndex(c.r1, c.g1, c.b0)] + m[getIndex(c.r1, c.g0, c.b0)] + m[getIndex(c.r0, c.g1, c.b0)]
            - m[getIndex(c.r0, c.g0, c.b0)];
    }
    return 0;
}

// The four corner terms on the plane at p, which stands in for the upper bound of the given axis.
int64_t QuantizerWu::top(const Box& c, Direction direction, int p, const std::vector<int64_t>& m)
{
    switch (direction) {
    case Direction::Red:
        return m[getIndex(p, c.g1, c.b1)] - m[getIndex(p, c.g1, c.b0)] - m[getIndex(p, c.g0, c.b1)]
            + m[getIndex(p, c.g0, c.b0)];
    case Direction::Green:
        return m[getIndex(c.r1, p, c.b1)] - m[getIndex(c.r1, p, c.b0)] - m[getIndex(c.r0, p, c.b1)]
            + m[getIndex(c.r0, p, c.b0)];
    case Direction::Blue:
        return m[getIndex(c.r1, c.g1, p)] - m[getIndex(c.r1, c.g0, p)] - m[getIndex(c.r0, c.g1, p)]
            + m[getIndex(c.r0, c.g0, p)];
    }
    return 0;
}

} // namespace quorvel
