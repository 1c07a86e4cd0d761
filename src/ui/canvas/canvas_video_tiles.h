#pragma once

#include "playback/video_playback_controls.h"
#include "playback/video_tile.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace quorvel {

class CanvasFrameClock;
class CanvasVideoCommands;
class MediaVisibilityWatcher;
class CardPictureSource;

// The video tiles of one canvas: one VideoTile per video element on
// screen, painted by the canvas widget (poster, centre button and caption
// while idle; the newest frame with the control bar while live), the
// presses on their painted controls, the repaint of each live tile's own
// rectangle on the frame clock, and the releases the whole window causes
// (application inactive, window minimised or hidden).
class CanvasVideoTiles : public QObject {
    Q_OBJECT
public:
    CanvasVideoTiles(QWidget& canvas, CanvasVideoCommands& commands, CardPictureSource& pictures,
                     VideoTileServices services = VideoTileServices::standard());
    ~CanvasVideoTiles() override;

    // The tile of a video element, made on first use, with the card's inputs.
    VideoTile& tile(const CanvasElement& element, double zoom, bool mediaVisible, bool selected);
    VideoTile* find(const QUuid& id) const;
    // Tiles whose element is no longer on screen go.
    void retain(const QSet<QUuid>& onScreen);
    // Selected tiles show their capture button and take the video keys.
    void setSelection(const QSet<QUuid>& selection);
    // Every tile gives its player up, keeping its position.
    void releaseAll();

    // Draws the tile's content into `rect` (view coordinates, unrotated
    // cards record their controls there for presses).
    void paint(QPainter& painter, const QRectF& rect, const QUuid& id, bool recordControls);

    // A left press at `p` (view coordinates): true when a tile's control
    // took it. A slider press holds the pointer until release.
    bool press(QPointF p);
    bool move(QPointF p);
    bool release(QPointF p);
    std::optional<QString> tooltipAt(QPointF p) const;

    // Geometry of the idle tile's parts, for painting and presses.
    static QRectF centreButtonRect(const QRectF& rect, double zoom);
    static QRectF captureButtonRect(const QRectF& rect);

Q_SIGNALS:
    void repaint(const QUuid& id);
    void frameCaptured(const QUuid& id, const QByteArray& png, const QSize& size);
    void errorRaised(const QUuid& id, const QString& message);

private:
    struct Entry {
        VideoTile* tile = nullptr;
        double zoom = 1;
        bool frameDirty = false;
        std::optional<QRectF> viewRect;
        VideoSeekingSlider slider;
    };
    void paintIdle(QPainter& painter, const QRectF& rect, const Entry& entry);
    void paintLive(QPainter& painter, const QRectF& rect, Entry& entry);
    void paintCaptureButton(QPainter& painter, const QRectF& rect, const Entry& entry);
    VideoControlsLayout layoutFor(const Entry& entry) const;
    void updateClock();
    void tick();
    void watchWindow();

    QWidget& canvas_;
    CanvasVideoCommands& commands_;
    CardPictureSource& pictures_;
    VideoTileServices services_;
    QHash<QUuid, Entry> entries_;
    CanvasFrameClock* clock_ = nullptr;
    std::optional<QUuid> scrubbing_;
    MediaVisibilityWatcher* visibility_ = nullptr;
};

} // namespace quorvel
