#pragma once

#include <QObject>
#include <QPointer>

#include <QWindow>

namespace quorvel {

// Whether media shown in one window may run: the application is active and
// the window is shown, not minimised and exposed. Playing video and
// animations stop as soon as this turns false, and their players are given
// up; they start again only when asked after it turned true.
//
// Occlusion is read from QWindow::isExposed. An X11 server under a
// compositing window manager keeps every mapped window exposed, so a window
// covered by another one still counts as seen there; only minimising,
// hiding or deactivating stops media then. The system's sleep is
// SystemSleepWatcher's to tell, once a player asks it to listen.
class MediaVisibilityWatcher : public QObject {
    Q_OBJECT

public:
    // What the rule reads, as last seen.
    struct State {
        bool applicationActive = false;
        bool windowShown = false;
        bool minimised = false;
        bool exposed = false;

        friend bool operator==(const State&, const State&) = default;
    };

    explicit MediaVisibilityWatcher(QObject* parent = nullptr);
    ~MediaVisibilityWatcher() override;

    // Watches `window` from now on; null watches none (media may not run).
    // A widget passes its top-level window handle whenever it is shown,
    // since the handle can be created late or replaced.
    void setWindow(QWindow* window);
    QWindow* window() const { return window_; }

    State state() const { return state_; }
    bool mediaMayRun() const { return allows(state_); }

    // The rule itself.
    static bool allows(const State& state);

Q_SIGNALS:
    // Emitted on every change of mediaMayRun() (not on other state changes).
    void mediaMayRunChanged(bool mayRun);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QPointer<QWindow> window_;
    bool applicationActive_ = false;
    State state_;
};

} // namespace quorvel
