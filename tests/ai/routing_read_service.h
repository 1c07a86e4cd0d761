/*
 * Answers reference-service calls with fixed, already finished futures and records what it was
 * asked, so a test can check routing without a real index search. Requests pass through execute,
 * which notes the name and thread, runs an optional hook and then replies; configure shares the
 * same thread list, so its entries stand in call order across both. The lists have no lock: calls
 * must not overlap, and a test should read them once the calls are over.
 */
#pragma once

#include "ai/bridge/quorvel_reference_service_seam.h"

#include <QList>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

namespace quorvel::testing {

// A read service that answers from a table and remembers what it was told.
class RoutingReadService : public QuorvelReferenceServiceSeam {
public:
    explicit RoutingReadService(std::shared_ptr<ReferenceIndex> index)
        : index_(std::move(index))
    {
    }

    std::shared_ptr<ReferenceIndex> index() const override { return index_; }
    QFuture<void> configure(const Configuration& configuration) override
    {
        configurations.append(configuration);
        threads.append(QThread::currentThread());
        return QtFuture::makeReadyFuture();
    }
    QFuture<QuorvelMCPResponse> execute(const QuorvelMCPRequest& request) override
    {
        executed.append(request.name);
        threads.append(QThread::currentThread());
        // The hook runs on the calling thread after the request is recorded and before the reply
        // exists, so it can act in the middle of a call.
        if (duringExecute)
            duringExecute();
        // The reply echoes the requested count: 5 gives a returned_count of 5, and a request
        // without one gives 1.
        const int64_t count = request.arguments.count(QStringLiteral("count")) ? request.arguments.at(QStringLiteral("count")).toInteger() : 1;
        return QtFuture::makeReadyFuture(QuorvelMCPResponse{
            JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("returned_count"), count}}, {}, false});
    }
    QFuture<QuorvelMCPResponse> listScopes() override { return reply(QStringLiteral("scopes")); }
    QFuture<QuorvelMCPResponse> scopeSummary(const QString&) override { return reply(QStringLiteral("scope")); }
    QFuture<QuorvelMCPResponse> readBrief(const QString&, const QString& owner) override
    {
        owners.append(owner);
        return reply(QStringLiteral("brief"));
    }
    QFuture<void> revoke() override
    {
        ++revoked;
        return QtFuture::makeReadyFuture();
    }

    QList<Configuration> configurations;
    QStringList executed;
    QList<QThread*> threads; // where each configure and execute was called
    std::function<void()> duringExecute;
    QStringList owners;
    // A counter and not a flag, so a second revoke shows.
    int revoked = 0;

private:
    // The key tells which method answered: listScopes gives status "ok" and "scopes" true.
    static QFuture<QuorvelMCPResponse> reply(const QString& what)
    {
        return QtFuture::makeReadyFuture(QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {what, true}}, {}, false});
    }
    std::shared_ptr<ReferenceIndex> index_;
};

} // namespace quorvel::testing
