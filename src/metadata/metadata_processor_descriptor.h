#pragma once

#include "metadata/metadata_job_state.h"
#include "metadata/metadata_kind.h"

#include <QString>
#include <optional>

namespace quorvel {

struct MetadataSource;

// The description of one processor and the signature rule of its jobs.
struct MetadataProcessorDescriptor {
    QString id;
    QString title;
    MetadataKind kind = MetadataKind::Image;
    int version = 1;
    std::optional<QString> dependency;
    MetadataResource resource = MetadataResource::Local;
    QString configuration = QStringLiteral("default");

    // SHA-256 hex of "<source id>:<generation>:<id>:<version>:<configuration>".
    QString signature(const MetadataSource& source) const;

    bool operator==(const MetadataProcessorDescriptor&) const = default;
};

} // namespace quorvel
