/*
 * Tallies identical opaque pixels into a colour-to-count map, disregarding the colour limit and
 * leaving the pixel-to-cluster map empty.
 */
#include "colour/quantize/quantizer_map.h"

namespace quorvel {

QuantizerResult QuantizerMap::quantize(const std::vector<Argb>& pixels, int, bool)
{
    ArgbMap<int64_t> counts;
    for (const Argb pixel : pixels) {
        if (ColorUtils::isOpaque(pixel))
            ++counts[pixel];
    }
    return QuantizerResult(std::move(counts), {});
}

} // namespace quorvel
