/*
 * Answers the JSON-RPC methods that an AI application sends over stdio, and passes what needs the
 * running application through the injected bridge call. The transport hands each request to one
 * dispatcher, which picks the method by name. A tool call goes over the bridge, may stop to ask
 * the user for approval through the same transport, and is then wrapped as a tool result. The peer
 * state is filled by initialize and read by tool calls, so initialize has to be finished first.
 * Misuse of the protocol is thrown as a JSON-RPC error, while a failed tool call is an ordinary
 * result with its error flag set.
 */
#include "ai/bridge/quorvel_mcp_server.h"

#include "ai/bridge/quorvel_mcp_arguments.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_stdio_transport.h"
#include "ai/bridge/quorvel_mcp_tools.h"

#include <QMap>

namespace quorvel {

namespace {

// listResources puts this prefix on and readResource takes it off, so both depend on the same
// text.
const QString kScopePrefix = QStringLiteral("quorvel://scope/");
const QString kBriefPrefix = QStringLiteral("quorvel://briefs/");

// The text travels twice: in the message behind "Invalid params: ", and alone as "detail" in the
// data, where a client can read it without the prefix.
JsonRpcError invalidParams(const QString& text)
{
    return JsonRpcError(JsonRpcError::kInvalidParams, QStringLiteral("Invalid params: ") + text,
                        JsonValue(JsonObject{{QStringLiteral("detail"), text}}));
}

// Tool results carry the payload in the escaped compact form.
QString payloadText(const JsonObject& payload)
{
    JsonValue::WriteOptions options;
    options.escapeSlashes = true;
    return QString::fromUtf8(JsonValue(payload).serialize(options));
}

// Reads the level from the reply to "__access". A failure reply made of just a status and a
// message has no level, so it counts as writable and the changing tools are listed.
bool canWrite(const QuorvelMCPResponse& access)
{
    const auto found = access.payload.find(QStringLiteral("level"));
    if (found == access.payload.end() || !found->second.isString())
        return true;
    const QString level = found->second.toString();
    // Only a level that names one of the two read-only levels withholds the
    // changing tools; anything unreadable lists them all.
    return level != u"off" && level != u"readOnly";
}

// Names the largest argument of a call whose request is too large to pass.
QString oversizedCallMessage(const JsonObject& arguments)
{
    QString largest;
    qsizetype largestBytes = -1;
    for (const auto& [key, value] : arguments) {
        // Sizes are compared as serialized bytes, the same measure as the frame limit, so escapes
        // count too.
        const qsizetype bytes = value.serialize().size();
        if (bytes > largestBytes) {
            largest = key;
            largestBytes = bytes;
        }
    }
    // Rounds up, so an argument just over the limit never reads as equal to it: 131073 bytes show
    // as 129 KiB against the 128 KiB allowed.
    return largest + QStringLiteral(" holds ") + QString::number((largestBytes + 1023) / 1024)
        + QStringLiteral(" KiB; one call carries at most ") + QString::number(QuorvelMCPLocalBridge::kRequestBudget / 1024)
        + QStringLiteral(" KiB of arguments. Split it over several calls.");
}

} // namespace

// Each request this object sends goes through the given bridge call and carries this connection
// id.
QuorvelMCPServer::QuorvelMCPServer(QString connectionID, BridgeCall bridge)
    : connectionID_(std::move(connectionID))
    , bridge_(std::move(bridge))
{
}

// The first entry has a role of its own: initialize offers it to a client that asks for a version
// not in the list.
const QStringList& QuorvelMCPServer::protocolVersions()
{
    static const QStringList versions = {QStringLiteral("2025-11-25"), QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                         QStringLiteral("2024-11-05")};
    return versions;
}

QString QuorvelMCPServer::socketPath(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--bridge"));
    // A "--bridge" that stands last has no path behind it and falls through to the default. If the
    // option is repeated, the first one counts.
    if (at >= 0 && at + 1 < arguments.size())
        return QuorvelMCPLocalBridge::absolutePath(arguments[at + 1]);
    return QuorvelMCPLocalBridge::defaultSocketPath();
}

QuorvelMCPResponse QuorvelMCPServer::unavailableReply()
{
    return QuorvelMCPResponse::failure(QStringLiteral("APP_UNAVAILABLE"),
                                       QStringLiteral("Open Quorvel, then retry. If AI access is Off, the user can turn it on in AI > AI Access."));
}

QuorvelMCPResponse QuorvelMCPServer::call(const QuorvelMCPRequest& request, const QString& socketPath,
                                          const QuorvelMCPBridgeTiming& timing)
{
    try {
        // With the default timing this waits up to 35 seconds: 30 for the reply and 5 of margin.
        return QuorvelMCPLocalBridge::call(request, socketPath, timing.clientWait());
    } catch (const std::exception&) {
        // A closed application, a time-out and a malformed reply all end here, so the caller gets
        // a response to pass on instead of an exception.
        return unavailableReply();
    }
}

void QuorvelMCPServer::run(int input, int output)
{
    QuorvelMCPStdioTransport transport(input, output);
    // Set before the transport runs, because a handler may need it at once: approve sends its
    // question to the user through this pointer.
    transport_ = &transport;
    transport.run([this](const QString& method, const JsonValue& params) { return handle(method, params); },
                  [](const QString&, const JsonValue&) {
                      // "notifications/initialized" and the like need no answer.
                  },
                  // A call sent right behind initialize, without waiting for
                  // its answer, must still see the client's capabilities.
                  {QStringLiteral("initialize")});
    // The transport is a local of this method, so the pointer must not outlast it; approve treats
    // null as having nobody to ask.
    transport_ = nullptr;
}

// The client and the elicitation flag stay unset here. callTool fills in both and the approval
// request only the client; requests for access, scopes and briefs go out without them.
QuorvelMCPRequest QuorvelMCPServer::bridgeRequest(const QString& name, JsonObject arguments) const
{
    return QuorvelMCPRequest{name, std::move(arguments), connectionID_, std::nullopt, std::nullopt};
}

JsonValue QuorvelMCPServer::handle(const QString& method, const JsonValue& params)
{
    if (method == u"initialize")
        return initialize(params);
    // Answered without the bridge, so a ping succeeds even while the application is closed.
    if (method == u"ping")
        return JsonValue(JsonObject{});
    if (method == u"tools/list")
        return listTools();
    if (method == u"tools/call")
        return callTool(params);
    if (method == u"prompts/list") {
        JsonArray prompts;
        for (const QuorvelMCPPrompt& prompt : QuorvelMCPTools::promptDefinitions())
            prompts.push_back(prompt.toJson());
        return JsonValue(JsonObject{{QStringLiteral("prompts"), JsonValue(std::move(prompts))}});
    }
    if (method == u"prompts/get")
        return getPrompt(params);
    if (method == u"resources/list")
        return listResources();
    if (method == u"resources/read")
        return readResource(params);
    // Reached only when no name above matched; the comparisons are exact, including case.
    throw JsonRpcError(JsonRpcError::kMethodNotFound, QStringLiteral("Method not found: ") + method);
}

JsonValue QuorvelMCPServer::initialize(const JsonValue& params)
{
    // Until this has run, the peer has no client name and its elicitation flag is false, so
    // approve would hand proposals back without asking the user.
    peer_.initialize(params[QStringLiteral("clientInfo")], params[QStringLiteral("capabilities")]);
    const QString requested = params[QStringLiteral("protocolVersion")].toString();
    // A version from the list is echoed; any other, or none at all, is answered with the first
    // entry.
    const QString version = protocolVersions().contains(requested) ? requested : protocolVersions().first();
    // False because this class sends no notice when a list changes. In the same way "subscribe" is
    // false below, as the dispatcher knows no such method.
    const auto noChanges = [] { return JsonValue(JsonObject{{QStringLiteral("listChanged"), false}}); };
    return JsonValue(JsonObject{
        {QStringLiteral("protocolVersion"), version},
        {QStringLiteral("capabilities"),
         JsonValue(JsonObject{{QStringLiteral("tools"), noChanges()},
                              {QStringLiteral("prompts"), noChanges()},
                              {QStringLiteral("resources"),
                               JsonValue(JsonObject{{QStringLiteral("listChanged"), false}, {QStringLiteral("subscribe"), false}})}})},
        {QStringLiteral("serverInfo"),
         JsonValue(JsonObject{{QStringLiteral("name"), QStringLiteral("quorvel")}, {QStringLiteral("version"), QStringLiteral("0.2.0")}})},
        {QStringLiteral("instructions"), QuorvelMCPTools::instructions()},
    });
}

JsonValue QuorvelMCPServer::listTools()
{
    // The level is asked for on each listing and not remembered, so a changed access setting shows
    // at the client's next tools/list.
    const bool writable = canWrite(bridge_(bridgeRequest(QStringLiteral("__access"))));
    JsonArray tools;
    for (const QuorvelMCPToolDefinition& definition : QuorvelMCPTools::definitions(writable))
        tools.push_back(definition.tool());
    return JsonValue(JsonObject{{QStringLiteral("tools"), JsonValue(std::move(tools))}});
}

JsonValue QuorvelMCPServer::toolResult(const QuorvelMCPResponse& response)
{
    JsonArray content;
    // The payload goes out twice: here as text, for clients that read only the content, and below
    // as structuredContent.
    content.emplace_back(JsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), payloadText(response.payload)}});
    for (const QuorvelMCPImage& image : response.images)
        content.emplace_back(JsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                        {QStringLiteral("data"), image.data},
                                        {QStringLiteral("mimeType"), image.mimeType}});
    // The link is added only to a successful reply whose "resource_uri" is a string; the client
    // can then fetch the brief with resources/read.
    const auto uri = response.payload.find(QStringLiteral("resource_uri"));
    if (!response.isError && uri != response.payload.end() && uri->second.isString())
        content.emplace_back(JsonObject{
            {QStringLiteral("type"), QStringLiteral("resource_link")},
            {QStringLiteral("uri"), uri->second},
            {QStringLiteral("name"), QStringLiteral("creation-brief")},
            {QStringLiteral("title"), QStringLiteral("Quorvel creation brief")},
            {QStringLiteral("description"), QStringLiteral("Temporary source-backed brief for this connection; access is rechecked on read.")},
            {QStringLiteral("mimeType"), QStringLiteral("application/json")},
        });
    return JsonValue(JsonObject{{QStringLiteral("content"), JsonValue(std::move(content))},
                                {QStringLiteral("structuredContent"), JsonValue(response.payload)},
                                {QStringLiteral("isError"), response.isError}});
}

JsonValue QuorvelMCPServer::callTool(const JsonValue& params)
{
    const JsonValue& name = params[QStringLiteral("name")];
    if (!name.isString())
        throw invalidParams(QStringLiteral("tools/call needs a tool name."));
    const JsonValue& arguments = params[QStringLiteral("arguments")];
    // Left-out or null arguments pass, as a tool may need none. An array or a plain value is a
    // protocol error, not a tool failure.
    if (!arguments.isNull() && !arguments.isObject())
        throw invalidParams(QStringLiteral("Tool arguments must be an object."));
    // Only catalogue names travel: an internal name such as the approval
    // request must never be callable by the assistant itself.
    if (!QuorvelMCPTools::definition(name.toString()))
        return toolResult(QuorvelMCPResponse::failure(QStringLiteral("UNKNOWN_TOOL"), QStringLiteral("Choose a tool returned by tools/list.")));

    // A call too large for the bridge's frame is answered here, with the
    // limit it broke; every other check is the application's.
    std::optional<QuorvelMCPFailure> refused;
    // The object is built only for the checks in its constructor and dropped at once. An exceeded
    // budget is answered here; any other failure is just kept, and a call that fits the frame
    // still goes to the application.
    try {
        QuorvelMCPArguments(arguments.toObject(), name.toString());
    } catch (const QuorvelMCPFailure& failure) {
        if (failure.code == u"BUDGET_EXCEEDED")
            return toolResult(QuorvelMCPResponse::failure(failure.code, failure.message));
        refused = failure;
    }

    // One snapshot serves both the request and the approval step, so the two go by the same client
    // and the same elicitation flag.
    const QuorvelMCPPeer::State peer = peer_.state();
    QuorvelMCPRequest request = bridgeRequest(name.toString(), arguments.toObject());
    request.client = peer.client;
    request.elicitation = peer.elicitation;
    // The application would refuse the frame unread and the call would look
    // like a closed application: the reply names the argument instead, with
    // the application's own message when its check would refuse the call.
    if (request.encoded().size() > QuorvelMCPLocalBridge::kRequestBudget) {
        // The kept failure comes first: advice to split the call would not help a call whose
        // arguments are wrong in another way.
        if (refused)
            return toolResult(QuorvelMCPResponse::failure(refused->code, refused->message));
        return toolResult(QuorvelMCPResponse::failure(QStringLiteral("BUDGET_EXCEEDED"), oversizedCallMessage(arguments.toObject())));
    }
    // approve sees the raw reply and may replace it with the outcome of the approved change; only
    // the final one is wrapped.
    return toolResult(approve(bridge_(request), peer));
}

// Lets the user approve a proposed change in the AI application's own form and returns the reply
// to that approval. If the reply is no such proposal, the client cannot show forms, the question
// fails or the user does not agree, the reply comes back unchanged. The AI application then still
// sees the status the application sent.
QuorvelMCPResponse QuorvelMCPServer::approve(const QuorvelMCPResponse& reply, const QuorvelMCPPeer::State& peer)
{
    const JsonValue payload(reply.payload);
    const JsonValue& proposal = payload[QStringLiteral("proposal_id")];
    const JsonValue& hash = payload[QStringLiteral("payload_hash")];
    // All of these must hold before the user is asked. The proposal id and the hash have to be
    // strings because both are sent back with the approval.
    if (!peer.elicitation || payload[QStringLiteral("status")] != JsonValue(QStringLiteral("APPROVAL_REQUIRED"))
        || payload[QStringLiteral("elicitable")] != JsonValue(true) || !proposal.isString() || !hash.isString() || !transport_)
        return reply;

    const JsonValue& summary = payload[QStringLiteral("summary")];
    const QString message = (summary.isString() ? summary.toString() : QStringLiteral("Approve this change in Quorvel?"))
        + QStringLiteral(" You can undo it from Quorvel's AI Changes.");
    // The box starts as false, so a form sent off untouched approves nothing.
    const JsonValue schema(JsonObject{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("title"), QStringLiteral("Approve in Quorvel")},
        {QStringLiteral("properties"),
         JsonValue(JsonObject{{QStringLiteral("approve"), JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("boolean")},
                                                                               {QStringLiteral("title"), QStringLiteral("Approve this change")},
                                                                               {QStringLiteral("default"), false}})}})},
        {QStringLiteral("required"), JsonValue(JsonArray{JsonValue(QStringLiteral("approve"))})},
    });
    JsonValue answer;
    try {
        // The tool call waits here for the client's answer; its own result is not sent before
        // that.
        answer = transport_->request(QStringLiteral("elicitation/create"),
                                     JsonValue(JsonObject{{QStringLiteral("message"), message}, {QStringLiteral("requestedSchema"), schema}}));
    } catch (const std::exception&) {
        // A failed or unanswered question never counts as consent.
        return reply;
    }
    // Both parts are needed: a user can accept the form and leave the box unticked, which is a no.
    if (answer[QStringLiteral("action")] != JsonValue(QStringLiteral("accept"))
        || answer[QStringLiteral("content")][QStringLiteral("approve")] != JsonValue(true))
        return reply;
    // The id and the hash go back just as they came, so the approval names the very proposal the
    // form was about. The reply to it does not pass through approve again, so one tool call asks
    // the user at most once.
    QuorvelMCPRequest approval = bridgeRequest(QStringLiteral("__approve_proposal"),
                                               JsonObject{{QStringLiteral("proposal_id"), proposal}, {QStringLiteral("payload_hash"), hash}});
    approval.client = peer.client;
    return bridge_(approval);
}

JsonValue QuorvelMCPServer::getPrompt(const JsonValue& params)
{
    const QString name = params[QStringLiteral("name")].toString();
    QMap<QString, QString> values;
    for (const auto& [key, value] : params[QStringLiteral("arguments")].toObject()) {
        // A value that is no string is dropped here, so promptText sees that argument as not
        // given.
        if (value.isString())
            values.insert(key, value.toString());
    }
    const std::optional<QString> text = QuorvelMCPTools::promptText(name, values);
    // An unknown name and a missing argument cannot be told apart at this point, so the message
    // covers both.
    if (!text)
        throw invalidParams(QStringLiteral(
            "Unknown prompt or missing required argument. Use prompts/list to see the available prompts and their arguments."));
    JsonObject result{{QStringLiteral("messages"),
                       JsonValue(JsonArray{JsonValue(JsonObject{
                           {QStringLiteral("role"), QStringLiteral("user")},
                           {QStringLiteral("content"),
                            JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), *text}})}})})}};
    // The description is only an addition: it is looked up by name in the catalogue, and without a
    // match the result goes out without one.
    for (const QuorvelMCPPrompt& prompt : QuorvelMCPTools::promptDefinitions()) {
        if (prompt.name == name) {
            result[QStringLiteral("description")] = prompt.description;
            break;
        }
    }
    return JsonValue(std::move(result));
}

JsonValue QuorvelMCPServer::listResources()
{
    const QuorvelMCPResponse reply = bridge_(bridgeRequest(QStringLiteral("__list_scopes")));
    JsonArray resources;
    const auto scopes = reply.payload.find(QStringLiteral("scopes"));
    // An error reply or one without scopes gives an empty list and not a JSON-RPC error, so a
    // client that lists resources at startup does not fail when the application cannot answer.
    if (!reply.isError && scopes != reply.payload.end()) {
        for (const JsonValue& scope : scopes->second.toArray()) {
            const JsonValue& id = scope[QStringLiteral("scope_id")];
            const JsonValue& title = scope[QStringLiteral("title")];
            const JsonValue& type = scope[QStringLiteral("scope_type")];
            // One malformed scope is passed over and the others stay listed.
            if (!id.isString() || !title.isString() || !type.isString())
                continue;
            // The id is appended as it is, without percent-encoding, because readResource takes
            // the rest of the URI as the id unchanged.
            resources.emplace_back(JsonObject{
                {QStringLiteral("name"), title},
                {QStringLiteral("uri"), kScopePrefix + id.toString()},
                {QStringLiteral("description"), QStringLiteral("Overview of the ") + type.toString() + QStringLiteral(" \"") + title.toString()
                                                    + QStringLiteral("\": its groups of references, headings and palettes.")},
                {QStringLiteral("mimeType"), QStringLiteral("application/json")},
            });
        }
    }
    return JsonValue(JsonObject{{QStringLiteral("resources"), JsonValue(std::move(resources))}});
}

JsonValue QuorvelMCPServer::readResource(const JsonValue& params)
{
    const QString uri = params[QStringLiteral("uri")].toString();
    QuorvelMCPRequest request;
    if (uri.startsWith(kBriefPrefix))
        request = bridgeRequest(QStringLiteral("__read_brief"), JsonObject{{QStringLiteral("uri"), uri}});
    else if (uri.startsWith(kScopePrefix))
        request = bridgeRequest(QStringLiteral("__read_scope"), JsonObject{{QStringLiteral("scope_id"), uri.mid(kScopePrefix.size())}});
    else
        throw invalidParams(QStringLiteral(
            "Readable resources are quorvel://scope/<id> overviews and temporary briefs returned by quorvel_prepare_creation_brief."));
    // The error flag is not looked at: a refusal comes back as contents whose text holds the
    // status and the message.
    const QuorvelMCPResponse reply = bridge_(request);
    return JsonValue(JsonObject{
        {QStringLiteral("contents"), JsonValue(JsonArray{JsonValue(JsonObject{{QStringLiteral("uri"), uri},
                                                                              {QStringLiteral("mimeType"), QStringLiteral("application/json")},
                                                                              {QStringLiteral("text"), payloadText(reply.payload)}})})}});
}

} // namespace quorvel
