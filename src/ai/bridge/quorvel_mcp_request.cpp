/*
 * Converts a bridge request to JSON and back under the same five keys. Three are required; the
 * client and the elicitation flag are written only when set and stay unset when read back. Types
 * are checked before a value is used, so a bad request ends in an exception and never in a
 * half-filled struct.
 */
#include "ai/bridge/quorvel_mcp_request.h"

namespace quorvel {

JsonValue QuorvelMCPRequest::toJson() const
{
    JsonObject object{{QStringLiteral("name"), name},
                      {QStringLiteral("arguments"), JsonValue(arguments)},
                      {QStringLiteral("connectionID"), connectionID}};
    // Unset members are left out because fromJson refuses a client that is present but no string.
    if (client)
        object[QStringLiteral("client")] = *client;
    if (elicitation)
        object[QStringLiteral("elicitation")] = *elicitation;
    return JsonValue(std::move(object));
}

QuorvelMCPRequest QuorvelMCPRequest::fromJson(const JsonValue& value)
{
    if (!value.isObject())
        throw JsonValueError("A request must be an object.");
    const JsonValue& name = value[QStringLiteral("name")];
    const JsonValue& arguments = value[QStringLiteral("arguments")];
    const JsonValue& connection = value[QStringLiteral("connectionID")];
    if (!name.isString() || !arguments.isObject() || !connection.isString())
        throw JsonValueError("A request needs name, arguments and connectionID.");
    // The braces follow the declared order of the members; swapping name and connectionID in the
    // struct would compile and mix them up.
    QuorvelMCPRequest request{name.toString(), arguments.toObject(), connection.toString(), std::nullopt, std::nullopt};
    if (value.contains(QStringLiteral("client"))) {
        const JsonValue& client = value[QStringLiteral("client")];
        if (!client.isString())
            throw JsonValueError("client must be a string.");
        request.client = client.toString();
    }
    // A flag of false is kept as false, which is not the same as an absent one.
    if (value.contains(QStringLiteral("elicitation"))) {
        const JsonValue& elicitation = value[QStringLiteral("elicitation")];
        if (!elicitation.isBool())
            throw JsonValueError("elicitation must be a boolean.");
        request.elicitation = elicitation.toBool();
    }
    return request;
}

} // namespace quorvel
