#pragma once

#include "ai/write/quorvel_write_service.h"

namespace quorvel {

// The names every board tool's handler works with: the write service's
// call, its edits and what it reports about a board's layout. A handler
// class derives from it and answers through static functions over the
// shared write service.
struct QuorvelToolHandler {
    using Context = QuorvelWriteService::Context;
    using Call = QuorvelWriteService::Call;
    using BoardEdit = QuorvelWriteService::BoardEdit;
    using EditMap = QuorvelWriteService::EditMap;
    using LabelVocabulary = QuorvelWriteService::LabelVocabulary;
    using LayoutReport = QuorvelWriteService::LayoutReport;
    using GroupingMismatch = QuorvelWriteService::GroupingMismatch;
};

} // namespace quorvel
