#pragma once

#include "metadata/processors/metadata_web.h"

#include <chrono>

namespace quorvel {

// "link.typography": the font families a saved page declares in its style
// elements, inline styles, linked stylesheets and their imports.
class MetadataTypography {
public:
    static constexpr int kMaxSheets = 16;
    static constexpr qint64 kSheetBytesTotal = 8388608;
    static constexpr int kMaxInlineStyles = 128;
    static constexpr int kMaxImportDepth = 3;
    // The engine stops a network extraction after 120 s; no sheet is asked
    // for once less than one request's time (20 s) is left of that.
    static constexpr std::chrono::seconds kRequestBudget { 100 };

    static MetadataOutput extract(const MetadataInput& input, const MetadataTransport& transport,
        const CancellationCheck& isCancelled, std::chrono::steady_clock::duration budget = kRequestBudget);
};

} // namespace quorvel
