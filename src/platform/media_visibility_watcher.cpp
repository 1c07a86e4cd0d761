/*
 * Boils the application's state and one window's state down to a single verdict on whether media
 * may run. Window signals and filtered events serve only as prompts: each leads to refresh(),
 * which reads the window afresh, stores the snapshot and emits when the verdict flips. The
 * application's activity is the exception, kept from the value its signal carries.
 */
#include "platform/media_visibility_watcher.h"

#include "platform/logging.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace quorvel {

MediaVisibilityWatcher::MediaVisibilityWatcher(QObject* parent)
    : QObject(parent)
{
    // Without a QGuiApplication the cast gives null, applicationActive_ stays false and the
    // verdict stays no.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        applicationActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
        // The state the signal carries is the one in force from now on.
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            applicationActive_ = state == Qt::ApplicationActive;
            refresh();
        });
    }
    refresh();
}

MediaVisibilityWatcher::~MediaVisibilityWatcher()
{
    if (window_)
        window_->removeEventFilter(this);
}

void MediaVisibilityWatcher::setWindow(QWindow* window)
{
    if (window_ == window)
        return;
    if (window_) {
        window_->removeEventFilter(this);
        disconnect(window_, nullptr, this, nullptr);
    }
    window_ = window;
    if (window) {
        // isExposed has no signal of its own: expose events are read here.
        window->installEventFilter(this);
        connect(window, &QWindow::windowStateChanged, this, &MediaVisibilityWatcher::refresh);
        connect(window, &QWindow::visibleChanged, this, &MediaVisibilityWatcher::refresh);
        // Once window_ has cleared itself, refresh() finds no window and the verdict falls to no.
        connect(window, &QObject::destroyed, this, &MediaVisibilityWatcher::refresh, Qt::QueuedConnection);
    }
    refresh();
}

bool MediaVisibilityWatcher::allows(const State& state)
{
    return state.applicationActive && state.windowShown && !state.minimised && state.exposed;
}

bool MediaVisibilityWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            // Expose is delivered before isExposed() settles in some
            // platforms' paths; reading after the event is handled is safe.
            QMetaObject::invokeMethod(this, &MediaVisibilityWatcher::refresh, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MediaVisibilityWatcher::refresh()
{
    // The window fields default to false, so having no window forbids media even while the
    // application is active.
    State next;
    next.applicationActive = applicationActive_;
    if (QWindow* window = window_) {
        next.windowShown = window->isVisible();
        next.minimised = (window->windowStates() & Qt::WindowMinimized) != 0;
        next.exposed = window->isExposed();
    }
    // The old verdict is taken before state_ is overwritten, and the new state is stored before
    // the signal, so a slot calling mediaMayRun() gets the new answer. Minimising a playing window
    // emits once; losing exposure afterwards goes from no to no and emits nothing.
    const bool before = allows(state_);
    state_ = next;
    if (allows(state_) != before) {
        qCDebug(lcCanvas) << "media may run:" << allows(state_) << "(active" << next.applicationActive << "shown"
                          << next.windowShown << "minimised" << next.minimised << "exposed" << next.exposed << ")";
        Q_EMIT mediaMayRunChanged(allows(state_));
    }
}

} // namespace quorvel
