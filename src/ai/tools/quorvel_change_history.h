#pragma once

#include "ai/write/quorvel_write_service.h"

namespace quorvel {

// The change history tool: a proposal's state and result, one change set,
// or the calling connection's recent change sets and pending proposals.
// Reads the AI change journal; its only write stores a pending proposal
// found past its expiry as expired. Whatever it shows of a board that the
// call may not read is left out.
class QuorvelChangeHistory {
public:
    QuorvelChangeHistory() = delete;

    static constexpr int kRecentChangeSets = 10;
    static constexpr int kOpsShown = 50;

    static QuorvelMCPResponse getChanges(QuorvelWriteService& service, QuorvelWriteService::Call& call);

    static inline const QString kHiddenSummary = QStringLiteral("A change that involves boards hidden from AI tools.");
    static inline const QString kUnreadableSummary
        = QStringLiteral("This step could not be read from the AI change journal; undoing the change set leaves it in place and says so.");
};

} // namespace quorvel
