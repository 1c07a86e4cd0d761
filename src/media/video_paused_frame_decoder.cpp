#include "media/video_paused_frame_decoder.h"

#include "media/canvas_video_importer.h"
#include "media/ordered_gate.h"
#include "media/video_frame_image.h"
#include "media/video_input.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "media/ffmpeg_handles.h"
#include "platform/process_pools.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

namespace quorvel {

namespace {

int64_t pausedFrameTimestamp(const AVFrame* frame)
{
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        return frame->best_effort_timestamp;
    return frame->pts;
}

void pausedFrameDeliver(const QPointer<QObject>& context, std::function<void(QImage)> completion, QImage image)
{
    if (!completion || !context)
        return;
    QMetaObject::invokeMethod(
        context.data(), [completion = std::move(completion), image = std::move(image)] { completion(image); },
        Qt::QueuedConnection);
}

} // namespace

OrderedGate& VideoPausedFrameDecoder::gate()
{
    return CanvasVideoImporter::pausedFrameGate();
}

QImage VideoPausedFrameDecoder::decode(const QString& path, double seconds, int maximumPixels, bool exact,
                                       const std::shared_ptr<CancelFlag>& cancel)
{
    if (!std::isfinite(seconds) || maximumPixels < 1 || isCancelled(cancel))
        return {};
    seconds = std::max(0.0, seconds);
    std::unique_ptr<VideoInput> input = VideoInput::open(path, cancel);
    if (!input || !input->framesWithinPixelLimit())
        return {};
    AVFormatContext* format = input->context();
    const int index = input->videoStream();
    if (index < 0)
        return {};
    AVStream* stream = format->streams[index];
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AvCodecContextHandle decoder;
    decoder.context = VideoInput::openDecoder(stream);
    if (!decoder.context)
        return {};

    const double timeBase = av_q2d(stream->time_base);
    if (!(timeBase > 0))
        return {};
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const int64_t target = start + int64_t(std::llround(seconds / timeBase));
    const int64_t tolerance = exact ? 0 : int64_t(std::llround(kLooseTolerance / timeBase));
    // The key frame at or before the time; a failed seek decodes from the
    // start, which still finds the frame, only later.
    if (av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(format, index, start, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder.context);

    AvPacketHandle packet;
    AvFrameHandle current;
    AvFrameHandle previous; // the last frame shown before `current`
    bool havePrevious = false;
    bool draining = false;
    while (true) {
        if (input->isCancelled())
            return {};
        const int received = avcodec_receive_frame(decoder.context, current.frame);
        if (received == 0) {
            const int64_t at = pausedFrameTimestamp(current.frame);
            if (at == AV_NOPTS_VALUE || at + tolerance >= target) {
                // The first frame that reaches the time. Exact: the frame on
                // screen at the time is this one when it starts exactly
                // there, else the one before it. Loose: this one when it is
                // within the tolerance after the time.
                const bool beyond = at != AV_NOPTS_VALUE && at > target + tolerance;
                if (beyond && havePrevious)
                    return VideoFrameImage::upright(previous.frame, stream, maximumPixels);
                return VideoFrameImage::upright(current.frame, stream, maximumPixels);
            }
            av_frame_unref(previous.frame);
            av_frame_move_ref(previous.frame, current.frame);
            havePrevious = true;
            continue;
        }
        if (received == AVERROR_EOF || (received != AVERROR(EAGAIN)) || (draining && received == AVERROR(EAGAIN))) {
            // The stream ended (or broke off) before the time: the last
            // frame decoded is the one on screen at its end.
            return havePrevious ? VideoFrameImage::upright(previous.frame, stream, maximumPixels) : QImage();
        }
        const int read = av_read_frame(format, packet.packet);
        if (read < 0) {
            draining = true;
            avcodec_send_packet(decoder.context, nullptr);
            continue;
        }
        if (packet.packet->stream_index == index)
            avcodec_send_packet(decoder.context, packet.packet); // a damaged packet is skipped
        av_packet_unref(packet.packet);
    }
}

void VideoPausedFrameDecoder::image(const CanvasVideoPlaybackSource& source, double seconds, int maximumPixels, bool exact,
                                    QObject* context, std::function<void(QImage)> completion, std::shared_ptr<CancelFlag> cancel)
{
    const QPointer<QObject> guard(context ? context : QCoreApplication::instance());
    // The caller's cancellation is not given to the gate: a cancelled caller
    // keeps its place and, in its turn, passes the slot straight on.
    gate().acquire([source, seconds, maximumPixels, exact, guard, completion = std::move(completion), cancel](bool) mutable {
        if (isCancelled(cancel)) {
            pausedFrameDeliver(guard, std::move(completion), {});
            gate().release();
            return;
        }
        ProcessPools::background()->start(
            [source, seconds, maximumPixels, exact, guard, completion = std::move(completion), cancel]() mutable {
                QImage image = decode(source.url().toLocalFile(), seconds, maximumPixels, exact, cancel);
                if (isCancelled(cancel))
                    image = QImage();
                // Answered before the slot passes on, in the order served.
                pausedFrameDeliver(guard, std::move(completion), std::move(image));
                gate().release();
            });
    });
}

} // namespace quorvel
