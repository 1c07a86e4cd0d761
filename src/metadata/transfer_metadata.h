#pragma once

#include "metadata/metadata_source.h"
#include "colour/output/metadata_output.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace quorvel {

// One extracted metadata result carried with a filing, so the filed
// elements need not be analysed again in their new board.
struct TransferMetadata {
    MetadataSource source;
    QString processor;
    QString signature;
    QString configuration;
    MetadataOutput output;

    // Inside a journal entry the output's "extractedAt" is ISO-8601 text,
    // not the metadata tables' numeric date.
    QJsonObject toJson() const;                              // throws JsonEncodingError
    static TransferMetadata fromJson(const QJsonValue& value); // throws StoredDecodingError

    friend bool operator==(const TransferMetadata&, const TransferMetadata&) = default;
};

} // namespace quorvel
