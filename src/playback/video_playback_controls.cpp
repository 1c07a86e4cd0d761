/*
 * Turns a tile's rectangle and the canvas zoom into the geometry of the playback bar, and pointer
 * positions on its slider into seeks. `VideoControlSizes::at` supplies the lengths, `make` places
 * the parts with them, and `knobSpan` gives the track against which the slider reads the pointer.
 * A press keeps hold of its controller until the next press; `drag` and `release` do nothing
 * unless a press has started tracking.
 */
#include "playback/video_playback_controls.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The floor takes over at small zooms: factor 7 with floor 6 gives 14 at zoom 2, but 6 rather than
// 3.5 at zoom 0.5.
double videoControlsScaled(double factor, double zoom, double floor) { return std::max(factor * zoom, floor); }

} // namespace

VideoControlSizes VideoControlSizes::at(double z)
{
    VideoControlSizes s;
    s.margin = videoControlsScaled(7, z, 6);
    s.spacing = videoControlsScaled(8, z, 6);
    s.fontSize = videoControlsScaled(12, z, 11);
    s.button = videoControlsScaled(32, z, 32);
    s.cornerRadius = videoControlsScaled(8, z, 8);
    s.sliderHeight = videoControlsScaled(32, z, 32);
    s.wideSliderMinimum = videoControlsScaled(28, z, 28);
    // Has no floor because it serves the fit test in `make`; the slider's real width is held to
    // `wideSliderMinimum` there.
    s.wideSliderIdeal = 120 * z;
    s.narrowSlider = videoControlsScaled(32, z, 32);
    s.timeFontSize = videoControlsScaled(10, z, 9);
    s.timeInset = videoControlsScaled(2, z, 2);
    s.rowInsetH = videoControlsScaled(7, z, 6);
    s.rowInsetV = videoControlsScaled(5, z, 5);
    s.columnInset = videoControlsScaled(7, z, 6);
    s.backgroundRadius = s.cornerRadius + 3;
    s.knob = videoControlsScaled(10, z, 10);
    return s;
}

QFont VideoControlsLayout::controlFont(double zoom)
{
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(VideoControlSizes::at(zoom).fontSize))));
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont VideoControlsLayout::timeFont(double zoom)
{
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(VideoControlSizes::at(zoom).timeFontSize))));
    font.setWeight(QFont::Medium);
    return font;
}

QString VideoControlsLayout::timeText(const VideoPlaybackController& controller, const QString& durationLabel)
{
    return controller.elapsedLabel() + QStringLiteral(" / ") + durationLabel;
}

VideoControlsLayout VideoControlsLayout::make(const QRectF& tile, double zoom, const QString& timeText)
{
    VideoControlsLayout layout;
    const VideoControlSizes s = VideoControlSizes::at(zoom);
    layout.sizes = s;
    // Measured with `timeFont`, so the text must be drawn in that font to fit.
    const double timeWidth = std::ceil(QFontMetricsF(timeFont(zoom)).horizontalAdvance(timeText)) + 2 * s.timeInset;
    // Margins, insets, two buttons and the gaps beside the slider: 14 + 14 + 64 + 16 = 108 at zoom
    // 1. A plain row thus needs a tile 228 wide; the time adds its width and one more gap of 8.
    const double rowFixed = 2 * s.margin + 2 * s.rowInsetH + 2 * s.button + 2 * s.spacing;
    const double idealWithTime = rowFixed + s.wideSliderIdeal + s.spacing + timeWidth;
    const double idealWide = rowFixed + s.wideSliderIdeal;
    const double rowHeight = 2 * s.rowInsetV + std::max(s.button, s.sliderHeight);

    if (idealWithTime <= tile.width() || idealWide <= tile.width()) {
        const bool withTime = idealWithTime <= tile.width();
        layout.kind = withTime ? Kind::WideWithTime : Kind::Wide;
        layout.background = QRectF(tile.left() + s.margin, tile.bottom() - s.margin - rowHeight,
                                   tile.width() - 2 * s.margin, rowHeight);
        const double centreY = layout.background.center().y();
        double x = layout.background.left() + s.rowInsetH;
        layout.playPause = QRectF(x, centreY - s.button / 2, s.button, s.button);
        const double right = layout.background.right() - s.rowInsetH;
        layout.mute = QRectF(right - s.button, centreY - s.button / 2, s.button, s.button);
        double sliderRight = layout.mute.left() - s.spacing;
        if (withTime) {
            layout.time = QRectF(sliderRight - timeWidth, centreY - s.button / 2, timeWidth, s.button);
            sliderRight = layout.time->left() - s.spacing;
        }
        x = layout.playPause.right() + s.spacing;
        // The slider takes what the fixed parts leave: 142 in a plain row at zoom 1 on a tile 250
        // wide.
        layout.slider = QRectF(x, centreY - s.sliderHeight / 2, std::max(sliderRight - x, s.wideSliderMinimum),
                               s.sliderHeight);
        return layout;
    }
    // Used when neither row fits, without a further check against the tile. `time` stays unset
    // here.
    layout.kind = Kind::Column;
    const double inner = std::max(s.button, s.narrowSlider);
    const double width = inner + 2 * s.columnInset;
    const double height = 2 * s.columnInset + 2 * s.button + s.narrowSlider + 2 * s.spacing;
    layout.background = QRectF(tile.center().x() - width / 2, tile.bottom() - s.margin - height, width, height);
    const double cx = layout.background.center().x();
    double y = layout.background.top() + s.columnInset;
    layout.playPause = QRectF(cx - s.button / 2, y, s.button, s.button);
    y += s.button + s.spacing;
    layout.slider = QRectF(cx - s.narrowSlider / 2, y, s.narrowSlider, s.narrowSlider);
    y += s.narrowSlider + s.spacing;
    layout.mute = QRectF(cx - s.button / 2, y, s.button, s.button);
    return layout;
}

std::pair<double, double> VideoControlsLayout::knobSpan() const
{
    // Half a knob stays free at each end: a slider from 54 to 196 with a knob of 10 has centres
    // from 59 to 191.
    return { slider.left() + sizes.knob / 2, slider.right() - sizes.knob / 2 };
}

QString VideoControlTexts::sliderValue(double elapsed, double duration)
{
    return QStringLiteral("%1 of %2 seconds").arg(qint64(std::max(0.0, elapsed))).arg(qint64(std::max(0.0, duration)));
}

double VideoSeekingSlider::value(double x, double start, double end, double minimum, double maximum)
{
    // A pointer beyond the track is held to its ends, and the divisor of at least 1 prevents
    // division by zero on an empty track. With centres 59 and 191, a pointer at 125 gives 0.5, or
    // 30 in a range of 0 to 60.
    const double fraction = std::clamp((x - start) / std::max(end - start, 1.0), 0.0, 1.0);
    return minimum + fraction * (maximum - minimum);
}

void VideoSeekingSlider::press(VideoPlaybackController& controller, const VideoControlsLayout& layout, double x,
                               bool enabled)
{
    if (!enabled)
        return;
    playback_ = &controller;
    tracking_ = true;
    controller.setScrubbing(true);
    update(layout, x);
}

void VideoSeekingSlider::drag(const VideoControlsLayout& layout, double x)
{
    if (tracking_)
        update(layout, x);
}

void VideoSeekingSlider::release(const VideoControlsLayout& layout, double x)
{
    if (!tracking_)
        return;
    // The last position is sent before the scrub closes, so that the closing seek goes to the
    // release point.
    update(layout, x);
    tracking_ = false;
    if (playback_)
        playback_->setScrubbing(false);
}

void VideoSeekingSlider::update(const VideoControlsLayout& layout, double x)
{
    // The QPointer turns null if the controller is destroyed in mid-drag; later moves then do
    // nothing.
    if (!playback_)
        return;
    const auto [start, end] = layout.knobSpan();
    value_ = value(x, start, end, 0, maximumFor(playback_->duration()));
    playback_->seek(value_);
}

double VideoSeekingSlider::shown(const VideoPlaybackController& controller) const
{
    return tracking_ && playback_ == &controller ? value_ : controller.elapsed();
}

} // namespace quorvel
