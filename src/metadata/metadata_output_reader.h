#pragma once

#include "colour/output/metadata_output.h"

#include <QByteArrayView>

#include <memory>
#include <optional>

namespace quorvel {

// A job's stored output read straight from its JSON bytes. Every record an
// inspector shows loads its output through it, so the common outputs
// (fields, text, colours, a colour descriptor, artifacts and the plain
// members) are read in one pass without building a JSON document; anything
// else (typography, a font, an unknown or repeated member, a value of
// another type, an escaped character code, a NUL byte) goes through
// MetadataOutput::decode, which also makes every decision about invalid
// data.
class MetadataOutputReader {
public:
    MetadataOutputReader();
    ~MetadataOutputReader();
    MetadataOutputReader(const MetadataOutputReader&) = delete;
    MetadataOutputReader& operator=(const MetadataOutputReader&) = delete;

    // The same output MetadataOutput::decode gives; throws as it does.
    MetadataOutput read(QByteArrayView payload);

    // The one-pass reading alone: nothing where it leaves the payload to
    // the full decoding.
    std::optional<MetadataOutput> readLight(QByteArrayView payload);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace quorvel
