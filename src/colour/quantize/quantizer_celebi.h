#pragma once

#include "colour/quantize/quantizer.h"

namespace quorvel {

// The system's quantizer: Wu's boxes seed five rounds of weighted k-means in
// CIE L*a*b*.
class QuantizerCelebi final : public Quantizer {
public:
    QuantizerResult quantize(const std::vector<Argb>& pixels, int maxColors,
        bool returnInputPixelToClusterPixel) override;
};

} // namespace quorvel
