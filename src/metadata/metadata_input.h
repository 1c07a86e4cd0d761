#pragma once

#include "metadata/metadata_source.h"
#include "colour/output/metadata_output.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvel {

// What a processor is given for one job.
struct MetadataInput {
    MetadataSource source;
    QString assetDirectory; // the working copy's asset folder
    std::optional<MetadataOutput> dependency;

    // Stores the bytes as a content-addressed file beside the board's assets
    // (written once, atomically) and returns their artifact record. Throws
    // MetadataError::invalidOutput() for empty or oversized data and the
    // file system's error otherwise.
    MetadataArtifact writeArtifact(const QByteArray& bytes, const QString& role, const QString& mime) const;
};

} // namespace quorvel
