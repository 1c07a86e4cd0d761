#pragma once

#include "colour/output/metadata_text.h"

#include <QString>
#include <vector>

namespace quorvel {

// Cuts a text into consecutive segments: the first 128,000 user-perceived
// characters in pieces of 2,000, ordinals from 0, no box, confidence or time.
class MetadataSegmenter {
public:
    static constexpr qsizetype kMaxCharacters = 128000;
    static constexpr qsizetype kSegmentCharacters = 2000;
    static std::vector<MetadataText> segments(const QString& text);
};

} // namespace quorvel
