#include "ui/inbox/inbox_menu_bar_controller.h"

#include "ui/controls/symbol_icons.h"
#include "platform/user_defaults.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <utility>

namespace quorvel {

namespace {

// The popover's window: a frameless tool window with a hairline edge that
// stays up until it is closed on purpose (clicks elsewhere leave it).
class CapturePanelWindow : public QWidget {
public:
    CapturePanelWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setObjectName(QStringLiteral("inbox.capturePopover"));
        setWindowTitle(QStringLiteral("Quorvel Waiting Room"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 40));
    }
};

} // namespace

void showInboxImportPanel(QWidget* parent, std::function<void(const QList<QUrl>&)> chosen)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("Save References to the Waiting Room"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent && parent->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({QStringLiteral("Images, movies and fonts (*.png *.jpg *.jpeg *.gif *.heic *.heif *.tif "
                                           "*.tiff *.webp *.bmp *.mp4 *.mov *.m4v *.webm *.mkv *.ttf *.otf *.woff "
                                           "*.woff2)"),
                            QStringLiteral("All files (*)")});
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
        chosen(dialog->selectedUrls());
    });
    dialog->open();
}

InboxMenuBarController& InboxMenuBarController::shared()
{
    static InboxMenuBarController* controller = new InboxMenuBarController;
    return *controller;
}

InboxMenuBarController::InboxMenuBarController() : InboxMenuBarController(Options{}) {}

InboxMenuBarController::InboxMenuBarController(Options options) : options_(std::move(options))
{
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("inbox.trayMenu"));
    menu_->addAction(QStringLiteral("Open Waiting Room"), this, &InboxMenuBarController::openFromMenu);
    shortcutAction_ = menu_->addAction(QString::fromLatin1(shortcutTitle));
    shortcutAction_->setCheckable(true);
    // The check follows the registration, never the click itself.
    connect(shortcutAction_, &QAction::triggered, this, [this] {
        // The outcome is told by the tray icon, whenever it is known.
        toggleShortcut([this](bool on, const QString& message) {
            if (tray_)
                tray_->showMessage(on ? onTitle : offTitle, message, QSystemTrayIcon::Information);
        });
        shortcutAction_->setChecked(isShortcutOn() || isShortcutPending());
    });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Quorvel"), this, [this] {
        if (options_.quit)
            options_.quit();
        else
            QCoreApplication::quit();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

InboxMenuBarController::~InboxMenuBarController()
{
    delete window_.data();
    delete menu_;
}

UserDefaults& InboxMenuBarController::defaults() const
{
    return options_.defaults ? *options_.defaults : UserDefaults::standard();
}

void InboxMenuBarController::configure(InboxCaptureBinding binding, std::function<void()> openInbox)
{
    QObject::disconnect(modelConnection_);
    // Windows configure the controller whenever they come forward; a panel
    // for the same Waiting Room stays, with the note the user is writing.
    const bool sameModel = panel_ && binding.model && binding.model == binding_.model;
    binding_ = std::move(binding);
    openInbox_ = std::move(openInbox);
    if (sameModel)
        refreshPanel();
    else if (panel_)
        rebuildPanel();
    // Otherwise the popover is built when it is first shown: every window
    // configures the controller as it appears, and its first frame should
    // not wait for a panel nobody has asked for.
    if (binding_.model && binding_.subscribe)
        modelConnection_ = binding_.subscribe(this, [this] { refreshPanel(); });
    if (configured_)
        return;
    configured_ = true;
    createTray();
    if (defaults().boolean(QString::fromLatin1(shortcutKey)).value_or(false))
        setShortcut(true);
}

void InboxMenuBarController::createTray()
{
    const bool available = options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (!available)
        return;
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(SymbolIcons::icon(QStringLiteral("tray.and.arrow.down"), QColor(0x3a, 0x3a, 0x3c), 22));
    tray_->setToolTip(QStringLiteral("Quorvel Waiting Room — drop images, files, links or text to save"));
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePanel();
    });
    tray_->show();
}

void InboxMenuBarController::ensurePanel()
{
    if (!window_)
        window_ = new CapturePanelWindow;
}

void InboxMenuBarController::rebuildPanel()
{
    ensurePanel();
    // A new workspace gets a new panel, so nothing of the old one's note
    // reaches another Waiting Room.
    delete panel_.data();
    InboxCapturePanelActions actions;
    actions.capturePasteboard = [this](Pasteboard& pasteboard) {
        return binding_.model && binding_.capturePasteboard && binding_.capturePasteboard(pasteboard);
    };
    actions.captureDrop = [this](const QMimeData& data) {
        return binding_.model && binding_.captureDrop && binding_.captureDrop(data);
    };
    actions.importFiles = [this] {
        if (binding_.model && binding_.importFiles)
            binding_.importFiles(window_);
    };
    actions.onOpen = [this] { openFromMenu(); };
    actions.onClose = [this] { closePanel(); };
    panel_ = new InboxCapturePanel(std::move(actions), window_);
    window_->layout()->addWidget(panel_);
    refreshPanel();
}

void InboxMenuBarController::refreshPanel()
{
    if (panel_ && binding_.model && binding_.state)
        panel_->setState(binding_.state());
}

QPoint InboxMenuBarController::panelPosition(const QSize& size, const std::optional<QPoint>& pointer, const QRect& screen)
{
    constexpr int kMargin = 8;
    QPoint origin;
    if (pointer && screen.contains(*pointer))
        origin = QPoint(pointer->x() - size.width() / 2, pointer->y() + kMargin);
    else
        origin = QPoint(screen.right() + 1 - kMargin - size.width(), screen.top() + kMargin);
    origin.setX(std::clamp(origin.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    origin.setY(std::clamp(origin.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
    return origin;
}

void InboxMenuBarController::showPanel()
{
    ensurePanel();
    if (!panel_)
        rebuildPanel();
    refreshPanel();
    const bool wasShown = window_->isVisible();
    if (!wasShown) {
        // The panel's layout fixes its final size only when activated; until
        // then the window would be placed for a narrower panel and could run
        // off the screen's edge by the difference.
        if (panel_ && panel_->layout())
            panel_->layout()->activate();
        window_->layout()->activate();
        window_->adjustSize();
        const QPoint pointer = QCursor::pos();
        QScreen* screen = QGuiApplication::screenAt(pointer);
        std::optional<QPoint> at = pointer;
        if (!screen) {
            screen = QGuiApplication::primaryScreen();
            at.reset();
        }
        if (screen)
            window_->move(panelPosition(window_->size(), at, screen->availableGeometry()));
        window_->show();
    }
    window_->raise();
    window_->activateWindow();
    if (!wasShown)
        Q_EMIT panelShownChanged(true);
}

void InboxMenuBarController::closePanel()
{
    if (!window_ || !window_->isVisible())
        return;
    window_->hide();
    Q_EMIT panelShownChanged(false);
}

void InboxMenuBarController::togglePanel()
{
    if (isPanelShown())
        closePanel();
    else
        showPanel();
}

bool InboxMenuBarController::isPanelShown() const
{
    return window_ && window_->isVisible();
}

void InboxMenuBarController::openFromMenu()
{
    closePanel();
    if (openInbox_)
        openInbox_();
}

void InboxMenuBarController::toggleShortcut(Told told)
{
    // A grab still waiting for the session counts as on: a second toggle
    // meanwhile turns it off rather than asking again.
    setShortcut(!(isShortcutOn() || isShortcutPending()), std::move(told));
}

void InboxMenuBarController::setShortcut(bool on, Told told)
{
    if (shortcut_ && (shortcut_->isGrabbed() || shortcut_->isPending()))
        shortcut_->release();
    // A grab cancelled while it waited is answered now: it stays off.
    if (Told waiting = std::exchange(pendingTold_, {}))
        waiting(false, offMessage);
    if (!on) {
        finishShortcut(std::nullopt, std::move(told));
        return;
    }
    if (!shortcut_) {
        shortcut_ = options_.makeShortcut ? options_.makeShortcut() : GlobalShortcut::forSession();
        // The press opens the popover in a later turn; the shortcut itself
        // captures nothing.
        connect(shortcut_.get(), &GlobalShortcut::activated, this, &InboxMenuBarController::showPanel, Qt::QueuedConnection);
        connect(shortcut_.get(), &GlobalShortcut::settled, this, [this](GlobalShortcut::Outcome outcome) {
            finishShortcut(outcome, std::exchange(pendingTold_, {}));
        });
    }
    const GlobalShortcut::Outcome outcome = shortcut_->grab();
    if (outcome == GlobalShortcut::Outcome::Pending) {
        // Checked meanwhile, so that the menu shows what was asked for; the
        // remembered default changes only with the answer.
        pendingTold_ = std::move(told);
        shortcutAction_->setChecked(true);
        Q_EMIT shortcutChanged(false);
        return;
    }
    finishShortcut(outcome, std::move(told));
}

void InboxMenuBarController::finishShortcut(std::optional<GlobalShortcut::Outcome> grabbed, Told told)
{
    const bool registered = isShortcutOn();
    QString message = registered ? onMessage : offMessage;
    if (grabbed && !registered) {
        message = GlobalShortcut::message(*grabbed, tray_ != nullptr);
        if (binding_.model && binding_.setError)
            binding_.setError(message);
    }
    defaults().setValue(QString::fromLatin1(shortcutKey), registered);
    shortcutAction_->setChecked(registered);
    Q_EMIT shortcutChanged(registered);
    if (told)
        told(registered, message);
    Q_EMIT shortcutOutcome(registered, message);
}

} // namespace quorvel
