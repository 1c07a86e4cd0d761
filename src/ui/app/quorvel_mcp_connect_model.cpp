/*
 * Keeps the connection state of the MCP clients and turns each user action into a short notice.
 * Slow work runs on the model's own thread pool through offMainThread, and its continuation
 * updates the rows and flags and emits changed() so that a view can read the state again.
 * Connecting and disconnecting share registration, which ends with recheck, so a row shows what
 * the connector finds and not what the action hoped for. Clipboard and link actions run directly
 * in the caller through the injected Desktop functions.
 */
#include "ui/app/quorvel_mcp_connect_model.h"

#include "ai/connect/quorvel_mcp_integration.h"
#include "platform/main_thread.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace quorvel {

namespace {

// The bytes of what() are read as UTF-8, so exceptions that reach this model should carry text a
// user can read: it is shown unchanged as the notice.
QString connectErrorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

QString clientDisplayName(QuorvelMCPClient client)
{
    return clientInfo(client).displayName;
}

// Whether the desktop has a handler for "cursor:" links.
bool cursorHandlerRegistered()
{
    // Blocks for up to five seconds, which is why refresh runs it on a worker. A failure to start
    // or a timeout counts as "no handler", and so does a clean exit that printed only whitespace.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/cursor")});
    if (!query.waitForFinished(5000))
        return false;
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

QuorvelMCPConnectModel::Desktop QuorvelMCPConnectModel::Desktop::system()
{
    Desktop desktop;
    desktop.copyText = [](const QString& text) {
        // The clipboard takes ownership of the mime data, so it must be heap-allocated and not
        // deleted here.
        auto* data = new QMimeData;
        data->setText(text);
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setMimeData(data);
    };
    desktop.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // This is the one entry callers test before use, so it may be left empty; copyText and openUrl
    // are called without a test and must be set.
    desktop.cursorInstalled = cursorHandlerRegistered;
    return desktop;
}

QuorvelMCPConnectModel::QuorvelMCPConnectModel(QuorvelMCPConnector connector, QuorvelClaudeDesktop claudeDesktop,
                                               std::shared_ptr<Clock> clock, Desktop desktop, QObject* parent)
    : QObject(parent)
    , connector_(std::move(connector))
    , claudeDesktop_(std::move(claudeDesktop))
    , clock_(std::move(clock))
    , desktopServices_(std::move(desktop))
{
    // Work beyond four running tasks queues. One refresh takes at most two threads, the Cursor
    // query and one client check, which leaves room for a registration or a test.
    workers_.setMaxThreadCount(4);
}

QuorvelMCPConnectModel::~QuorvelMCPConnectModel()
{
    // Checks that are still running finish on their workers; their results
    // find no model and are dropped.
    workers_.waitForDone();
}

// The work runs on a pool thread and must not touch the model's members; callers capture copies
// instead. The continuation gets the result and is where members may be changed.
template <typename T>
void QuorvelMCPConnectModel::offMainThread(std::function<T()> work, std::function<void(T)> then)
{
    continueOnMainThread(QtConcurrent::run(&workers_, std::move(work)), this, std::move(then));
}

QuorvelMCPConnectModel::Row& QuorvelMCPConnectModel::mutableRow(QuorvelMCPClient client)
{
    return rows_[int(client)];
}

// Answers from the last stored results without checking anything, so a client whose first check
// has not finished counts as not connected.
bool QuorvelMCPConnectModel::anyConnected() const
{
    for (QuorvelMCPClient client : allClients()) {
        const Row found = row(client);
        if (found.status && found.status->kind == QuorvelMCPClientStatus::Kind::connected)
            return true;
    }
    return desktop_ == QuorvelClaudeDesktop::Status::connected;
}

void QuorvelMCPConnectModel::say(const QString& text, bool error, double seconds)
{
    // The token ties the timer to this notice. If a 12-second notice is followed 5 seconds later
    // by an 8-second one, the first timer fires at 12, finds another token and does nothing; the
    // second clears its own notice at 13.
    const QUuid token = QUuid::createUuid();
    noticeToken_ = token;
    notice_ = Notice{text, error};
    Q_EMIT changed();
    clock_->schedule(seconds, this, [this, token] {
        if (noticeToken_ != token)
            return;
        notice_.reset();
        Q_EMIT changed();
    });
}

void QuorvelMCPConnectModel::recheck(QuorvelMCPClient client, std::function<void()> done)
{
    // The worker gets its own copy of the connector, so it does not read the member from another
    // thread.
    const QuorvelMCPConnector connector = connector_;
    offMainThread<QuorvelMCPClientCheck>([connector, client] { return connector.check(client); },
                                         [this, client, done = std::move(done)](QuorvelMCPClientCheck checked) {
                                             Row& updated = mutableRow(client);
                                             updated.status = checked.status;
                                             updated.warning = checked.warning;
                                             updated.shadowedCopy = checked.shadowedCopy;
                                             Q_EMIT changed();
                                             // Runs after the row is updated and announced, so a
                                             // caller can chain a further check or clear its busy
                                             // flag on fresh data.
                                             if (done)
                                                 done();
                                         });
}

void QuorvelMCPConnectModel::refresh()
{
    refreshing_ = true;
    desktop_ = claudeDesktop_.status();
    Q_EMIT changed();
    if (desktopServices_.cursorInstalled) {
        offMainThread<bool>(desktopServices_.cursorInstalled, [this](bool installed) {
            cursorInstalled_ = installed;
            Q_EMIT changed();
        });
    }
    // The clients are checked one after the other, so refreshing_ falls only when both rows are
    // current. The Cursor query above is not part of this chain and may finish later.
    recheck(QuorvelMCPClient::claude, [this] {
        recheck(QuorvelMCPClient::codex, [this] {
            refreshing_ = false;
            lastRefreshEnd_ = clock_->monotonicSeconds();
            Q_EMIT changed();
        });
    });
}

void QuorvelMCPConnectModel::refreshOnActivation()
{
    if (refreshing_)
        return;
    // The quiet time counts from the end of the last refresh, not its start. Before the first one
    // has ended there is no time to compare, and the refresh goes ahead.
    if (lastRefreshEnd_ && clock_->monotonicSeconds() - *lastRefreshEnd_ < kActivationQuiet)
        return;
    refresh();
}

void QuorvelMCPConnectModel::registration(QuorvelMCPClient client, bool connecting)
{
    // Stays set until the recheck at the end has stored its result, so the row is not released
    // while it still shows the old status.
    mutableRow(client).busy = true;
    Q_EMIT changed();
    const QuorvelMCPConnector connector = connector_;
    offMainThread<std::optional<QString>>(
        [connector, client, connecting]() -> std::optional<QString> {
            try {
                if (connecting)
                    connector.connect(client);
                else
                    connector.disconnect(client);
            } catch (const std::exception& error) {
                // The error becomes a value here: text means failure and an empty optional means
                // success, which the continuation uses to choose the notice.
                return connectErrorText(error);
            }
            return std::nullopt;
        },
        [this, client, connecting](std::optional<QString> failure) {
            if (failure)
                say(*failure, true, 12);
            else if (connecting)
                say(QStringLiteral("Connected ") + clientDisplayName(client) + QStringLiteral(". Restart any open ") + clientDisplayName(client)
                        + QStringLiteral(" session to load Quorvel."),
                    false, 8);
            else
                say(QStringLiteral("Removed Quorvel from ") + clientDisplayName(client) + u'.', false, 5);
            // Done after a failure as well, since a failed attempt may still have changed the
            // client's setup.
            recheck(client, [this, client] {
                mutableRow(client).busy = false;
                Q_EMIT changed();
            });
        });
}

void QuorvelMCPConnectModel::connectClient(QuorvelMCPClient client)
{
    registration(client, true);
}

void QuorvelMCPConnectModel::disconnectClient(QuorvelMCPClient client)
{
    registration(client, false);
}

// A successful install call only starts the process, because the user still has to confirm in
// Claude. desktopBusy_ therefore stays set until waitForExtension ends; on failure it is cleared
// at once.
void QuorvelMCPConnectModel::installClaudeDesktop()
{
    desktopBusy_ = true;
    Q_EMIT changed();
    const QuorvelMCPConnector connector = connector_;
    const QuorvelClaudeDesktop claudeDesktop = claudeDesktop_;
    offMainThread<std::optional<QString>>(
        [connector, claudeDesktop]() -> std::optional<QString> {
            try {
                claudeDesktop.install(connector);
            } catch (const std::exception& error) {
                return connectErrorText(error);
            }
            return std::nullopt;
        },
        [this](std::optional<QString> failure) {
            if (failure) {
                say(*failure, true, 12);
                desktop_ = claudeDesktop_.status();
                desktopBusy_ = false;
                Q_EMIT changed();
                return;
            }
            // The notice lasts as long as the polling, 60 seconds against 60 waits of one second,
            // so the prompt stays up while the model is waiting unless another notice replaces it.
            say(QStringLiteral("Choose Install in Claude to finish."), false, 60);
            waitForExtension(60);
        });
}

void QuorvelMCPConnectModel::waitForExtension(int remaining)
{
    // Each round schedules the next with one less, so a start value of 60 gives at most 60 waits.
    // At 0 the polling stops whatever the status, and without a connection it ends with no new
    // notice.
    if (remaining > 0 && claudeDesktop_.status() != QuorvelClaudeDesktop::Status::connected) {
        clock_->schedule(1.0, this, [this, remaining] { waitForExtension(remaining - 1); });
        return;
    }
    desktop_ = claudeDesktop_.status();
    if (desktop_ == QuorvelClaudeDesktop::Status::connected)
        say(QStringLiteral("Installed in Claude. Start a new chat to use Quorvel."), false, 8);
    desktop_ = claudeDesktop_.status();
    desktopBusy_ = false;
    Q_EMIT changed();
}

void QuorvelMCPConnectModel::runTest()
{
    testing_ = true;
    Q_EMIT changed();
    const QuorvelMCPConnector connector = connector_;
    using Outcome = std::optional<QuorvelMCPConnector::TestOutcome>;
    offMainThread<Outcome>([connector] { return connector.testConnection(); }, [this](Outcome outcome) {
        testing_ = false;
        Q_EMIT changed();
        // An empty outcome means the helper gave no answer, so there is neither a tool count nor
        // an access state to report.
        if (!outcome) {
            say(QStringLiteral("Quorvel's helper didn't respond. Open Quorvel from its usual location and try again."), true, 10);
            return;
        }
        const QString count = QString::number(outcome->toolCount);
        switch (outcome->access) {
        case QuorvelMCPConnector::AccessState::ready:
            say(QStringLiteral("Working. ") + count + QStringLiteral(" tools are available."), false, 5);
            break;
        // The helper answered, yet this is shown as an error, because the user has to change a
        // setting before the tools are of use.
        case QuorvelMCPConnector::AccessState::accessOff:
            say(QStringLiteral("Connected, but AI access is Off. Choose a level at the top of this window."), true, 10);
            break;
        case QuorvelMCPConnector::AccessState::appClosed:
            say(count + QStringLiteral(" tools found, but the Quorvel app isn't reachable."), true, 10);
            break;
        // The access state could not be told, so the notice gives the count without claiming that
        // the connection is working.
        case QuorvelMCPConnector::AccessState::unknown:
            say(count + QStringLiteral(" tools are available."), false, 5);
            break;
        }
    });
}

void QuorvelMCPConnectModel::copyResult(const std::function<QString()>& text, const QString& success)
{
    // The text is produced before the clipboard is touched, so when it throws, the user's
    // clipboard keeps its content and only the error is shown.
    QString copied;
    try {
        copied = text();
    } catch (const std::exception& error) {
        say(connectErrorText(error), true, 5);
        return;
    }
    desktopServices_.copyText(copied);
    say(success, false, 5);
}

void QuorvelMCPConnectModel::copySetupCommand(QuorvelMCPClient client)
{
    // The command needs the launcher's path, which writeShim returns, so copying also writes the
    // launcher; a failure there is reported by copyResult.
    copyResult([this, client] { return QuorvelMCPIntegration::command(clientInfo(client).rawValue, connector_.writeShim()); },
               QStringLiteral("Copied the ") + clientDisplayName(client) + QStringLiteral(" command. Paste it into a terminal."));
}

void QuorvelMCPConnectModel::copyConfig()
{
    copyResult([this] { return connector_.configJSON(); },
               QStringLiteral("Copied the JSON config. Paste it into your app's MCP settings."));
}

void QuorvelMCPConnectModel::copyLauncherPath()
{
    copyResult([this] { return connector_.writeShim(); }, QStringLiteral("Copied the launcher path."));
}

void QuorvelMCPConnectModel::addToCursor()
{
    QUrl link;
    try {
        link = connector_.cursorInstallURL();
    } catch (const std::exception& error) {
        say(connectErrorText(error), true, 5);
        return;
    }
    // Asks again instead of relying on cursorInstalled_, which may be out of date or not yet
    // filled in. An empty function counts as not installed.
    if (!desktopServices_.cursorInstalled || !desktopServices_.cursorInstalled()) {
        say(QStringLiteral("Cursor isn't installed. Use Copy JSON Config instead."), true, 5);
        return;
    }
    desktopServices_.openUrl(link);
    say(QStringLiteral("Confirm the install in Cursor."), false, 5);
}

} // namespace quorvel
