#pragma once

#include <QString>
#include <optional>

namespace quorvel {

// State of one metadata job, stored in metadata_jobs.state by its raw text.
enum class MetadataJobState { Queued, Running, RetryWaiting, Succeeded, Failed, Cancelled, Unavailable };

QString toString(MetadataJobState state);
std::optional<MetadataJobState> metadataJobStateFromString(const QString& text);

// The gate an extraction runs under; it has no stored form.
enum class MetadataResource { Local, Ocr, Network };

} // namespace quorvel
