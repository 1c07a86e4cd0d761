#pragma once

#include "media/youtube_tile_view.h"
#include "values/canvas_element.h"
#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <memory>
#include <optional>

class QWidget;

namespace quorvel {

class EmbeddedWebViewFactory;
class YouTubePlayerCoordinator;
class YouTubeWebPlayer;

// The video-site tiles of one canvas and the one player among them: makes a
// tile per link element that names a video, keeps each told where it is
// and whether it is seen, answers presses on its buttons, and creates,
// places and removes the web player of the tile that owns the live slot.
class CanvasYouTubeTiles final : public QObject {
    Q_OBJECT
public:
    CanvasYouTubeTiles(QWidget* canvas, std::shared_ptr<Clock> clock, YouTubePlayerCoordinator& players);
    ~CanvasYouTubeTiles() override;

    // The video a link element names, or nothing for any other element.
    static std::optional<YouTubeVideo> videoOf(const CanvasElement& element);

    // The tile of `element` with its current inputs (made on first use);
    // null when the element is not a video-site link.
    YouTubeTileView* tile(const CanvasElement& element, QSizeF canvasSize, double zoom, bool mediaVisible);
    YouTubeTileView* tileFor(const QUuid& id) const;
    QList<QUuid> tileIDs() const { return tiles_.keys(); }

    // One frame's facts about a tile's element: its rectangle on screen (the
    // element unrotated around its centre) and whether it is in the visible
    // region of the canvas.
    struct Shown {
        CanvasElement element;
        QRectF viewRect;
        bool mediaVisible = false;
    };
    // Feeds every tile; `shown` lacks the tiles whose elements went. The
    // player is placed over its tile's media area, clipped to `viewport`.
    void sync(const QList<Shown>& shown, double zoom, const QRectF& viewport);
    // A press on a tile's button (acts on mouse-down); false when the press
    // is not on one.
    bool press(const QUuid& id, const QRectF& viewRect, QPointF point);
    // The help text of the button under `point`, if any.
    QString helpAt(const QUuid& id, const QRectF& viewRect, QPointF point) const;

    // Every tile leaves the screen (the canvas is hidden or minimised).
    void disappearAll();
    void applicationResignedActive();
    void systemWillSleep();

    YouTubeWebPlayer* player() const;
    QWidget* playerWidget() const;

    // Tests put a stand-in web view in place of the module's.
    static void setFactoryForTesting(EmbeddedWebViewFactory* factory);

Q_SIGNALS:
    void tileChanged(const QUuid& id);

private:
    void reconcilePlayer();
    void dropPlayer();
    void placePlayer();

    QWidget* canvas_;
    std::shared_ptr<Clock> clock_;
    YouTubePlayerCoordinator& players_;
    QHash<QUuid, YouTubeTileView*> tiles_;
    QPointer<YouTubeWebPlayer> player_;
    QUuid playerTileID_;
    QRectF playerRect_;
    QRectF viewport_;
    bool reconciling_ = false;
};

} // namespace quorvel
