/*
 * Runs the graphical application from the first claim on the data folder to the end of the event
 * loop. run() first settles which process owns the workspace: a later start passes its arguments
 * to the running instance and leaves, while the owner chooses a store, opens a window and serves
 * later requests through handleRequest(). Windows are kept by session ID in windows_, which
 * openWindow() fills and a window's destruction empties. The quit paths of the menu, signals,
 * session end and last closed window meet in quit(), and quitFinished() acts on the controller's
 * answer. The store must exist before a window is opened or a request handled.
 */
#include "ui/app/quorvel_canvas_app.h"
#include "ui/fonts/font_lab_window.h"

#include "ai/changes/ai_change_store.h"
#include "ai/write/quorvel_write_service.h"

#include "ui/app/about_window.h"
#include "ui/app/app_updater.h"
#include "ui/app/app_version.h"
#include "ui/app/early_board_load.h"
#include "ui/app/recovery_alert.h"
#include "ui/app/single_instance.h"
#include "ui/app/workspace_window.h"
#include "ui/onboarding/shortcuts_view.h"
#include "ui/inbox/inbox_menu_bar_controller.h"
#include "media/media_files.h"
#include "onboarding/onboarding_state.h"
#include "workspace/workspace_errors.h"
#include "platform/app_paths.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QLabel>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {

namespace {

// How long a later start waits for the running instance before saying so.
constexpr int kHandOffNoticeMs = 2000;

// End 0 is read by the socket notifier, end 1 is written by the signal handler. The pair stands at
// file level because a signal handler receives no object to work on, and it holds -1 until
// installSignalHandlers() has filled it.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed. write() is one of them,
// Qt calls and allocation are not, so the handler merely sends a byte and leaves quitting to the
// event loop.
void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Temporary folders live in the user's private cache, never the shared /tmp.
QString privateTemporaryFolder()
{
    // An unset variable reads as empty here, so both cases fall back to the home folder: without
    // XDG_CACHE_HOME and with the home /home/u the result is /home/u/.cache/Quorvel/tmp.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/Quorvel/tmp");
}

} // namespace

QuorvelCanvasApp::QuorvelCanvasApp(QObject* parent)
    : QObject(parent)
{
}

QuorvelCanvasApp::~QuorvelCanvasApp()
{
    for (const QPointer<WorkspaceWindow>& window : std::as_const(windows_))
        delete window.data();
}

int QuorvelCanvasApp::run(const QStringList& arguments)
{
    // The claim comes before the temporary folder is swept and before a store is opened, so that a
    // start which loses it has touched neither.
    instance_ = std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath());
    switch (instance_->acquire()) {
    case SingleInstance::Claim::Acquired:
        break;
    case SingleInstance::Claim::Held: {
        // A stopped or busy instance can keep this start waiting for long:
        // say what it waits for.
        instance_->setWaitingNotice(kHandOffNoticeMs, [] {
            std::fprintf(stderr, "Quorvel: %s\n", qPrintable(SingleInstance::waitingText()));
            std::fflush(stderr);
        });
        // The instance runs in another folder: paths are resolved here.
        const SingleInstance::HandOff handed = instance_->handOff(SingleInstance::absoluteArguments(arguments, QDir::currentPath()));
        if (handed.done()) {
            qCInfo(lcWorkspace) << "Handed the request to the running Quorvel";
            return kExitOK;
        }
        // An instance that was ending (killed, crashed) still held the lock
        // when this start looked and never answered: its lock went with its
        // process, and this start takes its place.
        if (handed.outcome == SingleInstance::HandOff::Outcome::Unreachable
            && instance_->acquire() == SingleInstance::Claim::Acquired) {
            qCInfo(lcWorkspace) << "The previous Quorvel ended while this one started";
            break;
        }
        std::fprintf(stderr, "Quorvel: %s\n", qPrintable(handed.message));
        return kExitHandOffFailed;
    }
    case SingleInstance::Claim::Failed:
        std::fprintf(stderr, "Quorvel: cannot make sure no other Quorvel uses the data folder %s.\n",
                     qPrintable(QFileInfo(SingleInstance::defaultSocketPath()).absolutePath()));
        return kExitHandOffFailed;
    }
    // Only the instance may clear what crashed runs left in the private
    // temporary folder; a later start would pull files from under it.
    MediaFiles::sweepPrivateTemporaryRoot();

    WorkspaceChoiceInputs inputs;
    inputs.arguments = arguments;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        inputs.environment.insert(name, environment.value(name));
    // A scratch workspace belongs in the folder swept above. The sweep has to stay ahead of the
    // choice, or it could clear what the choice has just put there.
    inputs.scratchParent = privateTemporaryFolder();
    inputs.openTestFolder = [](const QString& folder) { return WorkspaceStore::openFolder(folder, applicationWorkspaceServices(BoardSessionRegistry::shared())); };
    inputs.openUserWorkspace = [] { return std::make_unique<WorkspaceStore>(applicationWorkspaceServices(BoardSessionRegistry::shared())); };
    // Nothing has been shown at this point, so a workspace that cannot be chosen is reported on
    // stderr and through its own exit status. Code after this block may rely on launch_.store.
    try {
        launch_ = chooseWorkspace(inputs);
    } catch (const WorkspaceChoiceError& error) {
        std::fprintf(stderr, "Quorvel: %s\n", qPrintable(error.message()));
        return kExitWorkspaceUnavailable;
    }
    qCInfo(lcWorkspace).noquote() << "Workspace" << launch_.store->workspaceURL() << "chosen from the"
                                  << WorkspaceLaunch::sourceName(launch_.source);

    // Failing to listen does not end the start: this instance still holds the claim and works
    // normally, but a later start will not reach it.
    if (!instance_->listen())
        qCWarning(lcWorkspace) << "Later starts cannot hand over to this one";
    instance_->setRequestHandler([this](const QStringList& request) { return handleRequest(request); });

    if (launch_.aiChangeStorageRoot)
        AIChangeStore::setStorageRoot(*launch_.aiChangeStorageRoot);
    QuorvelWriteService::setAttentionHandler([] { QApplication::alert(QApplication::activeWindow()); });

    // The prompt is registered ahead of the early board load below, so that a board opened from
    // then on finds it in place.
    recovery_ = std::make_unique<RecoveryAlert>();
    BoardSessionRegistry::shared().setRecoveryPrompt(recovery_.get());
    // What opening a board had to mend or found missing is told in the
    // window in front, where the board is about to show.
    connect(&BoardSessionRegistry::shared(), &BoardSessionRegistry::openingNotice, this, [this](const QUuid&, const QString& text) {
        // With no workspace window active, as when a dialog or another application has the focus,
        // the loop takes the first window still alive in the hash. With no window at all the
        // notice is dropped.
        QPointer<WorkspaceWindow> window(qobject_cast<WorkspaceWindow*>(QApplication::activeWindow()));
        for (auto it = windows_.cbegin(); !window && it != windows_.cend(); ++it)
            window = *it;
        if (window)
            window->setAlert(QStringLiteral("Some Files of This Board Are Missing"), text, WorkspaceAlert::Kind::Information);
    });

    // The board the first window shows again starts loading now, on the
    // board store's threads, while the main thread builds that window.
    const bool workspaceWindow = windowContent(arguments) != WindowContent::FontLab;
    // The same ID goes to the early load and to openWindow() further down, so the board being
    // loaded is the one the first window will ask for. The font lab has no session and gets a null
    // ID.
    const QUuid first = workspaceWindow ? WorkspaceSessionStore::shared().initialWindowID(launch_.store->workspaceURL()) : QUuid();
    firstWindowAwaitsBoard_ = std::any_of(arguments.cbegin(), arguments.cend(), namesBoardPackage);
    // A board named on the command line takes the place of the saved one in the first window, so
    // loading the saved one early would be wasted work.
    if (workspaceWindow && !firstWindowAwaitsBoard_)
        earlyBoardLoad_ = EarlyBoardLoad::start(*launch_.store, WorkspaceSessionStore::shared(), first,
                                                &WorkspaceWindowServices::openInRegistry);

    quit_ = std::make_unique<QuitController>(QuitController::applicationServices());
    connect(quit_.get(), &QuitController::finished, this, &QuorvelCanvasApp::quitFinished);
    updater_ = new AppUpdater(UpdateConfiguration::fromBuild(), this);

    InboxMenuBarController::shared().setQuit([this] { quit(); });
    // Qt would otherwise leave the event loop when the last window closes, before the boards are
    // saved. lastWindowClosed() decides instead, and the loop ends through quitFinished().
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &QuorvelCanvasApp::lastWindowClosed);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { quit(); });
    installSignalHandlers();

    if (!workspaceWindow) {
        auto* lab = new FontLabWindow(arguments.at(arguments.indexOf(QStringLiteral("--font-lab")) + 1));
        lab->setAttribute(Qt::WA_DeleteOnClose);
        lab->show();
        return QApplication::exec();
    }
    // The window has to be open before the arguments are handled, so that handleRequest() finds it
    // as its target. The returned answer matters to a later start that handed over its request,
    // and this call drops it.
    openWindow(first);
    OnboardingState::shared().countLaunch();
    handleRequest(arguments);
    return QApplication::exec();
}

void QuorvelCanvasApp::openWindow(const QUuid& sessionID)
{
    // A session has at most one window: asking for an open one brings it to the front. For an
    // unknown ID the hash yields a null pointer, and the code goes on to build a window.
    if (const QPointer<WorkspaceWindow> existing = windows_.value(sessionID)) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return;
    }
    WorkspaceWindowServices services = WorkspaceWindowServices::application();
    services.openWindow = [this](const QUuid& id) { openWindow(id); };
    // The exchange empties the member, so only the first window built takes over the early load;
    // later windows open their documents through the plain service.
    if (earlyBoardLoad_)
        services.openDocument = EarlyBoardLoad::handingOver(std::exchange(earlyBoardLoad_, nullptr), std::move(services.openDocument));
    auto* window = new WorkspaceWindow(*launch_.store, sessionID, std::move(services), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Read and cleared in one step, so a window opened later shows its own saved board as usual.
    if (std::exchange(firstWindowAwaitsBoard_, false))
        window->expectBoardAskedAtStart();
    windows_.insert(sessionID, window);
    // The captured session ID is the key because destroyed is emitted from the QObject destructor,
    // when the WorkspaceWindow part of the object is already gone.
    connect(window, &QObject::destroyed, this, [this, sessionID] { windows_.remove(sessionID); });
    window->show();
    window->raise();
    window->activateWindow();
}

// The order is that of the hash, which is arbitrary and says nothing about which window was opened
// last.
QList<WorkspaceWindow*> QuorvelCanvasApp::windows() const
{
    QList<WorkspaceWindow*> open;
    for (const QPointer<WorkspaceWindow>& window : windows_) {
        if (window)
            open.append(window);
    }
    return open;
}

// Boards go to the active window, else to some open one, else to a window opened for the purpose.
// The imports are chained rather than started together: for a.quorvel and b.quorvel, b is tried
// only once a has succeeded, and if a fails its text passes through b's step unchanged and becomes
// the answer. A request without boards just raises the window and answers with an empty text.
QFuture<QString> QuorvelCanvasApp::handleRequest(const QStringList& arguments)
{
    QList<WorkspaceWindow*> open = windows();
    WorkspaceWindow* target = nullptr;
    for (WorkspaceWindow* window : open) {
        if (window->isActiveWindow())
            target = window;
    }
    if (!target && !open.isEmpty())
        target = open.last();
    if (!target) {
        openWindow(WorkspaceSessionStore::shared().initialWindowID(launch_.store->workspaceURL()));
        open = windows();
        if (open.isEmpty())
            return QtFuture::makeReadyFuture(QStringLiteral("No window could be opened."));
        target = open.last();
    }
    target->show();
    target->raise();
    target->activateWindow();
    // The outcome of every board asked for, in order; the first failure is
    // the answer.
    QFuture<QString> outcome = QtFuture::makeReadyFuture(QString());
    for (const QString& argument : arguments) {
        if (!namesBoardPackage(argument))
            continue;
        // An absolute path keeps its folder, a relative one is resolved against this process's
        // current folder. Cleaning also drops a trailing slash, so /x/A.quorvel/ becomes
        // /x/A.quorvel.
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(argument));
        // Earlier imports may take a while and the user can close the window meanwhile. The
        // guarded pointer turns null then, and the step answers with a message instead of using a
        // dead window.
        QPointer<WorkspaceWindow> window(target);
        outcome = settledOnMainThread(outcome).then(this, [window, path](const QString& earlier) -> QFuture<QString> {
            if (!earlier.isEmpty())
                return QtFuture::makeReadyFuture(earlier);
            if (!window)
                return QtFuture::makeReadyFuture(QStringLiteral("The window closed before %1 was opened.").arg(path));
            // The continuation takes the future itself, not its value, because a failed import
            // would otherwise skip it. Waiting on the finished future rethrows the failure, which
            // becomes text here.
            return settledOnMainThread(window->importBoardFile(path)).then([](QFuture<void> done) {
                try {
                    done.waitForFinished();
                } catch (...) {
                    return errorMessage(std::current_exception());
                }
                return QString();
            });
        }).unwrap();
    }
    return outcome;
}

// A package is a folder, so its name may arrive with a trailing slash, as shells complete it. Case
// is ignored: Plan.QUORVEL/ counts as a board.
bool QuorvelCanvasApp::namesBoardPackage(const QString& argument)
{
    return argument.endsWith(QStringLiteral(".quorvel"), Qt::CaseInsensitive)
        || argument.endsWith(QStringLiteral(".quorvel/"), Qt::CaseInsensitive);
}

void QuorvelCanvasApp::lastWindowClosed()
{
    // The tray icon keeps the Waiting Room within reach; without one nothing
    // of the application is left to use.
    if (InboxMenuBarController::shared().trayIcon())
        return;
    quit();
}

void QuorvelCanvasApp::quickCapture()
{
    InboxMenuBarController::shared().showPanel();
}

bool QuorvelCanvasApp::offersCaptureShortcut() const
{
    const InboxMenuBarController& controller = InboxMenuBarController::shared();
    return controller.isConfigured() && !controller.trayIcon();
}

// A request the session has not answered yet counts as on, so toggling again during the wait is
// taken as asking for off.
bool QuorvelCanvasApp::captureShortcutOn() const
{
    const InboxMenuBarController& controller = InboxMenuBarController::shared();
    return controller.isShortcutOn() || controller.isShortcutPending();
}

void QuorvelCanvasApp::toggleCaptureShortcut()
{
    // The window whose menu asked hears the outcome, whenever the session
    // answers: on, or off and why.
    QPointer<WorkspaceWindow> asking(qobject_cast<WorkspaceWindow*>(QApplication::activeWindow()));
    // The active window may be a dialog or absent. The first visible workspace window then hears
    // the answer; if there is none, the answer goes unshown.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (asking)
            break;
        if (auto* window = qobject_cast<WorkspaceWindow*>(widget); window && window->isVisible())
            asking = window;
    }
    // Must be read before the toggle, which changes the state it is derived from.
    const bool askedOn = !captureShortcutOn();
    InboxMenuBarController::shared().toggleShortcut([asking, askedOn](bool on, const QString& message) {
        if (asking)
            asking->setAlert(on ? InboxMenuBarController::onTitle : InboxMenuBarController::offTitle, message,
                             captureShortcutAlertKind(askedOn, on));
    });
}

WorkspaceAlert::Kind QuorvelCanvasApp::captureShortcutAlertKind(bool askedOn, bool on)
{
    return askedOn && !on ? WorkspaceAlert::Kind::Failure : WorkspaceAlert::Kind::Information;
}

void QuorvelCanvasApp::quit()
{
    quit_->requestQuit();
}

void QuorvelCanvasApp::quitFinished(QuitController::Outcome outcome)
{
    switch (outcome) {
    case QuitController::Outcome::Cancelled:
        // A quit that began with closing the last window leaves nothing on screen. Since the user
        // chose to go on working, the saved session is opened again.
        if (windows().isEmpty())
            openWindow(WorkspaceSessionStore::shared().initialWindowID(launch_.store->workspaceURL()));
        return;
    case QuitController::Outcome::TerminateAbandoning:
        // A store still hangs on its save: waiting for it to wind down would
        // hang the quit again. The working copies stay for recovery.
        UserDefaults::standard().sync();
        // _exit() runs no destructors or exit handlers and does not flush stdio, so the buffered
        // output has to be written out first.
        std::fflush(nullptr);
        ::_exit(0);
    case QuitController::Outcome::Terminate:
    case QuitController::Outcome::TerminateUnsaved:
        UserDefaults::standard().sync();
        // windows() returns its own list, so a window leaving windows_ while it closes does not
        // disturb this loop.
        for (WorkspaceWindow* window : windows())
            window->close();
        QApplication::exit(0);
        return;
    }
}

// If the socket pair cannot be made, the signals keep their default action and end the process at
// once, without the saves.
void QuorvelCanvasApp::installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Takes one byte per activation. The notifier fires again while bytes remain, so two quick
        // signals call quit() twice, and the controller folds the second call into the quit
        // already running.
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        quit();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by one of these signals are restarted where the system supports it,
    // so code elsewhere is spared handling EINTR for them.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void QuorvelCanvasApp::showAbout()
{
    AboutWindow window(AppVersion::current(), QApplication::activeWindow());
    window.exec();
}

bool QuorvelCanvasApp::updaterConfigured() const
{
    // The updater is null until run() has created it; this query and the two methods below allow
    // for that.
    return updater_ && updater_->isConfigured();
}

bool QuorvelCanvasApp::canCheckForUpdates() const
{
    return updater_ && updater_->canCheckForUpdates();
}

void QuorvelCanvasApp::checkForUpdates()
{
    if (updater_)
        updater_->checkForUpdates(QApplication::activeWindow());
}

void QuorvelCanvasApp::showShortcuts()
{
    // The window deletes itself on closing and the guarded pointer turns null with it, so the next
    // call builds a new one. While it is open, it is only brought forward.
    if (shortcutsWindow_) {
        shortcutsWindow_->show();
        shortcutsWindow_->raise();
        shortcutsWindow_->activateWindow();
        return;
    }
    auto* window = new ShortcutsView();
    window->setAttribute(Qt::WA_DeleteOnClose);
    shortcutsWindow_ = window;
    window->show();
}

std::optional<QString> QuorvelCanvasApp::chooseBoardPackage(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("Open Board"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Import Board"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace quorvel
