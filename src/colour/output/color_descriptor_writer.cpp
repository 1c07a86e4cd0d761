#include "colour/output/color_descriptor_writer.h"

#include "colour/output/metadata_color.h"
#include "colour/reference_color_descriptor.h"
#include "platform/stored_json_writer.h"

namespace quorvel {

// Members in ascending name order, as QJsonObject keeps them.
void writeMetadataColor(StoredJsonWriter& w, const MetadataColor& color)
{
    w.beginObject();
    w.key(QLatin1StringView("coverage"));
    w.number(color.coverage);
    w.key(QLatin1StringView("hex"));
    w.string(color.hex);
    w.key(QLatin1StringView("lab"));
    w.numbers(color.lab);
    w.endObject();
}

void writeColorDescriptor(StoredJsonWriter& w, const ReferenceColorDescriptor& descriptor)
{
    w.beginObject();
    if (descriptor.exactColors) {
        w.key(QLatin1StringView("exactColors"));
        w.beginArray();
        for (const MetadataColor& color : *descriptor.exactColors)
            writeMetadataColor(w, color);
        w.endArray();
    }
    w.key(QLatin1StringView("families"));
    w.numbers(descriptor.families);
    w.key(QLatin1StringView("histogram"));
    w.numbers(descriptor.histogram);
    w.key(QLatin1StringView("provenance"));
    w.string(descriptor.provenance);
    w.key(QLatin1StringView("regions"));
    w.beginArray();
    for (const ReferenceColorDescriptor::RegionRow& row : descriptor.regions)
        w.numbers(row);
    w.endArray();
    w.key(QLatin1StringView("signature"));
    w.beginArray();
    for (const ReferenceColorDescriptor::Point& point : descriptor.signature) {
        w.beginObject();
        w.key(QLatin1StringView("hex"));
        w.string(point.hex.view());
        w.key(QLatin1StringView("weight"));
        w.number(point.weight);
        w.key(QLatin1StringView("z"));
        w.numbers(point.z);
        w.endObject();
    }
    w.endArray();
    w.key(QLatin1StringView("version"));
    w.integer(descriptor.version);
    w.endObject();
}

} // namespace quorvel
