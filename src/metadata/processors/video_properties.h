#pragma once

#include "metadata/metadata_input.h"
#include "colour/output/extraction_cancelled.h"

namespace quorvel {

// The "video.properties" extractor: duration, container, size, up to 16
// tracks (type, codec, picture size after the display rotation, frame rate,
// audio channels and rate, bitrate, language), whether audio and subtitles
// are present and up to 16 embedded metadata items. Reads container headers
// through FFmpeg and decodes no frame. An embedded location and entries
// naming a serial number, an owner or a unique id are sensitive.
class VideoProperties {
public:
    static constexpr int kMaxTracks = 16;
    static constexpr int kMaxItems = 16;
    static constexpr int kMaxValueCharacters = 2048;
    static MetadataOutput extract(const MetadataInput& input, const CancellationCheck& isCancelled);

    // "video/mp4", "video/quicktime" or "application/octet-stream" by the
    // file's first bytes.
    static QString containerType(const QByteArray& head);
};

} // namespace quorvel
