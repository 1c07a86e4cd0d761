/*
 * Converts job states to their stored text and back, with toString as the one table both
 * directions use.
 */
#include "metadata/metadata_job_state.h"

namespace quorvel {

QString toString(MetadataJobState state)
{
    switch (state) {
    case MetadataJobState::Queued: return QStringLiteral("queued");
    case MetadataJobState::Running: return QStringLiteral("running");
    case MetadataJobState::RetryWaiting: return QStringLiteral("retryWaiting");
    case MetadataJobState::Succeeded: return QStringLiteral("succeeded");
    case MetadataJobState::Failed: return QStringLiteral("failed");
    case MetadataJobState::Cancelled: return QStringLiteral("cancelled");
    case MetadataJobState::Unavailable: return QStringLiteral("unavailable");
    }
    // Reached only by a value outside the enumerators; gives a null string.
    return {};
}

std::optional<MetadataJobState> metadataJobStateFromString(const QString& text)
{
    // Comparing against toString keeps the directions in step, but a new state must be added to
    // this list too, or its text reads back as nullopt. Matching is case-sensitive: "Queued" finds
    // nothing.
    for (MetadataJobState state : {MetadataJobState::Queued, MetadataJobState::Running, MetadataJobState::RetryWaiting,
                                   MetadataJobState::Succeeded, MetadataJobState::Failed, MetadataJobState::Cancelled,
                                   MetadataJobState::Unavailable}) {
        if (toString(state) == text)
            return state;
    }
    return std::nullopt;
}

} // namespace quorvel
