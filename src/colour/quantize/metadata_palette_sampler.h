#pragma once

#include "colour/output/extraction_cancelled.h"
#include "colour/output/metadata_output.h"
#include "platform/clock.h"

#include <QImage>

namespace quorvel {

// Turns one small decoded image into its palette result: up to 8
// representative colours with the visible share each stands for, the
// alpha-weighted average colour and a colour descriptor of the image.
// Every pixel counts in proportion to its opacity. Stateless and safe on
// any thread.
class MetadataPaletteSampler {
public:
    MetadataPaletteSampler() = delete;

    static constexpr int kMaxSide = 256;
    static constexpr int kMaxColors = 8;
    static constexpr int kClusterCount = 48;

    // Throws MetadataError::invalidOutput() for an image above 256 pixels
    // on a side, MetadataError::unsupported() when no sRGB bitmap can be
    // made of it, and ExtractionCancelled when `isCancelled` says so.
    static MetadataOutput extract(const QImage& image, const CancellationCheck& isCancelled = {},
        const Clock& clock = *Clock::system());
};

} // namespace quorvel
