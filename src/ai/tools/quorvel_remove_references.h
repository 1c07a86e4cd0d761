#pragma once

#include "ai/write/quorvel_write_service.h"

namespace quorvel {

// quorvel_remove_references: deletes references and single annotations;
// anything of the user's waits for the user's approval in the application.
// The handler of one tool over the shared write service.
class QuorvelRemoveReferences {
public:
    QuorvelRemoveReferences() = delete;

    static QuorvelMCPResponse remove(QuorvelWriteService& service, QuorvelWriteService::Call& call);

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
