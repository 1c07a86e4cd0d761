#pragma once

#include "ai/access/ai_access_level.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace quorvel {

class AIChangeCenter;
class OnboardingState;
class QuorvelMCPAppCoordinator;
class WorkspaceStore;

// The "AI" menu of a window's menu bar: the workspace's AI access level,
// what it allows, the last AI call, undoing the latest AI change and what
// AI access means. Its captions and enabled states follow the coordinator
// and the change center as they change. The AI changes, the review of
// waiting requests and connecting AI tools all open the connect window.
class AIMenu : public QObject {
    Q_OBJECT

public:
    AIMenu(QMenu* menu, std::function<WorkspaceStore*()> focusedStore, QuorvelMCPAppCoordinator& coordinator,
           AIChangeCenter& center);

    // Inserts the menu into the bar before `before` (or at the end).
    static AIMenu* install(QMenuBar* bar, QAction* before, std::function<WorkspaceStore*()> focusedStore);

    static QString descriptionLine(AIAccessLevel level);
    // Writes the launcher and puts the client's terminal setup command on the
    // clipboard; does nothing when the launcher cannot be written.
    static void copyMCPCommand(const QString& client);
    static QString aboutText();

    QMenu* menu() const { return menu_; }
    QMenu* accessMenu() const { return access_; }
    QAction* levelAction(AIAccessLevel level) const { return levels_.value(static_cast<int>(level)); }
    QAction* descriptionAction() const { return description_; }
    QAction* activityAction() const { return activity_; }
    QAction* undoAction() const { return undo_; }
    QAction* reviewAction() const { return review_; }
    QAction* aboutAction() const { return about_; }
    QAction* connectAction() const { return connect_; }

    QAction* changesAction() const { return changes_; }

    void refresh();
    // "AI Changes…", the review item and "Connect AI Tools…" all open the one
    // connect window, which holds the AI changes list. Tests replace how it
    // is opened.
    void setConnectOpener(std::function<void()> open) { openConnect_ = std::move(open); }
    // Opening the connect window from here is a newcomer's look at AI
    // access; it is recorded in the shared onboarding state unless a test
    // gives its own.
    void setOnboarding(OnboardingState* state) { onboarding_ = state; }

private:
    QMenu* menu_;
    QMenu* access_;
    std::function<WorkspaceStore*()> focusedStore_;
    QPointer<QuorvelMCPAppCoordinator> coordinator_;
    QPointer<AIChangeCenter> center_;
    QHash<int, QAction*> levels_;
    QAction* description_ = nullptr;
    QAction* activity_ = nullptr;
    QAction* changes_ = nullptr;
    QAction* undo_ = nullptr;
    QAction* review_ = nullptr;
    QAction* connect_ = nullptr;
    QAction* copyCodex_ = nullptr;
    QAction* copyClaude_ = nullptr;
    QAction* about_ = nullptr;
    std::function<void()> openConnect_;
    OnboardingState* onboarding_ = nullptr;
};

} // namespace quorvel
