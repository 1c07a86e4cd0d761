#pragma once

#include "media/cancel_flag.h"
#include "media/canvas_video_playback.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

class OrderedGate;

// Decodes the frame of a video at a time, upright and fitted into a square
// box, with FFmpeg: seek to the key frame at or before the time, decode
// forward to the frame that shows at the time (exact) or to the first one
// within 0.1 s of it (loose), apply the stream's display-matrix rotation and
// scale with libswscale straight to the fitted size.
class VideoPausedFrameDecoder {
public:
    static constexpr double kLooseTolerance = 0.1; // seconds either side

    // The paused-frame gate, 2 slots, first come first served.
    static OrderedGate& gate();

    // Starts the decode and returns at once. `completion` runs once on
    // `context`'s thread (skipped when `context` is gone), with a null image
    // on any failure or when `cancel` fired: a caller cancelled while queued
    // keeps its place and, in its turn, passes the slot on without decoding.
    // The source (and so its temporary link) is kept alive until the end.
    static void image(const CanvasVideoPlaybackSource& source, double seconds, int maximumPixels, bool exact,
                      QObject* context, std::function<void(QImage)> completion, std::shared_ptr<CancelFlag> cancel = {});

    // The decode, blocking, without the gate. A time that is not finite
    // gives nothing; a negative one reads as 0; a time past the last frame
    // gives the last frame.
    static QImage decode(const QString& path, double seconds, int maximumPixels, bool exact,
                         const std::shared_ptr<CancelFlag>& cancel = {});
};

} // namespace quorvel
