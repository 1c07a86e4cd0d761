#pragma once

#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"
#include "ai/bridge/quorvel_mcp_scope.h"
#include "store/board_store.h"
#include "workspace/board_info.h"
#include "workspace/project_info.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class ReferenceIndex;

// What the application's AI coordinator needs of the read service, so that
// the coordinator can sit above it without either including the other's
// internals. Every call is made on the main thread; the futures may finish
// on any thread and are continued on the main thread by the caller.
class QuorvelReferenceServiceSeam {
public:
    // One request's grant, as the coordinator computed it.
    struct Configuration {
        QString workspaceID;
        QString title;
        QList<BoardInfo> boards;                     // readable, in workspace order
        QList<ProjectInfo> projects;                 // boards narrowed to readable ones
        QHash<QUuid, std::shared_ptr<BoardStore>> stores; // open readable boards
        std::optional<QList<BoardInfo>> indexContainers; // boards to reconcile the index with
        QList<QuorvelMCPSelection> selections;       // on readable boards
    };

    virtual ~QuorvelReferenceServiceSeam() = default;

    virtual std::shared_ptr<ReferenceIndex> index() const = 0;
    // Fails when reconciling the index fails; a new workspace id revokes
    // first.
    virtual QFuture<void> configure(const Configuration& configuration) = 0;
    // The five read tools and cursor continuations; never fails.
    virtual QFuture<QuorvelMCPResponse> execute(const QuorvelMCPRequest& request) = 0;
    virtual QFuture<QuorvelMCPResponse> listScopes() = 0;
    virtual QFuture<QuorvelMCPResponse> scopeSummary(const QString& scopeID) = 0;
    virtual QFuture<QuorvelMCPResponse> readBrief(const QString& uri, const QString& owner) = 0;
    // Drops every cursor, inspection and brief issued so far.
    virtual QFuture<void> revoke() = 0;

    // Makes a read service over a workspace's index. Installed once by the
    // program; without one, read requests are answered as unavailable.
    using Factory = std::function<std::shared_ptr<QuorvelReferenceServiceSeam>(std::shared_ptr<ReferenceIndex>)>;
};

} // namespace quorvel
