#pragma once

#include "colour/quantize/argb_map.h"

#include <cstdint>
#include <vector>

namespace quorvel {

// What a quantizer found: each resulting colour with its population, and,
// when asked for and supported, each distinct input pixel with the
// resulting colour that stands for it.
class QuantizerResult {
public:
    QuantizerResult() = default;
    QuantizerResult(ArgbMap<int64_t> colorToCount,
        ArgbMap<Argb> inputPixelToClusterPixel)
        : colorToCount_(std::move(colorToCount))
        , inputPixelToClusterPixel_(std::move(inputPixelToClusterPixel))
    {
    }

    const ArgbMap<int64_t>& colorToCount() const { return colorToCount_; }
    const ArgbMap<Argb>& inputPixelToClusterPixel() const { return inputPixelToClusterPixel_; }

private:
    ArgbMap<int64_t> colorToCount_;
    ArgbMap<Argb> inputPixelToClusterPixel_;
};

class Quantizer {
public:
    virtual ~Quantizer() = default;
    virtual QuantizerResult quantize(const std::vector<Argb>& pixels, int maxColors,
        bool returnInputPixelToClusterPixel) = 0;
};

} // namespace quorvel
