#pragma once

#include "metadata/metadata_item.h"

#include <QByteArrayView>

#include <memory>

namespace quorvel {

// The part of a MetadataItem that comes from its element's stored JSON: id,
// title, kind, paste origin and annotations. A list of thousands of items
// needs only these, so a common record is read without building the whole
// element; anything unusual (a font, a paste origin, annotations, an escaped
// surrogate, a value of an unexpected type, a repeated member) goes through
// the element's full decoding, which also makes every decision about
// invalid data for those fields.
class MetadataItemHeader {
public:
    MetadataItemHeader();
    ~MetadataItemHeader();
    MetadataItemHeader(const MetadataItemHeader&) = delete;
    MetadataItemHeader& operator=(const MetadataItemHeader&) = delete;

    // Fills the header fields of `item` (records are left alone). Throws
    // StoredDecodingError as the element's full decoding does.
    void read(QByteArrayView payload, MetadataItem& item);

    // Always through the full decoding: the reference for the light path.
    static void readFully(QByteArrayView payload, MetadataItem& item);

private:
    bool readLight(QByteArrayView payload, MetadataItem& item);

    struct Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace quorvel
