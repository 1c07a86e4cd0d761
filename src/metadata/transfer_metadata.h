#pragma once

#include "metadata/metadata_source.h"
#include "metadata/output/metadata_output.h"

#include <QJsonObject>
#include <QString>

namespace quorvel {

// One extracted metadata result carried with a reference transfer, as the
// transfer journal stores it: the output's "extractedAt" is date text there.
struct TransferMetadata {
    MetadataSource source;
    QString processor;
    QString signature;
    QString configuration;
    MetadataOutput output;

    // Throws JsonDecodingError (or a stored-record decoding error) for any
    // member that is missing, of the wrong type or does not decode.
    static TransferMetadata fromJson(const QJsonObject& object);
};

} // namespace quorvel
