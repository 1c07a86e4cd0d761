#pragma once

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// The one slot for an embedded video-site player in the whole process: which
// tile owns the live player, and the action that stops that player's page.
// Tiles are keyed by their own owner ids, never by element or video, so two
// tiles of one video are two owners. Main thread only.
class YouTubePlayerCoordinator final : public QObject {
    Q_OBJECT
public:
    using Unload = std::function<void()>;

    // The process-wide slot; created on first use and never released.
    static YouTubePlayerCoordinator& shared();

    explicit YouTubePlayerCoordinator(QObject* parent = nullptr);

    const std::optional<QUuid>& activeID() const { return activeID_; }
    bool holdsUnload() const { return static_cast<bool>(unloadCurrent_); }

    // Makes `owner` the live one. The previous player is stopped before the
    // new owner is published; the live owner asking again changes nothing.
    void activate(const QUuid& owner);
    // Registers the stop action of the web view `owner` has just made. False
    // (and the action dropped unrun) when `owner` is not the live one; an
    // earlier web view of the same owner is stopped first.
    bool attach(const QUuid& owner, Unload unload);
    // Ends `owner`'s player when it is the live one; a displaced tile can
    // never end its successor's player.
    void release(const QUuid& owner);

Q_SIGNALS:
    // After the live owner changed; the old player is already stopped.
    void activeIDChanged();

private:
    void runUnload();

    std::optional<QUuid> activeID_;
    Unload unloadCurrent_;
};

} // namespace quorvel
