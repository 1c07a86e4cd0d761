#pragma once

#include "ai/write/quorvel_write_service.h"

namespace quorvel {

// quorvel_arrange_board: regroups one board into titled sections laid out by
// the section layout engine, refusing a plan that would not read back as
// asked.
// The handler of one tool over the shared write service.
class QuorvelArrangeBoard {
public:
    QuorvelArrangeBoard() = delete;

    static QuorvelMCPResponse arrange(QuorvelWriteService& service, QuorvelWriteService::Call& call);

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
