#pragma once

#include "media/cancel_flag.h"
#include "media/canvas_video_playback.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class OrderedGate;

// A captured video frame: PNG file bytes and the picture's size in pixels.
struct VideoCapturedFrame {
    QByteArray data;
    QSize size;
    friend bool operator==(const VideoCapturedFrame&, const VideoCapturedFrame&) = default;
};

// Captures the exact frame under the playhead at up to 4096 pixels on its
// longer side and encodes it as PNG. One capture runs at a time; a capture
// holds its own slot while it takes a paused-frame slot, never the other way.
class VideoFrameCapture {
public:
    static constexpr int kCapturePixels = 4096;

    // The capture gate, 1 slot.
    static OrderedGate& gate();

    // Starts the capture and returns at once. A time that is negative, not
    // finite or NaN completes with nothing without touching a gate (-0 is 0).
    // `completion` runs once on `context`'s thread (skipped when `context`
    // is gone), with nothing on any failure or when `cancel` fired.
    static void capture(const CanvasVideoPlaybackSource& source, double seconds, QObject* context,
                        std::function<void(std::optional<VideoCapturedFrame>)> completion,
                        std::shared_ptr<CancelFlag> cancel = {});

    // Whether a capture at `seconds` is attempted at all.
    static bool validTime(double seconds);

    // PNG bytes of an image through QImageWriter; nothing when encoding fails.
    static std::optional<VideoCapturedFrame> encode(const QImage& image);
};

} // namespace quorvel
