#include "metadata/transfer_metadata.h"

#include "platform/dates.h"
#include "platform/stored_json.h"

namespace quorvel {

TransferMetadata TransferMetadata::fromJson(const QJsonObject& object)
{
    TransferMetadata item;
    item.source = MetadataSource::fromJson(requireObject(object, QStringLiteral("source")));
    item.processor = requireString(object, QStringLiteral("processor"));
    item.signature = requireString(object, QStringLiteral("signature"));
    item.configuration = requireString(object, QStringLiteral("configuration"));
    QJsonObject output = requireObject(object, QStringLiteral("output"));
    const std::optional<QDateTime> extracted = parseIsoDate(requireString(output, QStringLiteral("extractedAt")));
    if (!extracted)
        throw JsonDecodingError("The member \"extractedAt\" is not an ISO-8601 date.");
    // The output record keeps its time as reference seconds everywhere else.
    output.insert(QStringLiteral("extractedAt"), jsonNumber(referenceSeconds(*extracted)));
    item.output = MetadataOutput::fromJson(output);
    return item;
}

} // namespace quorvel
