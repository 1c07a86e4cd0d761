#pragma once

#include "ui/controls/input_event.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// When an immediate control fires: on the left press, or on the release.
enum class PointerActivationPhase { MouseDown, MouseUp };

// Runs the actions of immediate controls straight from the raw pointer, so
// that a control acts on the press (or an early release) whatever gesture
// handling surrounds it. Each control registers an invisible widget behind
// its label with its phase and action; the router hit-tests every left
// press against them and runs the action of the control under the pointer:
// on the press for mouse-down controls (the press is then consumed, so no
// widget sees it), or on a release less than 5 points from the press for
// mouse-up controls. The control stays an ordinary button, so keyboard and
// accessibility activation still work: its own click callback goes through
// buttonAction(), which skips a click the router has already run.
class ImmediatePointerRouter : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void(QWidget* view)>;

    static ImmediatePointerRouter& shared();

    // Stores (or replaces) the region of control `id`. The region leaves
    // the registry once `view` is destroyed.
    void setRegion(const QUuid& id, QWidget* view, PointerActivationPhase phase, Action action);

    // Whether the pointer of `event` lies on the live view of any region,
    // whatever its phase.
    bool containsControl(const InputEvent& event) const;

    // Whether the router acted on this event: the left press it routed
    // last, or a release that ended a routed press.
    bool handledPointer(const InputEvent& event) const;

    // Called from a control's own click callback. Skips a click the router
    // has handled; otherwise runs `fallback` with the control's region view
    // (or null when it has none).
    void buttonAction(const QUuid& id, const Action& fallback);

    // Runs the router on one event; true when the event is consumed.
    bool handle(const InputEvent& event);

    // State, for tests and diagnostics.
    int regionCount() const { return int(order_.size()); }
    qint64 pendingButtonActions(const QUuid& id) const;
    QList<quint64> routedReleases() const { return routedReleases_; }
    bool hasPressedRegion() const { return pressedRegion_.has_value(); }

    static constexpr double kClickSlop = 5;  // points between press and release
    static constexpr int kRoutedReleaseLimit = 32;

private:
    ImmediatePointerRouter();

    struct Region {
        QPointer<QWidget> view;
        PointerActivationPhase phase;
        Action action;
    };
    struct PressedRegion {
        QUuid id;
        QPointF location;
        QPointer<QWidget> window;
    };
    struct PendingAction {
        qint64 count = 0;
        // The release whose routing added the count: a button callback for
        // any other release is not this click's.
        quint64 release = 0;
    };

    struct Entry {
        QUuid id;
        Region region;
    };

    void prune();
    void perform(const QUuid& id, const Region& region, const InputEvent& event);
    const Region* find(const QUuid& id) const;

    // In insertion order, the visiting order of the hit test, with an index
    // by identity.
    std::vector<Entry> order_;
    QHash<QUuid, std::size_t> index_;
    QHash<QUuid, PendingAction> pending_;
    std::optional<PressedRegion> pressedRegion_;
    QPointer<QWidget> routedPressWindow_;
    QList<quint64> routedReleases_;
    struct RoutedPress {
        quint64 timestamp;
        QWidget* window;
    };
    std::optional<RoutedPress> lastRoutedMouseDown_;
};

} // namespace quorvel
