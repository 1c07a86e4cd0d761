#pragma once

#include "ai/write/quorvel_write_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::testing {

// A call through the write service, its reply waited for here in the test
// (the service itself never waits for one).
inline QuorvelMCPResponse executed(const std::shared_ptr<QuorvelWriteService>& writer, const QuorvelMCPRequest& request,
                                   const QuorvelWriteService::Context& context)
{
    QFuture<QuorvelMCPResponse> reply = QuorvelWriteService::answer(writer, request, context);
    EXPECT_TRUE(processEventsUntil([&] { return reply.isFinished(); })) << request.name.toStdString() << " never answered";
    return reply.result();
}

} // namespace quorvel::testing
