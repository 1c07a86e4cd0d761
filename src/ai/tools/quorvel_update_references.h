#pragma once

#include "ai/write/quorvel_write_service.h"

namespace quorvel {

// quorvel_update_references: labels, tile sizes, titles, note texts, palette
// colours and section moves of up to 50 references across boards.
// The handler of one tool over the shared write service.
class QuorvelUpdateReferences {
public:
    QuorvelUpdateReferences() = delete;

    static QuorvelMCPResponse update(QuorvelWriteService& service, QuorvelWriteService::Call& call);

private:
    using Context = QuorvelWriteService::Context;
    using Call = QuorvelWriteService::Call;
    using BoardEdit = QuorvelWriteService::BoardEdit;
    using EditMap = QuorvelWriteService::EditMap;
    using LabelVocabulary = QuorvelWriteService::LabelVocabulary;
    using LayoutReport = QuorvelWriteService::LayoutReport;
    using GroupingMismatch = QuorvelWriteService::GroupingMismatch;
};

} // namespace quorvel
