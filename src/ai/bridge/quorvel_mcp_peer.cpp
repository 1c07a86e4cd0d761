/*
 * Turns the two objects of the initialize handshake into a display name and an elicitation flag
 * and keeps the pair behind a mutex. The two static functions judge the name and the capability
 * and touch no shared state. The setter stores both results under one lock and the getter returns
 * a copy, so a reader on another thread gets both from the same handshake.
 */
#include "ai/bridge/quorvel_mcp_peer.h"

namespace quorvel {

void QuorvelMCPPeer::initialize(const JsonValue& clientInfo, const JsonValue& capabilities)
{
    const JsonValue& title = clientInfo[QStringLiteral("title")];
    // Only the type of the title is tested, so an empty title still wins over the name.
    const QString reported = title.isString() ? title.toString() : clientInfo[QStringLiteral("name")].toString();
    std::lock_guard guard(lock_);
    state_.client = displayName(reported);
    state_.elicitation = allowsFormElicitation(capabilities);
}

QuorvelMCPPeer::State QuorvelMCPPeer::state() const
{
    std::lock_guard guard(lock_);
    return state_;
}

QString QuorvelMCPPeer::displayName(const QString& reported)
{
    const QString name = reported.toLower();
    const auto has = [&](const char* part) { return name.contains(QLatin1String(part)); };
    // The order of the tests decides: "claude-code" also contains "claude", so the narrower name
    // must be tried first.
    if (has("claude-code") || name == u"claude code")
        return QStringLiteral("Claude Code");
    if (has("codex"))
        return QStringLiteral("Codex");
    if (has("claude"))
        return QStringLiteral("Claude");
    if (has("cursor"))
        return QStringLiteral("Cursor");
    if (has("chatgpt") || has("openai"))
        return QStringLiteral("ChatGPT");
    if (has("vscode") || has("visual studio code"))
        return QStringLiteral("VS Code");
    // Cut by characters, never inside a surrogate pair.
    QString cut;
    int characters = 0;
    // A surrogate pair counts once, so 40 emoji come back as 80 UTF-16 units.
    for (qsizetype i = 0; i < reported.size() && characters < 40; ++i, ++characters) {
        cut += reported[i];
        if (reported[i].isHighSurrogate() && i + 1 < reported.size())
            cut += reported[++i];
    }
    return cut;
}

bool QuorvelMCPPeer::allowsFormElicitation(const JsonValue& capabilities)
{
    if (!capabilities.contains(QStringLiteral("elicitation")))
        return false;
    const JsonValue& elicitation = capabilities[QStringLiteral("elicitation")];
    if (!elicitation.isObject())
        return false;
    // Asked before "url", so a client that lists both is allowed.
    if (elicitation.contains(QStringLiteral("form")))
        return true;
    return !elicitation.contains(QStringLiteral("url"));
}

} // namespace quorvel
