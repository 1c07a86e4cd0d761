/*
 * Keeps a tile for each link element that turned out to be a YouTube video, and holds at most one
 * web player widget, laid over the tile that shows it. tile() creates tiles, while sync()
 * refreshes or removes existing ones and records the viewport and the player's rectangle. Changes
 * in a tile or in the coordinator's active id lead to reconcilePlayer(), which drops or makes the
 * player and ends in placePlayer() to position, clip and show it. The page itself is a real child
 * of the canvas, so its geometry and mask must be kept in step with what the canvas paints.
 */
#include "ui/canvas/canvas_youtube_tiles.h"

#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/youtube_tile_painter.h"
#include "ui/video/embedded_web_view_loader.h"
#include "ui/video/youtube_web_player.h"
#include "media/youtube_player_coordinator.h"
#include "platform/system_sleep_watcher.h"

#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#include <utility>

namespace quorvel {

namespace {

// Returns a reference to the static pointer, so the setter below can assign through it. Null means
// that the loader's factory is used.
EmbeddedWebViewFactory*& canvasYouTubeTestFactory()
{
    static EmbeddedWebViewFactory* factory = nullptr;
    return factory;
}

} // namespace

// The pointer is kept without ownership and must stay valid while set. It counts for the next
// player that is made; one that already exists is left as it is.
void CanvasYouTubeTiles::setFactoryForTesting(EmbeddedWebViewFactory* factory)
{
    canvasYouTubeTestFactory() = factory;
}

// A null clock is replaced by the system clock. The canvas becomes the QObject parent, so these
// tiles go with it at the latest.
CanvasYouTubeTiles::CanvasYouTubeTiles(QWidget* canvas, std::shared_ptr<Clock> clock, YouTubePlayerCoordinator& players)
    : QObject(canvas)
    , canvas_(canvas)
    , clock_(clock ? std::move(clock) : Clock::system())
    , players_(players)
{
    connect(&players_, &YouTubePlayerCoordinator::activeIDChanged, this, &CanvasYouTubeTiles::reconcilePlayer);
    connect(&SystemSleepWatcher::shared(), &SystemSleepWatcher::willSleep, this, &CanvasYouTubeTiles::systemWillSleep);
}

CanvasYouTubeTiles::~CanvasYouTubeTiles()
{
    // Tiles release their slot as they go; the player goes with them. What
    // the slot publishes meanwhile is no longer this canvas's business.
    players_.disconnect(this);
    // Never reset here, so any call to reconcilePlayer() during the teardown returns at once and
    // makes no new player.
    reconciling_ = true;
    // The member is emptied before the first deletion, so a lookup made meanwhile cannot return a
    // half-destroyed tile.
    const QHash<QUuid, YouTubeTileView*> tiles = std::exchange(tiles_, {});
    for (YouTubeTileView* tile : tiles) {
        tile->disconnect(this);
        delete tile;
    }
    delete player_.data();
}

// Empty both for an element that is not a link and for a link whose address is not recognised as a
// video.
std::optional<YouTubeVideo> CanvasYouTubeTiles::videoOf(const CanvasElement& element)
{
    const LinkCardData* link = element.kind.linkData();
    return link ? YouTubeVideo::fromURL(link->url) : std::nullopt;
}

YouTubeTileView* CanvasYouTubeTiles::tileFor(const QUuid& id) const
{
    return tiles_.value(id, nullptr);
}

// Returns null when the element is no video. Otherwise it makes the tile on first use or hands the
// new inputs to the existing one, so the tile's own state survives repeated calls.
YouTubeTileView* CanvasYouTubeTiles::tile(const CanvasElement& element, QSizeF canvasSize, double zoom, bool mediaVisible)
{
    const auto video = videoOf(element);
    if (!video)
        return nullptr;
    // linkData() cannot be null here, since videoOf() found a video in it.
    const QString title = element.kind.linkData()->title;
    YouTubeTileView* tile = tiles_.value(element.id, nullptr);
    if (!tile) {
        // A board with no video tile never connects to the system bus.
        SystemSleepWatcher::shared().listen();
        tile = new YouTubeTileView(*video, title, canvasSize, zoom, mediaVisible, players_, this);
        // Copied for the handler, which outlives the element reference.
        const QUuid id = element.id;
        connect(tile, &YouTubeTileView::changed, this, [this, id] {
            reconcilePlayer();
            Q_EMIT tileChanged(id);
        });
        tiles_.insert(element.id, tile);
    } else {
        tile->setInputs(*video, title, canvasSize, zoom, mediaVisible);
    }
    return tile;
}

void CanvasYouTubeTiles::sync(const QList<Shown>& shown, double zoom, const QRectF& viewport)
{
    viewport_ = viewport;
    // Points into the caller's list, so it is valid during this call only.
    QHash<QUuid, const Shown*> byID;
    for (const Shown& s : shown)
        byID.insert(s.element.id, &s);
    // A tile whose element went has disappeared.
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        const auto found = byID.constFind(it.key());
        // An element that is still shown but whose link no longer leads to a video loses its tile
        // too.
        if (found == byID.constEnd() || !videoOf((*found)->element)) {
            YouTubeTileView* gone = it.value();
            // Taken out of the hash before deletion, so signals raised on the way find no dangling
            // entry.
            it = tiles_.erase(it);
            delete gone;
            continue;
        }
        ++it;
    }
    for (const Shown& s : shown) {
        // The test keeps sync() from creating tiles, which tile() would otherwise do. The view
        // size is divided by the zoom to get canvas units: 640 by 360 at zoom 2 becomes 320 by
        // 180, and the zoom must not be zero.
        if (tiles_.contains(s.element.id))
            tile(s.element, s.viewRect.size() / zoom, zoom, s.mediaVisible);
        if (s.element.id == playerTileID_)
            playerRect_ = s.viewRect;
    }
    reconcilePlayer();
    // reconcilePlayer() returns early while a pass is already running; this call still applies the
    // new viewport and rectangle.
    placePlayer();
}

// True when one of the tile's buttons took the press. The layout is rebuilt from the tile's
// present state, and a button that this state lacks comes as a null rectangle.
bool CanvasYouTubeTiles::press(const QUuid& id, const QRectF& viewRect, QPointF point)
{
    YouTubeTileView* tile = tileFor(id);
    if (!tile || !viewRect.contains(point))
        return false;
    const YouTubeTileLayout layout = YouTubeTileLayout::make(viewRect, tile->zoom(), tile->card(), tile->activated());
    if (layout.openButton.contains(point)) {
        tile->open();
        return true;
    }
    if (!layout.stopButton.isNull() && layout.stopButton.contains(point)) {
        tile->unload();
        return true;
    }
    if (!layout.actionButton.isNull() && layout.actionButton.contains(point)) {
        // Set before load(), because the change it raises can create and place the player at once,
        // and placement needs the rectangle of this card.
        playerRect_ = viewRect;
        tile->load();
        return true;
    }
    return false;
}

// Finds the buttons through the same layout as press(). The action button has no help text, so it
// falls through to the empty string.
QString CanvasYouTubeTiles::helpAt(const QUuid& id, const QRectF& viewRect, QPointF point) const
{
    const YouTubeTileView* tile = tileFor(id);
    if (!tile)
        return {};
    const YouTubeTileLayout layout = YouTubeTileLayout::make(viewRect, tile->zoom(), tile->card(), tile->activated());
    if (layout.openButton.contains(point))
        return YouTubeTileView::kOpenHelp;
    if (!layout.stopButton.isNull() && layout.stopButton.contains(point))
        return YouTubeTileView::kUnloadHelp;
    return {};
}

// The loops over the tiles read the hash as const, so iterating does not detach it; what the tiles
// set off must not add or remove entries meanwhile.
void CanvasYouTubeTiles::disappearAll()
{
    for (YouTubeTileView* tile : std::as_const(tiles_))
        tile->disappear();
}

void CanvasYouTubeTiles::applicationResignedActive()
{
    for (YouTubeTileView* tile : std::as_const(tiles_))
        tile->applicationResignedActive();
}

void CanvasYouTubeTiles::systemWillSleep()
{
    for (YouTubeTileView* tile : std::as_const(tiles_))
        tile->systemWillSleep();
}

YouTubeWebPlayer* CanvasYouTubeTiles::player() const
{
    return player_.data();
}

// Null while there is no player, and possibly also when a player has no widget, so callers have to
// test it.
QWidget* CanvasYouTubeTiles::playerWidget() const
{
    return player_ ? player_->widget() : nullptr;
}

// Hides the page at once and leaves its deletion to the event loop. Its callbacks are emptied
// first, so a page that is on its way out can no longer report to a tile.
void CanvasYouTubeTiles::dropPlayer()
{
    if (!player_)
        return;
    if (QWidget* widget = player_->widget())
        widget->hide();
    // Removed later: this may run inside one of the page's own signals.
    player_->setActions({});
    player_->deleteLater();
    // Cleared right away instead of waiting for the deletion, so that the same pass can make a
    // player for another tile.
    player_.clear();
    playerTileID_ = QUuid();
}

// Compares the tile that should show the player with the one that has it, and changes the player
// only when they differ. A tile that keeps the role keeps its loaded page.
void CanvasYouTubeTiles::reconcilePlayer()
{
    if (reconciling_)
        return;
    // Dropping or making a player can raise signals that lead back here; the flag makes such
    // nested calls return before they touch a half-changed state.
    reconciling_ = true;
    YouTubeTileView* owner = nullptr;
    QUuid ownerTileID;
    for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it) {
        if (it.value()->showsPlayer()) {
            owner = it.value();
            ownerTileID = it.key();
            break;
        }
    }
    if (player_ && (!owner || ownerTileID != playerTileID_))
        dropPlayer();
    if (owner && !player_) {
        EmbeddedWebViewFactory* factory = canvasYouTubeTestFactory();
        if (!factory)
            factory = EmbeddedWebViewLoader::factory();
        // The page may report after the tile was deleted. The guard then reads null and the
        // callback does nothing.
        QPointer<YouTubeTileView> guard(owner);
        YouTubeWebPlayer::Actions actions {
            [guard] {
                if (guard)
                    guard->playerLoaded();
            },
            [guard] {
                if (guard)
                    guard->playerFailed();
            },
        };
        playerTileID_ = ownerTileID;
        player_ = new YouTubeWebPlayer(owner->video(), owner->ownerID(), players_, factory, clock_, canvas_,
            std::move(actions));
        if (QWidget* widget = player_->widget()) {
            // Stays hidden until placePlayer() has given it a geometry and a mask.
            widget->hide();
            // Under the canvas's own floating controls and popovers.
            widget->lower();
        }
    }
    reconciling_ = false;
    // Runs even when the player was kept, since the tile may have moved on to a card state that
    // shows or hides it.
    placePlayer();
}

void CanvasYouTubeTiles::placePlayer()
{
    QWidget* widget = playerWidget();
    if (!widget)
        return;
    YouTubeTileView* tile = tileFor(playerTileID_);
    // Without a tile or a rectangle there is no place for the page, so it is hidden but kept for a
    // later sync().
    if (!tile || playerRect_.isEmpty()) {
        widget->hide();
        return;
    }
    // Laid out as activated whatever the tile reports, because a tile with a player needs the
    // media area of that state.
    const YouTubeTileLayout layout = YouTubeTileLayout::make(playerRect_, tile->zoom(), tile->card(), true);
    // Grows to whole pixels so no edge is left bare: a media area from 10.4 to 210.6 becomes 10 to
    // 211.
    const QRect geometry = layout.media.toAlignedRect();
    if (widget->geometry() != geometry)
        widget->setGeometry(geometry);
    // Clipped to the canvas's viewport, so the player never covers the bars,
    // and to the card's rounded top corners.
    QPainterPath card;
    const double radius = CanvasCardPainter::cornerRadius * tile->zoom();
    // Made taller than the media by two radii, so the lower curves fall below it and only the top
    // corners are cut. With a radius of 12 the path ends 24 below the media, and its curves start
    // 12 below it.
    card.addRoundedRect(QRectF(layout.media.left(), layout.media.top(), layout.media.width(),
                            layout.media.height() + radius * 2),
        radius, radius);
    const QRegion rounded(card.toFillPolygon().toPolygon());
    // The parts are intersected in canvas coordinates and then shifted, because a widget's mask
    // counts from its own top left corner.
    const QRegion visible = QRegion(viewport_.toAlignedRect())
                                .intersected(geometry)
                                .intersected(rounded)
                                .translated(-geometry.topLeft());
    if (widget->mask() != visible)
        widget->setMask(visible);
    // The loading badge is drawn by the canvas until the page has finished.
    const bool show = tile->card() == YouTubeTileCard::Player && !visible.isEmpty();
    // A card scrolled wholly out of the viewport leaves an empty region, so the page is hidden and
    // returns with a later placement.
    if (widget->isVisible() != show)
        widget->setVisible(show);
}

} // namespace quorvel
