#pragma once

#include "playback/video_playback_controller.h"

#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

namespace quorvel {

// Every length of the control bar at canvas zoom z: max(k × z, floor).
struct VideoControlSizes {
    double margin = 0;
    double spacing = 0;
    double fontSize = 0;
    double button = 0;
    double cornerRadius = 0;
    double sliderHeight = 0;
    double wideSliderMinimum = 0;
    double wideSliderIdeal = 0;
    double narrowSlider = 0;
    double timeFontSize = 0;
    double timeInset = 0;
    double rowInsetH = 0;
    double rowInsetV = 0;
    double columnInset = 0;
    double backgroundRadius = 0;
    // The slider's knob; its centre runs from one end of the track to the other.
    double knob = 0;

    static VideoControlSizes at(double zoom);
};

// Where the bar's parts lie over a playing tile, in the tile's coordinates.
struct VideoControlsLayout {
    enum class Kind { WideWithTime, Wide, Column };

    Kind kind = Kind::WideWithTime;
    VideoControlSizes sizes;
    QRectF background;
    QRectF playPause;
    QRectF slider;
    std::optional<QRectF> time;
    QRectF mute;

    // Chooses the first layout whose ideal width fits `tile`.
    static VideoControlsLayout make(const QRectF& tile, double zoom, const QString& timeText);
    static QFont controlFont(double zoom);
    static QFont timeFont(double zoom);
    static QString timeText(const VideoPlaybackController& controller, const QString& durationLabel);

    // Knob centres at the slider's minimum and maximum.
    std::pair<double, double> knobSpan() const;
};

// The texts of the bar's controls.
struct VideoControlTexts {
    static QString playPause(bool playing) { return playing ? QStringLiteral("Pause video") : QStringLiteral("Resume video"); }
    static QString mute(bool muted) { return muted ? QStringLiteral("Unmute video") : QStringLiteral("Mute video"); }
    static QString sliderLabel() { return QStringLiteral("Video position"); }
    static QString sliderTooltip() { return QStringLiteral("Seek video"); }
    static QString barLabel() { return QStringLiteral("Video playback controls"); }
    // "7 of 125 seconds".
    static QString sliderValue(double elapsed, double duration);
};

// The position slider's press, drag and release: a press jumps to the
// pointer at once and starts a scrub; the value follows the pointer
// exactly between the knob centres; the release ends the scrub. While a
// press is held the knob stays under the pointer.
class VideoSeekingSlider {
public:
    static constexpr double kMinimumMaximum = 0.01;

    // The slider's value for a pointer at `x` over a track whose knob
    // centres lie at `start` and `end`.
    static double value(double x, double start, double end, double minimum, double maximum);
    static double maximumFor(double duration) { return std::max(duration, kMinimumMaximum); }

    void press(VideoPlaybackController& controller, const VideoControlsLayout& layout, double x, bool enabled = true);
    void drag(const VideoControlsLayout& layout, double x);
    void release(const VideoControlsLayout& layout, double x);
    bool tracking() const { return tracking_; }
    // The value the knob shows.
    double shown(const VideoPlaybackController& controller) const;

private:
    void update(const VideoControlsLayout& layout, double x);

    QPointer<VideoPlaybackController> playback_;
    bool tracking_ = false;
    double value_ = 0;
};

} // namespace quorvel
