#pragma once

#include "playback/video_playback_controls.h"
#include "playback/video_tile.h"
#include "values/canvas_element.h"

#include <QAccessible>
#include <QHash>
#include <QList>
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

    // Draws the tile's content into `rect`: the card's view rectangle
    // before its rotation (degrees, clockwise about the rectangle's centre),
    // which the painter already applies. The tile keeps both, so presses
    // and tooltips find its controls through the rotation.
    void paint(QPainter& painter, const QRectF& rect, const QUuid& id, double rotation = 0);

    // A left press at `p` (view coordinates): true when a tile's control
    // took it. A slider press holds the pointer until release.
    bool press(QPointF p);
    bool move(QPointF p);
    bool release(QPointF p);

    // The painted control under `p` that explains itself: its tooltip and
    // the rectangle it covers on screen (view coordinates).
    struct ControlTip {
        QString text;
        QRectF area;
    };
    std::optional<ControlTip> tooltipAt(QPointF p) const;

    // The tile's controls as assistive technologies see them, top-level
    // ones with an empty `parent` and the bar's own controls under
    // "controls"; `area` is the control's bounding rectangle on screen
    // (view coordinates), `key` stays the same while the control is shown.
    struct AccessibleControl {
        QString key;
        QString parent;
        QAccessible::Role role = QAccessible::Button;
        QString name;
        QString identifier;
        QString value;
        QRectF area;
    };
    QList<AccessibleControl> accessibleControls(const QUuid& id) const;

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
        double rotation = 0;
        VideoSeekingSlider slider;
    };
    void paintIdle(QPainter& painter, const QRectF& rect, const Entry& entry);
    void paintLive(QPainter& painter, const QRectF& rect, Entry& entry);
    void paintCaptureButton(QPainter& painter, const QRectF& rect, const Entry& entry);
    VideoControlsLayout layoutFor(const Entry& entry) const;
    // From view coordinates into the tile's unrotated rectangle, and back.
    static QPointF toTile(const Entry& entry, QPointF p);
    static QRectF toView(const Entry& entry, const QRectF& r);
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
