/*
 * Decides once per run whether to offer connecting Claude Code and Codex, and shows that offer. A
 * call to showIfNeeded passes two gates, the in-memory flag for this run and the stored "shown"
 * key, and then checks both clients on a background pool. The verdict returns to the main thread,
 * where a due result stores the key, opens the modal prompt and, on "Set Up", posts the
 * notification that asks for the connect window. The connector, defaults, prompt and observer all
 * come in through Services, so the same path runs with replacements.
 */
#include "ui/app/quorvel_mcp_nudge.h"

#include "ai/connect/quorvel_mcp_connector.h"
#include "platform/main_thread.h"
#include "platform/notification_hub.h"
#include "platform/process_pools.h"
#include "platform/user_defaults.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace quorvel {

namespace {

// Lives as long as the process and is set before the checks start, so a second call made while
// they still run returns at once.
bool nudgeScheduled = false;

// Only these two kinds count; a client in any other state does not trigger the offer by itself.
bool nudgeMakesDue(const QuorvelMCPClientStatus& status)
{
    return status.kind == QuorvelMCPClientStatus::Kind::notConnected || status.kind == QuorvelMCPClientStatus::Kind::needsUpdate;
}

} // namespace

bool QuorvelMCPNudge::isDue(const QuorvelMCPClientStatus& claude, const QuorvelMCPClientStatus& codex)
{
    return nudgeMakesDue(claude) || nudgeMakesDue(codex);
}

QString QuorvelMCPNudge::message()
{
    return QStringLiteral("Connect Claude Code and Codex?");
}

QString QuorvelMCPNudge::informativeText()
{
    return QStringLiteral(
        "They're installed on this computer. Connect them so they can use your Quorvel references. Connected AI tools can "
        "read and edit your boards and create new ones. You can undo any AI change, and nothing you made is deleted without "
        "your approval. You can do this later from AI > Connect AI Tools.");
}

bool QuorvelMCPNudge::askWithAlert(QWidget* parent)
{
    // The parent may be null, as in the default call; the box is then a window of its own.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvel"), message(), QMessageBox::NoButton, parent);
    box.setInformativeText(informativeText());
    QPushButton* setUp = box.addButton(QStringLiteral("Set Up"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box.setDefaultButton(setUp);
    box.setObjectName(QStringLiteral("connectNudge"));
    box.exec();
    // Compared with the one accepting button, so "Not Now" and closing the box by other means both
    // give false.
    return box.clickedButton() == setUp;
}

void QuorvelMCPNudge::resetForTesting()
{
    nudgeScheduled = false;
}

void QuorvelMCPNudge::showIfNeeded()
{
    // The last member, the observer, stays empty here, which is why the other overload tests it
    // before calling.
    showIfNeeded({[] { return QuorvelMCPConnector(); }, &UserDefaults::standard(), [] { return askWithAlert(); }, {}});
}

void QuorvelMCPNudge::showIfNeeded(Services services)
{
    if (nudgeScheduled)
        return;
    // A missing key counts as not yet shown.
    if (services.defaults->boolean(QString::fromLatin1(kShownKey)).value_or(false))
        return;
    nudgeScheduled = true;
    const QuorvelMCPConnector connector = services.connector();
    QFuture<bool> checks = QtConcurrent::run(ProcessPools::background(), [connector] {
        const QuorvelMCPClientStatus claude = connector.check(QuorvelMCPClient::claude).status;
        const QuorvelMCPClientStatus codex = connector.check(QuorvelMCPClient::codex).status;
        return isDue(claude, codex);
    });
    whenSettledOnMainThread(checks, [services = std::move(services)](QFuture<bool> settled) {
        // A future that settled without a result, for example after an exception in the checks,
        // counts as not due; result() is only read when one exists.
        const bool due = settled.resultCount() > 0 && settled.result();
        if (services.checked)
            services.checked(due);
        // Leaves the stored key alone, so the next run of the application checks again.
        if (!due)
            return;
        // Stored first: quitting while the prompt is open does not bring it back.
        services.defaults->setValue(QString::fromLatin1(kShownKey), true);
        if (services.ask())
            NotificationHub::instance().post(QString::fromLatin1(kOpenConnect));
    });
}

} // namespace quorvel
