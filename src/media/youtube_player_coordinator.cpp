#include "media/youtube_player_coordinator.h"

#include <utility>

namespace quorvel {

YouTubePlayerCoordinator& YouTubePlayerCoordinator::shared()
{
    // Deliberately leaked: tiles may release in their destructors while the
    // application shuts down.
    static auto* const instance = new YouTubePlayerCoordinator;
    return *instance;
}

YouTubePlayerCoordinator::YouTubePlayerCoordinator(QObject* parent)
    : QObject(parent)
{
}

void YouTubePlayerCoordinator::runUnload()
{
    // Taken out first: the action may reach back into the slot.
    if (Unload unload = std::exchange(unloadCurrent_, {}))
        unload();
}

void YouTubePlayerCoordinator::activate(const QUuid& owner)
{
    if (activeID_ == owner)
        return;
    runUnload();
    activeID_ = owner;
    Q_EMIT activeIDChanged();
}

bool YouTubePlayerCoordinator::attach(const QUuid& owner, Unload unload)
{
    if (activeID_ != owner)
        return false;
    runUnload();
    unloadCurrent_ = std::move(unload);
    return true;
}

void YouTubePlayerCoordinator::release(const QUuid& owner)
{
    if (activeID_ != owner)
        return;
    runUnload();
    activeID_.reset();
    Q_EMIT activeIDChanged();
}

} // namespace quorvel
