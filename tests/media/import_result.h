/*
 * Lets a test keep what an import's completion delivers, so that it can be checked after the
 * callback has run.
 */
#pragma once

#include "media/canvas_import.h"

namespace quorvel::testing {

// What an import's completion delivered.
struct ImportResult {
    bool done = false;
    QList<CanvasImportedContent> contents;
    QStringList errors;
};

inline ImportCompletion collect(ImportResult& result)
{
    // Captures by reference, so `result` must outlive the completion.
    return [&result](QList<CanvasImportedContent> contents, QStringList errors) {
        result.done = true;
        result.contents = std::move(contents);
        result.errors = std::move(errors);
    };
}

} // namespace quorvel::testing
