/*
 * Builds the actions of one AI menu and keeps their captions, check marks and visibility in step
 * with the coordinator and the change center. The constructor creates and wires each action once;
 * from then on refresh() rewrites their state from the two sources, on opening and after either of
 * them signals a change. Clicking a level writes to the coordinator and reads the result back, so
 * the menu keeps no level of its own. Undo is handed to the coordinator, while the changes, review
 * and connect items share one replaceable opener.
 */
#include "ui/app/ai_menu.h"
#include "platform/dates.h"

#include "ai/changes/ai_change_center.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ai/connect/quorvel_mcp_connector.h"
#include "ai/connect/quorvel_mcp_integration.h"
#include "onboarding/onboarding_state.h"
#include "platform/notification_hub.h"
#include "ui/app/ai_connect_view.h"
#include "ui/app/quorvel_mcp_nudge.h"
#include "workspace/workspace_store.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

namespace quorvel {

// The QMenu is the QObject parent, so this object and its connections go away with the menu. The
// coordinator and the change center are not owned and may be destroyed first, which is why both
// are held in QPointers.
AIMenu::AIMenu(QMenu* menu, std::function<WorkspaceStore*()> focusedStore, QuorvelMCPAppCoordinator& coordinator,
               AIChangeCenter& center)
    : QObject(menu)
    , menu_(menu)
    , focusedStore_(std::move(focusedStore))
    , coordinator_(&coordinator)
    , center_(&center)
{
    access_ = menu_->addMenu(QStringLiteral("AI Access"));
    auto* group = new QActionGroup(access_);
    group->setExclusive(true);
    for (AIAccessLevel level : AIAccessLevels::all()) {
        QAction* action = access_->addAction(AIAccessLevels::displayTitle(level));
        action->setCheckable(true);
        group->addAction(action);
        levels_.insert(static_cast<int>(level), action);
        // triggered comes from a click, while the setChecked() calls in refresh() emit only
        // toggled. Listening to toggled would write the level back to the coordinator on each
        // refresh.
        connect(action, &QAction::triggered, this, [this, level] {
            if (coordinator_)
                coordinator_->setLevel(level);
            // Qt has already moved the check mark to the clicked item; reading the level again
            // shows what the coordinator really holds.
            refresh();
        });
    }
    // Disabled actions serve as plain lines of text in the menu; refresh() fills them in.
    description_ = menu_->addAction(QString());
    description_->setEnabled(false);
    activity_ = menu_->addAction(QString());
    activity_->setEnabled(false);
    menu_->addSeparator();
    changes_ = menu_->addAction(QStringLiteral("AI Changes\u2026"));
    undo_ = menu_->addAction(QStringLiteral("Undo Last AI Change"));
    connect(undo_, &QAction::triggered, this, [this] {
        // Undoing waits on the boards: it runs after the menu has closed.
        QTimer::singleShot(0, coordinator_.data(), [coordinator = coordinator_] {
            if (coordinator)
                coordinator->undoLastChangeset();
        });
    });
    review_ = menu_->addAction(QString());
    menu_->addSeparator();
    connect_ = menu_->addAction(QStringLiteral("Connect AI Tools\u2026"));
    menu_->addSeparator();
    copyCodex_ = menu_->addAction(QStringLiteral("Copy Codex Connection Command"));
    copyClaude_ = menu_->addAction(QStringLiteral("Copy Claude Code Connection Command"));
    menu_->addSeparator();
    about_ = menu_->addAction(QStringLiteral("About AI Access\u2026"));
    connect(about_, &QAction::triggered, this, [this] {
        // install() parents the menu to the menu bar, so the box belongs to that bar's window. A
        // menu without a parent widget gets a box without an owner.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Use Quorvel with AI tools"), QStringLiteral("Use Quorvel with AI tools"),
                        QMessageBox::Ok, menu_->parentWidget() ? menu_->parentWidget()->window() : nullptr);
        box.setInformativeText(aboutText());
        box.exec();
    });
    // The changes list lives in the connect window, with the requests that
    // wait for review.
    openConnect_ = [] { AIConnectView::openWindow(); };
    // The opener and the onboarding state are looked up at click time, so replacements set after
    // construction take effect.
    for (QAction* action : {changes_, review_, connect_})
        connect(action, &QAction::triggered, this, [this] {
            (onboarding_ ? *onboarding_ : OnboardingState::shared()).record(OnboardingEvent::AIOpened);
            openConnect_();
        });
    connect(copyCodex_, &QAction::triggered, this, [] { copyMCPCommand(QStringLiteral("codex")); });
    connect(copyClaude_, &QAction::triggered, this, [] { copyMCPCommand(QStringLiteral("claude")); });
    // Other surfaces ask for the connect window by this notification.
    connect(&NotificationHub::instance(), &NotificationHub::posted, this, [](const QString& name, const QVariantMap&) {
        // This path calls openWindow() directly, so a replaced opener is not used and no
        // onboarding event is recorded. With several menus each one hears the notification, and
        // they all raise the same window.
        if (name == QLatin1String(QuorvelMCPNudge::kOpenConnect))
            AIConnectView::openWindow();
    });

    // Nothing here signals a change of the focused store, so it is asked for again each time the
    // menu opens.
    connect(menu_, &QMenu::aboutToShow, this, &AIMenu::refresh);
    connect(&coordinator, &QuorvelMCPAppCoordinator::changed, this, &AIMenu::refresh);
    connect(&center, &AIChangeCenter::changed, this, &AIMenu::refresh);
    refresh();
}

AIMenu* AIMenu::install(QMenuBar* bar, QAction* before, std::function<WorkspaceStore*()> focusedStore)
{
    auto* menu = new QMenu(QStringLiteral("&AI"), bar);
    bar->insertMenu(before, menu);
    return new AIMenu(menu, std::move(focusedStore), QuorvelMCPAppCoordinator::shared(), AIChangeCenter::shared());
}

// The command contains the launcher's path, so the launcher is written first. The clipboard is
// touched only after that has worked, and a failure leaves its earlier content in place.
void AIMenu::copyMCPCommand(const QString& client)
{
    QString launcher;
    try {
        launcher = QuorvelMCPConnector().writeShim();
    } catch (const std::exception&) {
        // Without a launcher there is nothing worth copying; the menu stays quiet.
        return;
    }
    auto* data = new QMimeData;
    data->setText(QuorvelMCPIntegration::command(client, launcher));
    QGuiApplication::clipboard()->clear();
    // The clipboard takes ownership of the mime data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

// EditWithUndo shares the closing return with any value outside the enum. Leaving out a default
// label lets the compiler warn when a new level is not handled. AISharingCard shows the same
// lines, so new wording appears in both places.
QString AIMenu::descriptionLine(AIAccessLevel level)
{
    switch (level) {
    case AIAccessLevel::Off:
        return QStringLiteral("Off. AI tools can't read or change anything.");
    case AIAccessLevel::ReadOnly:
        return QStringLiteral("AI tools can read your boards but not change them.");
    case AIAccessLevel::DraftsOnly:
        return QStringLiteral("AI tools can read, and build new draft boards. Changes to your boards need your approval.");
    case AIAccessLevel::EditWithUndo:
        break;
    }
    return QStringLiteral("AI tools can read and edit your boards and create new ones. Anything they do can be undone.");
}

// The text quotes menu captions set in the constructor; renaming an item there means changing it
// here too.
QString AIMenu::aboutText()
{
    return QStringLiteral(
        "Connected AI tools (local MCP clients running as your user account) can read and edit your boards and create new ones. "
        "Their AI host may send what they read to a cloud model. Every AI change can be undone from AI > AI Changes, and nothing "
        "you made is deleted or rewritten without your approval. Lower the level in AI > AI Access, or hide boards or make them "
        "read only in Connect AI Tools. Choose AI > Connect AI Tools to connect Claude Code or Codex, then restart your AI session.");
}

// Safe to run any number of times, since it derives everything afresh. Once either service is
// gone, the menu keeps what it last showed.
void AIMenu::refresh()
{
    if (!coordinator_ || !center_)
        return;
    WorkspaceStore* store = focusedStore_ ? focusedStore_() : nullptr;
    // The level can be chosen only while a focused workspace with a location exists; the lines
    // below are updated regardless.
    access_->setEnabled(store && !store->workspaceURL().isEmpty());
    const AIAccessLevel level = coordinator_->level();
    // The hash has no fixed order, but at most one key matches the level, so the result is the
    // same in any order.
    for (auto it = levels_.begin(); it != levels_.end(); ++it)
        it.value()->setChecked(it.key() == static_cast<int>(level));
    description_->setText(descriptionLine(level));

    const auto& rows = coordinator_->activity();
    activity_->setVisible(!rows.isEmpty());
    if (!rows.isEmpty()) {
        // The first row is taken as the latest, so the activity list has to come newest first.
        const QString time = clockTimeText(rows.first().date);
        activity_->setText(QStringLiteral("Last AI activity %1: %2").arg(time, rows.first().tool));
    }

    // Undo Last takes open sets only: a kept set is the user's own.
    bool undoable = false;
    for (const AIChangeSet& set : center_->changesets())
        undoable = undoable || set.status == AIChangeSet::Status::Open || set.status == AIChangeSet::Status::Reverting;
    // Sets that are still reverting count as undoable too, but the item stays disabled while the
    // coordinator reports an undo under way.
    undo_->setEnabled(undoable && !coordinator_->isUndoingLast());

    const qsizetype pending = center_->pendingProposals().size();
    // With three proposals waiting the item reads "Review AI Requests (3)…"; with none it is
    // hidden.
    review_->setVisible(pending > 0);
    review_->setText(QStringLiteral("Review AI Requests (%1)\u2026").arg(pending));
}

} // namespace quorvel
