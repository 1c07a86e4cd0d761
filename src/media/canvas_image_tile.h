#pragma once

#include "values/canvas_image_asset.h"
#include "media/cancel_flag.h"
#include "media/canvas_gif_budget.h"
#include "media/canvas_image_decoder.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <optional>

class QMovie;
class QBuffer;
class QPainter;

namespace quorvel {

class OrderedGate;

// One image element as the canvas shows it: a poster decoded at the pixel
// tier the screen needs (the screen's own pixels, never past the picture's), a progress mark while nothing is decoded, "Image
// unavailable" when decoding fails, and animated GIFs played only while the
// tile is visible, media may play, the user has not paused it, reduce
// motion is off and the shared GIF budget has room. The canvas widget
// composes it: it feeds zoom, size and visibility in, calls paint() and
// routes clicks on the play button; `changed` asks for a repaint.
class CanvasImageTile : public QObject {
    Q_OBJECT
public:
    static constexpr double kPlayButtonInset = 8;

    explicit CanvasImageTile(const CanvasImageAsset& asset, QObject* parent = nullptr);
    CanvasImageTile(const CanvasImageAsset& asset, CanvasImageDecoder& decoder, OrderedGate& gate, CanvasGIFBudget& budget,
                    QObject* parent = nullptr);
    ~CanvasImageTile() override;

    // Inputs from the card.
    void setAsset(const CanvasImageAsset& asset);
    void setZoom(double zoom, const QSizeF& displaySize);
    // Device pixels per view point of the screen the tile is drawn on
    // (2 unless told): a poster larger than the screen's own pixels would
    // hold four times the memory for nothing on a screen of scale 1.
    void setBackingScale(double scale);
    void setMediaVisible(bool mediaVisible);
    void setReduceMotion(bool reduceMotion);
    // Whether the picture is really seen: inside the viewport, window shown,
    // not minimised and the application active.
    void setVisible(bool visible);
    // The tile comes on screen or leaves it.
    void appear();
    void disappear();

    void paint(QPainter& painter, const QRectF& rect) const;

    // Whether paint() draws the play button (off where the host lays a
    // button widget of its own over the tile).
    void setDrawsPlayButton(bool draws);
    bool showsPlayButton() const;
    QRectF playButtonRect(const QRectF& rect) const;
    bool playButtonEnabled() const;
    void pressPlayButton();
    QString playButtonAccessibilityLabel() const;
    QString playButtonTooltip() const;
    QString accessibilityLabel() const;

    // State, for the card and tests.
    int pixelLimit() const { return pixelLimit_; }
    // The longest side the poster needs: the requested pixels, but no more
    // than the picture has once a poster told its size.
    double neededPixels() const;
    bool failed() const { return failed_; }
    bool hasPoster() const { return poster_.has_value(); }
    QSize posterPixelSize() const { return poster_ ? poster_->image.size() : QSize(); }
    bool hasPlayback() const { return playback_.has_value(); }
    bool playing() const;
    bool paused() const { return paused_; }
    bool overLimit() const;
    CanvasGIFPlaybackPolicy playbackPolicy() const;
    double requestedPixels() const;

Q_SIGNALS:
    void changed();

private:
    void followRequest();
    void startDecode();
    void policyChanged();
    void dropPlayback();
    void updateMovie();

    CanvasImageDecoder& decoder_;
    OrderedGate& gate_;
    CanvasGIFBudget& budget_;
    CanvasImageAsset asset_;
    double zoom_ = 1;
    double backingScale_ = 2;
    QSizeF displaySize_;
    bool mediaVisible_ = true;
    bool reduceMotion_ = false;
    bool onScreen_ = false;
    bool drawsPlayButton_ = true;

    std::optional<CanvasImagePoster> poster_;
    std::optional<CanvasGIFPlayback> playback_;
    bool paused_ = false;
    bool visible_ = false;
    bool failed_ = false;
    int playAttempt_ = 0;
    int pixelLimit_ = 1024;
    int fullPixelSize_ = 0; // the picture's own longest side, once decoded

    std::optional<CanvasImageDecodeKey> decodeKey_;
    std::shared_ptr<CancelFlag> decodeCancel_;
    std::optional<CanvasGIFPlaybackPolicy> runningPolicy_;
    std::shared_ptr<CancelFlag> playbackCancel_;
    QBuffer* movieBuffer_ = nullptr;
    QMovie* movie_ = nullptr;
};

} // namespace quorvel
