/*
 * Keeps the state of one video tile and derives its card from that state. The tile stores only
 * whether it is loading or has failed; whether it owns the player is asked of the shared
 * coordinator each time, so a displaced tile loses the player without being told. Canvas inputs,
 * user actions and player reports change the state, and a repaint is requested by the tile itself
 * or through the coordinator's signal.
 */
#include "media/youtube_tile_view.h"

#include "media/youtube_player_coordinator.h"
#include "values/web_address.h"

#include <QDesktopServices>

#include <algorithm>

namespace quorvel {

// The coordinator is held by reference and used again in the destructor, so it must outlive the
// tile.
YouTubeTileView::YouTubeTileView(const YouTubeVideo& video, const QString& title, QSizeF size, double zoom,
    bool mediaVisible, YouTubePlayerCoordinator& players, QObject* parent)
    : QObject(parent)
    , players_(players)
    , ownerID_(QUuid::createUuid())
    , video_(video)
    , title_(title)
    , size_(size)
    , zoom_(zoom)
    , mediaVisible_(mediaVisible)
{
    // Every tile redraws when the live owner changes: the displaced one
    // falls back to its poster card.
    connect(&players_, &YouTubePlayerCoordinator::activeIDChanged, this, &YouTubeTileView::changed);
}

YouTubeTileView::~YouTubeTileView()
{
    // Does nothing when another tile is live. Otherwise the signal is still forwarded as changed,
    // while the members are intact.
    players_.release(ownerID_);
}

double YouTubeTileView::mediaHeight(QSizeF size)
{
    return std::max(size.height() - kFooterHeight, 0.0);
}

bool YouTubeTileView::isPlayable(QSizeF size, double zoom)
{
    // The footer is taken off in canvas points, before scaling. A 400 by 256 tile has a media
    // height of 200: playable at zoom 1, but at zoom 0.5 the width still gives 200 and the height
    // only 100.
    return size.width() * zoom >= kPlayableSide && mediaHeight(size) * zoom >= kPlayableSide;
}

bool YouTubeTileView::activated() const
{
    return players_.activeID() == ownerID_;
}

bool YouTubeTileView::showsPlayer() const
{
    return activated() && playable() && !failed_;
}

YouTubeTileCard YouTubeTileView::card() const
{
    if (showsPlayer())
        return loading_ ? YouTubeTileCard::PlayerLoading : YouTubeTileCard::Player;
    // A failure outranks the zoom hint, so a failed tile that becomes too small still shows the
    // failure card.
    if (failed_)
        return YouTubeTileCard::Failure;
    return playable() ? YouTubeTileCard::Load : YouTubeTileCard::Zoom;
}

QString YouTubeTileView::accessibilityLabel() const
{
    return QStringLiteral("YouTube video: ") + title_;
}

void YouTubeTileView::automaticRelease()
{
    // Cleared before the release, whose signal can repaint the tile at once. failed_ is kept, so a
    // failure card survives losing focus or going to sleep.
    loading_ = false;
    players_.release(ownerID_);
}

void YouTubeTileView::setInputs(const YouTubeVideo& video, const QString& title, QSizeF size, double zoom,
    bool mediaVisible)
{
    // Must be read before the assignments below, because playable() uses size_ and zoom_.
    const bool wasPlayable = playable();
    const bool wasVisible = mediaVisible_;
    const bool videoChanged = !(video == video_);
    const bool redraw = videoChanged || title != title_ || size != size_ || zoom != zoom_ || mediaVisible != mediaVisible_;
    video_ = video;
    title_ = title;
    size_ = size;
    zoom_ = zoom;
    mediaVisible_ = mediaVisible;
    if (videoChanged) {
        automaticRelease();
        failed_ = false;
    }
    // Only the step from playable to too small, or from visible to hidden, releases; a tile that
    // stays small does not release again on every frame.
    if ((wasPlayable && !playable()) || (wasVisible && !mediaVisible_))
        automaticRelease();
    if (redraw)
        Q_EMIT changed();
}

void YouTubeTileView::disappear()
{
    automaticRelease();
}

void YouTubeTileView::applicationResignedActive()
{
    automaticRelease();
}

void YouTubeTileView::systemWillSleep()
{
    automaticRelease();
}

void YouTubeTileView::load()
{
    if (!mediaVisible_ || !playable())
        return;
    // Both flags are set before activate, whose signal may redraw the tile immediately and must
    // find the loading state.
    failed_ = false;
    loading_ = true;
    const bool wasActive = activated();
    players_.activate(ownerID_);
    // Activating the live owner again publishes nothing, yet the card may
    // have changed (a retry clears the failure).
    if (wasActive)
        Q_EMIT changed();
}

void YouTubeTileView::unload()
{
    loading_ = false;
    players_.release(ownerID_);
    // Unlike an automatic release, this also forgets a failure, so the card returns to the load or
    // zoom prompt.
    failed_ = false;
    Q_EMIT changed();
}

bool YouTubeTileView::open() const
{
    // Checked again right before the hand-over: only web addresses leave.
    const auto url = validWebURL(video_.canonicalURL().toString(QUrl::FullyEncoded));
    return url && QDesktopServices::openUrl(*url);
}

void YouTubeTileView::playerLoaded()
{
    // Ownership is untouched: a late report from a displaced tile cannot bring its player back.
    loading_ = false;
    Q_EMIT changed();
}

void YouTubeTileView::playerFailed()
{
    loading_ = false;
    // Set before the release, so a redraw caused by it already shows the failure card. A retry
    // goes through load, which claims the slot again.
    failed_ = true;
    players_.release(ownerID_);
    Q_EMIT changed();
}

} // namespace quorvel
