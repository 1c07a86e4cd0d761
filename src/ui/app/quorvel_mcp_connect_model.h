#pragma once

#include "ai/connect/quorvel_claude_desktop.h"
#include "ai/connect/quorvel_mcp_connector.h"
#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// The model behind the "Connect AI Tools" window: the latest check of each
// coding assistant, the desktop assistant's status, whether a test or a
// desktop install runs, and the one notice line that reports the outcome of
// the last action. It decides nothing about detection itself: it runs the
// connector off the GUI thread and turns its results and errors into row
// state and notices. Lives on the GUI thread; `changed` follows every change.
class QuorvelMCPConnectModel : public QObject {
    Q_OBJECT

public:
    struct Row {
        std::optional<QuorvelMCPClientStatus> status;
        bool busy = false;
        std::optional<QString> warning;
        std::optional<QString> shadowedCopy;
        bool operator==(const Row&) const = default;
    };
    struct Notice {
        QString text;
        bool isError = false;
        bool operator==(const Notice&) const = default;
    };
    // What the model asks of the desktop: the clipboard, opening a link and
    // whether an application handles "cursor:" links.
    struct Desktop {
        std::function<void(const QString&)> copyText;
        std::function<bool(const QUrl&)> openUrl;
        std::function<bool()> cursorInstalled;
        static Desktop system();
    };

    QuorvelMCPConnectModel(QuorvelMCPConnector connector, QuorvelClaudeDesktop claudeDesktop,
                           std::shared_ptr<Clock> clock = Clock::system(), Desktop desktop = Desktop::system(),
                           QObject* parent = nullptr);
    ~QuorvelMCPConnectModel() override;

    Row row(QuorvelMCPClient client) const { return rows_.value(int(client)); }
    bool testing() const { return testing_; }
    std::optional<QuorvelClaudeDesktop::Status> desktop() const { return desktop_; }
    bool desktopBusy() const { return desktopBusy_; }
    std::optional<Notice> notice() const { return notice_; }
    bool anyConnected() const;
    // Whether an application opens "cursor:" links, as the last refresh found.
    bool cursorInstalled() const { return cursorInstalled_; }
    // Replaces the clipboard's content with the text.
    void copyPlainText(const QString& text) { desktopServices_.copyText(text); }
    const QuorvelMCPConnector& connector() const { return connector_; }
    const QuorvelClaudeDesktop& claudeDesktop() const { return claudeDesktop_; }
    // Whether a refresh is running.
    bool refreshing() const { return refreshing_; }

    void say(const QString& text, bool error, double seconds);
    // The desktop status, then Claude Code's check, then Codex's.
    void refresh();
    // A refresh when the application becomes active again: skipped while one
    // runs and within 5 seconds of the last one's end.
    void refreshOnActivation();
    void recheck(QuorvelMCPClient client, std::function<void()> done = {});
    void connectClient(QuorvelMCPClient client);
    void disconnectClient(QuorvelMCPClient client);
    void installClaudeDesktop();
    void runTest();
    void copySetupCommand(QuorvelMCPClient client);
    void copyConfig();
    void copyLauncherPath();
    void addToCursor();

    static constexpr double kActivationQuiet = 5.0;

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    void offMainThread(std::function<T()> work, std::function<void(T)> then);
    void registration(QuorvelMCPClient client, bool connecting);
    void copyResult(const std::function<QString()>& text, const QString& success);
    void waitForExtension(int remaining);
    Row& mutableRow(QuorvelMCPClient client);

    QuorvelMCPConnector connector_;
    QuorvelClaudeDesktop claudeDesktop_;
    std::shared_ptr<Clock> clock_;
    Desktop desktopServices_;
    QHash<int, Row> rows_;
    bool testing_ = false;
    std::optional<QuorvelClaudeDesktop::Status> desktop_;
    bool desktopBusy_ = false;
    std::optional<Notice> notice_;
    QUuid noticeToken_ = QUuid::createUuid();
    bool refreshing_ = false;
    bool cursorInstalled_ = false;
    std::optional<double> lastRefreshEnd_;
    QThreadPool workers_;
};

} // namespace quorvel
