#pragma once

#include "ai/bridge/json_value.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel {

// One call over the local bridge: a tool or internal request name, its
// arguments exactly as the AI application sent them, and who made it.
struct QuorvelMCPRequest {
    QString name;
    JsonObject arguments;
    QString connectionID;
    std::optional<QString> client;
    std::optional<bool> elicitation;

    friend bool operator==(const QuorvelMCPRequest&, const QuorvelMCPRequest&) = default;

    JsonValue toJson() const;
    QByteArray encoded() const { return toJson().serialize(); }
    // Throws JsonValueError when a required key is missing or mistyped;
    // unknown keys are ignored.
    static QuorvelMCPRequest fromJson(const JsonValue& value);
    static QuorvelMCPRequest decode(const QByteArray& bytes) { return fromJson(JsonValue::parse(bytes)); }
};

} // namespace quorvel
