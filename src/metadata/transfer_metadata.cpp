/*
 * Converts a transfer's metadata to a JSON object and back, leaving the source and most of the
 * output to their own converters. Both directions work around the output's converter for the
 * extraction time: writing replaces that key afterwards, while reading swaps in a number
 * beforehand and puts the parsed time back at the end.
 */
#include "metadata/transfer_metadata.h"

#include "values/stored_decoding_error.h"
#include "platform/dates.h"
#include "platform/stored_json.h"

namespace quorvel {

namespace {

const QString kExtractedAt = QStringLiteral("extractedAt");

} // namespace

QJsonObject TransferMetadata::toJson() const
{
    QJsonObject outputObject = output.toJson();
    // Has to come after output.toJson(): insert() replaces an existing key, so the date set here
    // is the one that stays.
    outputObject.insert(kExtractedAt, stored::dateValue(output.extractedAt));
    QJsonObject object;
    object.insert(QStringLiteral("configuration"), configuration);
    object.insert(QStringLiteral("output"), outputObject);
    object.insert(QStringLiteral("processor"), processor);
    object.insert(QStringLiteral("signature"), signature);
    object.insert(QStringLiteral("source"), source.toJson());
    return object;
}

TransferMetadata TransferMetadata::fromJson(const QJsonValue& value)
{
    const QJsonObject object = stored::asObject(value, QStringLiteral("transfer metadata"));
    TransferMetadata item;
    item.configuration = stored::string(object, QStringLiteral("configuration"));
    item.processor = stored::string(object, QStringLiteral("processor"));
    item.signature = stored::string(object, QStringLiteral("signature"));
    QJsonObject outputObject = stored::object(object, QStringLiteral("output"));
    const QDateTime extractedAt = stored::date(outputObject, kExtractedAt);
    // The output's own reader expects the metadata tables' numeric date.
    outputObject.insert(kExtractedAt, referenceSeconds(extractedAt));
    item.source = MetadataSource::fromJson(stored::object(object, QStringLiteral("source")));
    item.output = MetadataOutput::fromJson(outputObject);
    // Set again from the parsed date, so the result does not depend on what the numeric form kept
    // of it.
    item.output.extractedAt = extractedAt;
    return item;
}

} // namespace quorvel
