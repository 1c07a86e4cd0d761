#pragma once

#include "ai/connect/quorvel_mcp_client.h"

#include <QString>

#include <functional>

class QWidget;

namespace quorvel {

class QuorvelMCPConnector;
class UserDefaults;

// The one-time offer to connect Claude Code and Codex when either is on this
// computer but not registered, or registered with an old launcher path. At
// most one check per run; once the prompt has been shown it never returns.
class QuorvelMCPNudge {
public:
    static constexpr const char* kShownKey = "quorvel.mcp.connectNudgeShown";
    static constexpr const char* kOpenConnect = "quorvel.openAIConnect";

    struct Services {
        std::function<QuorvelMCPConnector()> connector;
        UserDefaults* defaults = nullptr;
        // Shows the modal prompt; true when "Set Up" was chosen.
        std::function<bool()> ask;
        // Told whether the prompt was due once the checks have ended.
        std::function<void(bool due)> checked;
    };

    // Returns at once; the checks run off the GUI thread and the prompt
    // follows on it.
    static void showIfNeeded();
    static void showIfNeeded(Services services);

    static bool isDue(const QuorvelMCPClientStatus& claude, const QuorvelMCPClientStatus& codex);
    static QString message();
    static QString informativeText();
    // The modal prompt; true for "Set Up".
    static bool askWithAlert(QWidget* parent = nullptr);
    // For tests: forget that this run already checked.
    static void resetForTesting();
};

} // namespace quorvel
