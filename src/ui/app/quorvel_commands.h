#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace quorvel {

class CanvasDocument;
class InboxUndo;
class WorkspaceStore;
class WorkspaceWindow;

// Every command of the application, referred to by id from the menu bar,
// the context menus and the shortcuts.
enum class ActionId {
    // Menu bar.
    About,
    CheckForUpdates,
    NewBoard,
    NewProject,
    OpenBoard,
    QuickCapture,
    CaptureShortcut,
    OpenWaitingRoom,
    CloseWindow,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    Delete,
    SelectAll,
    Duplicate,
    FindReferences,
    FindInProject,
    FindRelated,
    FindBoard,
    ShowWelcome,
    GettingStarted,
    KeyboardShortcuts,
    AddSampleBoard,
    ResetTips,
    AddAnnotation,
    ToggleMetadata,
    ZoomIn,
    ZoomOut,
    ActualSize,
    FitAllContent,
    FitSelection,
    // Sidebar context menus (they act on the row they were opened on).
    BoardOpen,
    BoardOpenInNewWindow,
    BoardRename,
    BoardDuplicate,
    BoardMoveToProject,
    BoardShare,
    BoardReveal,
    BoardDelete,
    ProjectNewBoard,
    ProjectRename,
    ProjectReveal,
    ProjectDelete,
};

// What the key window offers the commands. Everything is absent when no
// workspace window is key.
struct FocusedValues {
    WorkspaceWindow* window = nullptr;
    CanvasDocument* document = nullptr; // absent while the Waiting Room is shown
    InboxUndo* inbox = nullptr;         // present only while the Waiting Room is shown
    WorkspaceStore* store = nullptr;
    QWidget* focusWidget = nullptr;     // the key window's focused widget
};

// The application-wide services the commands reach.
class ApplicationShell {
public:
    virtual ~ApplicationShell() = default;
    // Brings the window of that session forward, or opens it.
    virtual void openWindow(const QUuid& sessionID) = 0;
    virtual void showAbout() = 0;
    virtual bool updaterConfigured() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void showShortcuts() = 0;
    virtual void quit() = 0;
    // The onboarding and capture services arrive with their own subsystems.
    virtual bool hasOnboarding() const { return false; }
    virtual bool hasQuickCapture() const { return false; }
    virtual void quickCapture() {}
    // The global capture shortcut lives in the tray icon's menu; without a
    // tray icon the windows' menus offer it.
    virtual bool offersCaptureShortcut() const { return false; }
    virtual bool captureShortcutOn() const { return false; }
    virtual void toggleCaptureShortcut() {}
    // A ".quorvel" board package folder chosen by the user, or nothing.
    virtual std::optional<QString> chooseBoardPackage(QWidget* parent) = 0;
};

struct ActionSpec {
    ActionId id;
    QString title;
    QString symbol;
    QList<QKeySequence> shortcuts;
    bool destructive = false;
    // Menu-bar commands only: whether the item is offered at all, whether it
    // can run now, and what it does.
    std::function<bool(const FocusedValues&, const ApplicationShell&)> present;
    std::function<bool(const FocusedValues&, const ApplicationShell&)> enabled;
    std::function<void(const FocusedValues&, ApplicationShell&)> run;
    // Checkable items only: whether the item shows its check.
    std::function<bool(const ApplicationShell&)> checked;
    // The keys reach the focused text field or the canvas by themselves:
    // the menu only names them, so a field keeps its own Ctrl+C.
    bool shortcutsNamedOnly = false;
};

class QuorvelCommands {
public:
    static const QuorvelCommands& instance();

    const ActionSpec& spec(ActionId id) const;
    const QList<ActionSpec>& all() const { return specs_; }

    // The menus of the menu bar, in order, each a title and its item ids;
    // a missing id is a separator.
    struct MenuLayout {
        QString title;
        QList<std::optional<ActionId>> items;
    };
    static QList<MenuLayout> menuBar();

    bool isPresent(ActionId id, const FocusedValues& values, const ApplicationShell& shell) const;
    bool isEnabled(ActionId id, const FocusedValues& values, const ApplicationShell& shell) const;
    // Runs the command when it is present and enabled.
    bool run(ActionId id, const FocusedValues& values, ApplicationShell& shell) const;

    // The text of a menu item: "&" doubled so it is not read as a mnemonic.
    static QString menuText(const QString& title);

private:
    QuorvelCommands();
    QList<ActionSpec> specs_;
};

// A window's menu bar built from the table; enablement follows the window's
// focused values, re-read before a menu opens and whenever the window says
// its state changed.
class MenuBarController {
public:
    MenuBarController(QMenuBar* bar, std::function<FocusedValues()> focused, ApplicationShell& shell);
    void refresh();
    // The QAction of a command in this menu bar (tests, shortcuts).
    QAction* action(ActionId id) const;

private:
    QMenuBar* bar_;
    std::function<FocusedValues()> focused_;
    ApplicationShell& shell_;
    QList<QPair<ActionId, QAction*>> actions_;
};

} // namespace quorvel
