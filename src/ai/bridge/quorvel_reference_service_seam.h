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
#include <utility>

namespace quorvel {

class ReferenceIndex;

// What the application's AI coordinator needs of the read service, so that
// the coordinator can sit above it without either including the other's
// internals. The calls that hand back futures may be made on any thread;
// the futures may finish on any thread and are continued on the main thread
// by a caller there. answer() waits, and is never called on the main thread.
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
        // How many changes the caller has heard of (commits, the board list,
        // the grant) that may leave the index behind. With a count, the
        // index is refreshed only when the count passed the last one it was
        // refreshed for; without one, on every configuration.
        std::optional<quint64> indexChanges;
        // Names one configuration as its maker prepared it (0: none). The
        // same one again, with no further change heard of, is granted what it
        // was granted before without being worked out again.
        quint64 preparation = 0;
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

    // Where one read request goes: a read tool or a cursor continuation, or
    // one of the internal "__list_scopes", "__read_scope" (scope_id) and
    // "__read_brief" (uri) requests. An internal request without its text
    // argument goes to the tools, which refuse it.
    struct Route {
        enum class Kind { Tool, ListScopes, ReadScope, ReadBrief };
        Kind kind = Kind::Tool;
        QString argument; // the scope id or the brief's address
    };
    static Route routeOf(const QuorvelMCPRequest& request)
    {
        const auto text = [&](const QString& key) -> std::optional<QString> {
            const auto found = request.arguments.find(key);
            if (found == request.arguments.end() || !found->second.isString())
                return std::nullopt;
            return found->second.toString();
        };
        if (request.name == u"__list_scopes")
            return {Route::Kind::ListScopes, {}};
        if (request.name == u"__read_scope") {
            if (const std::optional<QString> scope = text(QStringLiteral("scope_id")))
                return {Route::Kind::ReadScope, *scope};
        }
        if (request.name == u"__read_brief") {
            if (const std::optional<QString> uri = text(QStringLiteral("uri")))
                return {Route::Kind::ReadBrief, *uri};
        }
        return {};
    }

    // One read request, routed as routeOf() says. Never fails.
    QFuture<QuorvelMCPResponse> route(const QuorvelMCPRequest& request)
    {
        const Route where = routeOf(request);
        switch (where.kind) {
        case Route::Kind::ListScopes: return listScopes();
        case Route::Kind::ReadScope: return scopeSummary(where.argument);
        case Route::Kind::ReadBrief: return readBrief(where.argument, request.connectionID);
        case Route::Kind::Tool: break;
        }
        return execute(request);
    }

    // Configures one request's grant and routes the request under it,
    // waiting on the calling thread, which is never the main thread (a
    // refresh of the index reads its listing there). Throws what configuring
    // throws.
    virtual QuorvelMCPResponse answer(const Configuration& configuration, const QuorvelMCPRequest& request)
    {
        configure(configuration).waitForFinished();
        return route(request).result();
    }

    // Makes a read service over a workspace's index. Installed once by the
    // program; without one, read requests are answered as unavailable.
    using Factory = std::function<std::shared_ptr<QuorvelReferenceServiceSeam>(std::shared_ptr<ReferenceIndex>)>;
};

} // namespace quorvel
