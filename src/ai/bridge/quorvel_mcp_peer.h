#pragma once

#include "ai/bridge/json_value.h"

#include <QString>

#include <mutex>
#include <optional>

namespace quorvel {

// What the "--mcp" process knows of the one AI application talking to it:
// its display name and whether it can show elicitation forms. Filled by the
// initialize handshake, read by tool calls on other threads.
class QuorvelMCPPeer {
public:
    struct State {
        std::optional<QString> client;
        bool elicitation = false;
    };

    // Sets both fields from initialize's clientInfo and capabilities.
    void initialize(const JsonValue& clientInfo, const JsonValue& capabilities);
    State state() const;

    // "Claude Code", "Codex", … or the reported name cut to 40 characters.
    static QString displayName(const QString& reported);
    // Form elicitation is allowed by {}, by {"form": …}, not by {"url": …}
    // alone, and not without the member.
    static bool allowsFormElicitation(const JsonValue& capabilities);

private:
    mutable std::mutex lock_;
    State state_;
};

} // namespace quorvel
