/*
 * Writes deliberately dropped failures to the log as warnings, with their context.
 */
#include "ai/changes/ai_support.h"

#include "platform/logging.h"

namespace quorvel {

void aiIgnoreFailure(const char* while_, const std::exception& error)
{
    qCWarning(lcCanvas) << "Ignored a failure while" << while_ << ":" << error.what();
}

} // namespace quorvel
