#pragma once

namespace quorvel {

class StoredJsonWriter;
struct MetadataColor;
struct ReferenceColorDescriptor;

// The stored forms of a colour and of a colour descriptor written straight
// into a record being encoded: the same bytes as their toJson() through
// encodeStoredJson, without building the JSON objects.
void writeMetadataColor(StoredJsonWriter& w, const MetadataColor& color);
void writeColorDescriptor(StoredJsonWriter& w, const ReferenceColorDescriptor& descriptor);

} // namespace quorvel
