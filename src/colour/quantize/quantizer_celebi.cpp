#include "colour/quantize/quantizer_celebi.h"

#include "colour/quantize/point_provider_lab.h"
#include "colour/quantize/quantizer_wsmeans.h"
#include "colour/quantize/quantizer_wu.h"

#include <algorithm>
#include <functional>

namespace quorvel {

QuantizerResult QuantizerCelebi::quantize(const std::vector<Argb>& pixels, int maxColors,
    bool returnInputPixelToClusterPixel)
{
    // Wu needs at least one box to start from; k-means answers a
    // non-positive maximum with the empty result.
    if (pixels.empty() || maxColors <= 0)
        return {};

    QuantizerWu wu;
    const QuantizerResult wuResult = wu.quantize(pixels, maxColors, false);
    std::vector<Argb> startingClusters;
    startingClusters.reserve(wuResult.colorToCount().size());
    for (const auto& [color, count] : wuResult.colorToCount())
        startingClusters.push_back(color);
    std::sort(startingClusters.begin(), startingClusters.end(), std::greater<>());

    return QuantizerWsmeans::quantize(pixels, maxColors, startingClusters, PointProviderLab(), 5,
        returnInputPixelToClusterPixel);
}

} // namespace quorvel
