#pragma once

#include "ui/inbox/inbox_capture_panel.h"
#include "platform/global_shortcut.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvel {

class InboxModel;
class UserDefaults;

// How the controller reaches the Waiting Room model of the workspace it
// was configured with last.
struct InboxCaptureBinding {
    QPointer<QObject> model; // the model; its death unbinds
    std::function<InboxCaptureState()> state;
    // Connects `onChange` to the model's change announcement, in `context`.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> onChange)> subscribe;
    std::function<bool(Pasteboard&)> capturePasteboard;
    std::function<bool(const QMimeData&)> captureDrop;
    // Opens the file chooser over `parent` (the capture panel's window).
    std::function<void(QWidget* parent)> importFiles;
    std::function<void(const QString&)> setError;

    // The binding to a workspace's Waiting Room model.
    static InboxCaptureBinding of(InboxModel& model);
};

// The open panel of the Waiting Room's Import: images, movies and font
// files, several at once, no folders. It does not block: `chosen` runs with
// the files when the user confirms, and not at all when the user cancels.
// Over a window that stays on top (the capture panel) it stays on top too,
// so the panel never covers it.
void showInboxImportPanel(QWidget* parent, std::function<void(const QList<QUrl>&)> chosen);

// The single owner of the Waiting Room's tray icon, the capture popover and
// the global capture shortcut. Linux tray icons take no drops and do not
// say where they are, so the popover opens at the pointer (or the screen's
// top-right corner) and takes the drops itself. Main thread only.
class InboxMenuBarController : public QObject {
    Q_OBJECT

public:
    static constexpr const char* shortcutKey = "quorvel.inbox.globalCaptureShortcut";
    static constexpr const char* shortcutTitle = "Capture Shortcut: Ctrl+Alt+Space";

    struct Options {
        UserDefaults* defaults = nullptr; // the standard defaults when null
        // The session's shortcut; GlobalShortcut::forSession when null.
        std::function<std::unique_ptr<GlobalShortcut>()> makeShortcut;
        // Whether to create a tray icon; QSystemTrayIcon::isSystemTrayAvailable when empty.
        std::optional<bool> trayAvailable;
        // Ends the application (the application's quit path by default).
        std::function<void()> quit;
    };

    static InboxMenuBarController& shared();
    InboxMenuBarController();
    explicit InboxMenuBarController(Options options);
    ~InboxMenuBarController() override;

    // Binds the controller to a workspace's Waiting Room model and the
    // window's open-the-Waiting-Room action; the first call creates the tray
    // icon (where there is a tray) and restores the shortcut.
    void configure(InboxCaptureBinding binding, std::function<void()> openInbox);
    bool isConfigured() const { return configured_; }
    // What "Quit Quorvel" runs (the application's quit path).
    void setQuit(std::function<void()> quit) { options_.quit = std::move(quit); }

    // The popover: shown at the pointer, or closed when it is shown.
    void showPanel();
    void closePanel();
    void togglePanel();
    bool isPanelShown() const;
    InboxCapturePanel* panel() const { return panel_; }
    QWidget* panelWindow() const { return window_; }

    // The menu of the tray icon (also offered by windows when there is no tray).
    QMenu* menu() const { return menu_; }
    QAction* shortcutAction() const { return shortcutAction_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // Told once, when the outcome of turning the shortcut on or off is
    // known (at once, or when the session answers a grab): whether it is on
    // and the sentence a person should read.
    using Told = std::function<void(bool on, const QString& message)>;

    void openFromMenu();
    // Turns the shortcut off when it is on or being turned on, else on.
    void toggleShortcut(Told told = {});
    void setShortcut(bool on, Told told = {});
    bool isShortcutOn() const { return shortcut_ && shortcut_->isGrabbed(); }
    // A grab waits for the session's answer.
    bool isShortcutPending() const { return shortcut_ && shortcut_->isPending(); }

    static inline const QString onTitle = QStringLiteral("Capture Shortcut On");
    static inline const QString offTitle = QStringLiteral("Capture Shortcut Off");
    static inline const QString onMessage =
        QStringLiteral("Press Ctrl+Alt+Space in any application to open the Waiting Room’s capture panel.");
    static inline const QString offMessage = QStringLiteral("Ctrl+Alt+Space no longer opens the capture panel.");

    // Where the popover of `size` goes for a pointer at `pointer` on a
    // screen whose available area is `screen`: below and centred on the
    // pointer when the pointer is on that screen, otherwise at the top-right
    // corner; always kept inside the screen.
    static QPoint panelPosition(const QSize& size, const std::optional<QPoint>& pointer, const QRect& screen);

Q_SIGNALS:
    void panelShownChanged(bool shown);
    void shortcutChanged(bool on);
    // The outcome of every turn on or off, as told (see Told).
    void shortcutOutcome(bool on, const QString& message);

private:
    void ensurePanel();
    void rebuildPanel();
    void createTray();
    void refreshPanel();
    // Records and tells the state after a turn off (`grabbed` empty) or
    // the outcome of a grab.
    void finishShortcut(std::optional<GlobalShortcut::Outcome> grabbed, Told told);
    UserDefaults& defaults() const;

    Options options_;
    bool configured_ = false;
    InboxCaptureBinding binding_;
    QMetaObject::Connection modelConnection_;
    std::function<void()> openInbox_;
    QPointer<QWidget> window_;
    QPointer<InboxCapturePanel> panel_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* shortcutAction_ = nullptr;
    std::unique_ptr<GlobalShortcut> shortcut_;
    // Who waits for the answer to a pending grab.
    Told pendingTold_;
};

} // namespace quorvel
