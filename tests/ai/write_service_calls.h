#pragma once

#include "ai/write/quorvel_write_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorvel::testing {

// A call through the write service, its reply waited for here in the test
// (the service itself never waits for one).
inline QuorvelMCPResponse executed(const std::shared_ptr<QuorvelWriteService>& writer, const QuorvelMCPRequest& request,
                                   const QuorvelWriteService::Context& context)
{
    QFuture<QuorvelMCPResponse> reply = QuorvelWriteService::answer(writer, request, context);
    // A reply not settled in time is a failure of its own: reading it would
    // block the main thread, which the reply needs to settle.
    if (!processEventsUntil([&] { return reply.isFinished(); })) {
        ADD_FAILURE() << request.name.toStdString() << " never answered";
        return QuorvelMCPResponse::failure(QStringLiteral("NEVER_ANSWERED"), request.name + QStringLiteral(" never answered."));
    }
    return reply.result();
}

// An edit transaction through the write service, its ops waited for here in
// the test; a failure is rethrown.
inline QList<AIChangeOp> transacted(QuorvelWriteService& service, const QList<BoardInfo>& boards, const QuorvelWriteService::Call& call,
                                    const QString& summary, bool record, const std::optional<QString>& live,
                                    std::function<void(QuorvelWriteService::EditMap&)> body)
{
    QFuture<QList<AIChangeOp>> written = service.transactThen(boards, call, summary, record, live, std::move(body));
    if (!processEventsUntil([&] { return written.isFinished(); }))
        throw std::runtime_error("the edit transaction never ended");
    return written.result();
}

// The same with what `body` returns beside the ops.
template <typename T>
std::pair<T, QList<AIChangeOp>> transactedWith(QuorvelWriteService& service, const QList<BoardInfo>& boards,
                                               const QuorvelWriteService::Call& call, const QString& summary, bool record,
                                               const std::optional<QString>& live, std::function<T(QuorvelWriteService::EditMap&)> body)
{
    QFuture<std::pair<T, QList<AIChangeOp>>> written = service.withBoardsThen<T>(boards, call, summary, record, live, std::move(body));
    if (!processEventsUntil([&] { return written.isFinished(); }))
        throw std::runtime_error("the edit transaction never ended");
    return written.result();
}

} // namespace quorvel::testing
