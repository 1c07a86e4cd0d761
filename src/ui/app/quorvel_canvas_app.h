#pragma once

#include "ui/app/quorvel_commands.h"
#include "ui/app/quit_controller.h"
#include "ui/app/text_entry_sheet.h"
#include "ui/app/workspace_choice.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>

namespace quorvel {

class AppUpdater;
class EarlyBoardLoad;
class RecoveryAlert;
class SingleInstance;
class WorkspaceWindow;

// The graphical application: the one workspace store, the windows keyed by
// their saved session, the menus' services and the quit path.
class QuorvelCanvasApp : public QObject, public ApplicationShell {
    Q_OBJECT

public:
    // Exit statuses of run().
    static constexpr int kExitOK = 0;
    static constexpr int kExitWorkspaceUnavailable = 2;
    // A later start whose request the running instance could not carry out
    // (or that found no instance it may hand over to).
    static constexpr int kExitHandOffFailed = 3;

    explicit QuorvelCanvasApp(QObject* parent = nullptr);
    ~QuorvelCanvasApp() override;

    // Hands off to a running instance, or chooses the workspace, opens the
    // first window and runs the event loop.
    int run(const QStringList& arguments);

    // ApplicationShell
    void openWindow(const QUuid& sessionID) override;
    void showAbout() override;
    bool updaterConfigured() const override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    void showShortcuts() override;
    void quit() override;
    bool hasOnboarding() const override { return true; }
    bool hasQuickCapture() const override { return true; }
    void quickCapture() override;
    bool offersCaptureShortcut() const override;
    bool captureShortcutOn() const override;
    void toggleCaptureShortcut() override;
    // What the window says of turning the capture shortcut on or off: news
    // when it became what was asked for, a failure when it stayed off.
    static WorkspaceAlert::Kind captureShortcutAlertKind(bool askedOn, bool on);
    std::optional<QString> chooseBoardPackage(QWidget* parent) override;

    WorkspaceStore* store() const { return launch_.store.get(); }
    QList<WorkspaceWindow*> windows() const;

private:
    // The first failure's text, empty when every board asked for opened.
    QFuture<QString> handleRequest(const QStringList& arguments);
    static bool namesBoardPackage(const QString& argument);
    void lastWindowClosed();
    void quitFinished(QuitController::Outcome outcome);
    void installSignalHandlers();

    WorkspaceLaunch launch_;
    QHash<QUuid, QPointer<WorkspaceWindow>> windows_;
    std::unique_ptr<QuitController> quit_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<RecoveryAlert> recovery_;
    AppUpdater* updater_ = nullptr;
    QPointer<QWidget> shortcutsWindow_;
    // The start names a board: the first window waits for it rather than
    // reopening its saved board.
    bool firstWindowAwaitsBoard_ = false;
    // The first window's saved board, loading while that window is built.
    std::shared_ptr<EarlyBoardLoad> earlyBoardLoad_;
};

} // namespace quorvel
