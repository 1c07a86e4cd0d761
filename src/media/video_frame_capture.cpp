/*
 * Takes one still from a video at a given time and returns it as PNG bytes with its pixel size.
 * capture() passes two gates in turn, decodes and encodes on the background pool, and posts the
 * outcome to the context object. Failure and cancellation both arrive as an empty result, and each
 * path that holds slots gives them back.
 */
#include "media/video_frame_capture.h"

#include "media/canvas_video_importer.h"
#include "media/ordered_gate.h"
#include "media/video_paused_frame_decoder.h"
#include "platform/process_pools.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <cmath>

namespace quorvel {

namespace {

using FrameCaptureCompletion = std::function<void(std::optional<VideoCapturedFrame>)>;

// The call is queued even from the context's own thread, so the caller gets control back before
// the completion runs. If the context is gone, there is no answer.
void frameCaptureDeliver(const QPointer<QObject>& context, FrameCaptureCompletion completion,
                         std::optional<VideoCapturedFrame> frame)
{
    if (!completion || !context)
        return;
    QMetaObject::invokeMethod(
        context.data(), [completion = std::move(completion), frame = std::move(frame)] { completion(frame); },
        Qt::QueuedConnection);
}

} // namespace

OrderedGate& VideoFrameCapture::gate()
{
    // The importer owns this gate, so its limit is set there and slots taken through either class
    // count together.
    return CanvasVideoImporter::frameCaptureGate();
}

bool VideoFrameCapture::validTime(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0; // -0.0 >= 0 holds
}

std::optional<VideoCapturedFrame> VideoFrameCapture::encode(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return std::nullopt;
    return VideoCapturedFrame{bytes, image.size()};
}

void VideoFrameCapture::capture(const CanvasVideoPlaybackSource& source, double seconds, QObject* context,
                                FrameCaptureCompletion completion, std::shared_ptr<CancelFlag> cancel)
{
    const QPointer<QObject> guard(context ? context : QCoreApplication::instance());
    if (!validTime(seconds)) {
        frameCaptureDeliver(guard, std::move(completion), std::nullopt);
        return;
    }
    // Turns -0.0 into 0.0: the two compare equal, and std::max then returns its first argument.
    seconds = std::max(0.0, seconds);
    // The capture slot first, then a paused-frame slot inside it; nothing
    // takes the two in the other order, so they cannot deadlock. A cancelled
    // caller keeps its place at each gate and passes the slot on in its turn.
    gate().acquire([source, seconds, guard, completion = std::move(completion), cancel](bool) mutable {
        // The flag is not passed to acquire(), so the slot is held here even after a cancel and
        // must be released.
        if (isCancelled(cancel)) {
            frameCaptureDeliver(guard, std::move(completion), std::nullopt);
            gate().release();
            return;
        }
        OrderedGate& frames = VideoPausedFrameDecoder::gate();
        frames.acquire([source, seconds, guard, completion = std::move(completion), cancel](bool) mutable {
            // The cancel may have come during the second wait; by now both slots are held and both
            // go back.
            if (isCancelled(cancel)) {
                frameCaptureDeliver(guard, std::move(completion), std::nullopt);
                VideoPausedFrameDecoder::gate().release();
                gate().release();
                return;
            }
            // A grant can run on whichever thread released the slot, so the slow decoding is moved
            // to the pool.
            ProcessPools::background()->start(
                [source, seconds, guard, completion = std::move(completion), cancel]() mutable {
                    const QImage image =
                        VideoPausedFrameDecoder::decode(source.url().toLocalFile(), seconds, kCapturePixels, true, cancel);
                    // Freed before the PNG is encoded, so the next decode need not wait for that.
                    // The capture slot is kept until the answer is posted.
                    VideoPausedFrameDecoder::gate().release();
                    std::optional<VideoCapturedFrame> frame;
                    if (!image.isNull() && !isCancelled(cancel))
                        frame = encode(image);
                    // A cancel during encoding discards even a finished frame.
                    if (isCancelled(cancel))
                        frame.reset();
                    // Answered before the slot passes on, so callers hear back
                    // in the order they were served.
                    frameCaptureDeliver(guard, std::move(completion), std::move(frame));
                    gate().release();
                },
                QThread::HighPriority);
        });
    });
}

} // namespace quorvel
