#pragma once

#include "ai/bridge/json_value.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_peer.h"
#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quorvel {

class QuorvelMCPStdioTransport;

// The Model Context Protocol server an AI application starts with "--mcp":
// it answers the catalogue itself and forwards everything that needs the
// user's data over the local bridge, one exchange per request.
class QuorvelMCPServer {
public:
    // One bridge exchange; never throws (a failure is the unavailable reply).
    using BridgeCall = std::function<QuorvelMCPResponse(const QuorvelMCPRequest&)>;

    QuorvelMCPServer(QString connectionID, BridgeCall bridge);

    // Serves JSON-RPC on the two descriptors until the input ends and every
    // call has been answered.
    void run(int input, int output);

    // The socket of "--bridge <path>" (its first occurrence), else the
    // default one.
    static QString socketPath(const QStringList& arguments);
    // The bridge client with every failure turned into the unavailable reply.
    // It waits longer than the application does (`timing.clientWait()`).
    static QuorvelMCPResponse call(const QuorvelMCPRequest& request, const QString& socketPath,
                                   const QuorvelMCPBridgeTiming& timing = {});
    static QuorvelMCPResponse unavailableReply();

    // Newest first; a client's listed revision is kept, others get the first.
    static const QStringList& protocolVersions();
    // The protocol's tool result of a reply.
    static JsonValue toolResult(const QuorvelMCPResponse& response);

    // Dispatch of one request (public for the tests of the handlers).
    JsonValue handle(const QString& method, const JsonValue& params);

private:
    JsonValue initialize(const JsonValue& params);
    JsonValue listTools();
    JsonValue callTool(const JsonValue& params);
    QuorvelMCPResponse approve(const QuorvelMCPResponse& reply, const QuorvelMCPPeer::State& peer);
    JsonValue getPrompt(const JsonValue& params);
    JsonValue listResources();
    JsonValue readResource(const JsonValue& params);
    QuorvelMCPRequest bridgeRequest(const QString& name, JsonObject arguments = {}) const;

    QString connectionID_;
    BridgeCall bridge_;
    QuorvelMCPPeer peer_;
    QuorvelMCPStdioTransport* transport_ = nullptr;
};

} // namespace quorvel
