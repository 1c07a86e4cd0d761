#pragma once

#include "ai/write/quorvel_write_service.h"

namespace quorvel {

// quorvel_annotate_references: adds the AI's anchored notes to references
// on one or more boards; never edits or removes what is there.
// The handler of one tool over the shared write service.
class QuorvelAnnotateReferences {
public:
    QuorvelAnnotateReferences() = delete;

    static QuorvelMCPResponse annotate(QuorvelWriteService& service, QuorvelWriteService::Call& call);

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
