/*
 * Keeps image tiles shown only while the canvas can be seen. wireImageMedia makes the watcher and
 * the play buttons; each change the watcher reports runs refreshImageTileVisibility, which sets
 * every tile by imageTileSeen and then schedules a sync of the buttons. wireImageMedia has to run
 * before the other two, since they use the pointers it sets.
 */
#include "ui/canvas/infinite_canvas_view.h"

#include "canvas_engine/canvas_interaction.h"
#include "media/canvas_image_tile.h"
#include "platform/media_visibility_watcher.h"
#include "ui/canvas/canvas_image_play_buttons.h"

#include <QShowEvent>
#include <QWindow>

namespace quorvel {

void InfiniteCanvasView::wireImageMedia()
{
    mediaVisibility_ = new MediaVisibilityWatcher(this);
    connect(mediaVisibility_, &MediaVisibilityWatcher::mediaMayRunChanged, this,
        [this] { refreshImageTileVisibility(); });
    imagePlayButtons_ = new CanvasImagePlayButtons(this, &controlRegions_, [this] {
        QList<CanvasImagePlayButtons::Placement> placements;
        const auto& elements = interaction_->elements();
        for (auto it = imageTiles_.cbegin(); it != imageTiles_.cend(); ++it) {
            const auto element = elements.constFind(it.key());
            const auto rect = cardViewRect(it.key());
            // A tile gets no button while its element, its view rect or its place among the cards
            // is absent. The test also guards element->rotation below, as constEnd() may not be
            // dereferenced.
            if (element == elements.constEnd() || !rect || !cardIDs_.contains(it.key()))
                continue;
            placements.push_back({ it.key(), it->tile, *rect, element->rotation });
        }
        return placements;
    });
}

bool InfiniteCanvasView::imageTileSeen(bool mediaVisible) const
{
    return mediaVisible && isVisible() && mediaVisibility_->mediaMayRun();
}

void InfiniteCanvasView::refreshImageTileVisibility()
{
    // The window handle exists once the canvas is shown and may be replaced
    // when the canvas moves to another window.
    if (isVisible() && window()->windowHandle())
        mediaVisibility_->setWindow(window()->windowHandle());
    for (const ImageTileEntry& entry : std::as_const(imageTiles_))
        entry.tile->setVisible(imageTileSeen(entry.tile->playbackPolicy().mediaVisible));
    imagePlayButtons_->scheduleSync();
}

} // namespace quorvel
