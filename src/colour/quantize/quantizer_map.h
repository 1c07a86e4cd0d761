#pragma once

#include "colour/quantize/quantizer.h"

namespace quorvel {

// Counts the opaque pixels; every other alpha is ignored.
class QuantizerMap final : public Quantizer {
public:
    QuantizerResult quantize(const std::vector<Argb>& pixels, int maxColors,
        bool returnInputPixelToClusterPixel) override;
};

} // namespace quorvel
