#include "media/video_paused_frame_decoder.h"

#include "media/canvas_video_importer.h"
#include "media/ordered_gate.h"
#include "media/video_input.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace quorvel {

namespace {

struct PausedFrameCodec {
    AVCodecContext* context = nullptr;
    ~PausedFrameCodec() { avcodec_free_context(&context); }
};

struct PausedFrameFrame {
    AVFrame* frame = av_frame_alloc();
    ~PausedFrameFrame() { av_frame_free(&frame); }
};

struct PausedFramePacket {
    AVPacket* packet = av_packet_alloc();
    ~PausedFramePacket() { av_packet_free(&packet); }
};

struct PausedFrameScaler {
    SwsContext* context = nullptr;
    ~PausedFrameScaler() { sws_freeContext(context); }
};

// Clockwise degrees that turn the stored picture upright.
double pausedFrameRotation(const AVStream* stream)
{
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(counterClockwise))
        return 0;
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0)
        clockwise += 360;
    return clockwise;
}

// The display size (sample aspect applied) fitted into a square box; the
// box is square, so fitting before the rotation fits after it as well.
QSize pausedFrameFittedSize(int width, int height, AVRational aspect, int box)
{
    double displayWidth = width;
    if (aspect.num > 0 && aspect.den > 0)
        displayWidth = double(width) * aspect.num / aspect.den;
    const double longest = std::max(displayWidth, double(height));
    const double scale = box > 0 && longest > box ? box / longest : 1.0;
    return QSize(std::clamp(int(std::lround(displayWidth * scale)), 1, std::max(1, box)),
                 std::clamp(int(std::lround(height * scale)), 1, std::max(1, box)));
}

QImage pausedFrameImage(const AVFrame* frame, const AVStream* stream, int box)
{
    if (frame->width <= 0 || frame->height <= 0)
        return {};
    const QSize target = pausedFrameFittedSize(frame->width, frame->height, stream->codecpar->sample_aspect_ratio, box);
    PausedFrameScaler scaler;
    // At full size the conversion is ffmpeg's own default (bicubic), so a
    // captured frame matches what ffmpeg itself extracts; a shrink averages
    // areas, which keeps thin lines.
    const bool shrinks = target.width() < frame->width || target.height() < frame->height;
    const int flags = shrinks ? SWS_AREA : SWS_BICUBIC;
    scaler.context = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), target.width(), target.height(),
                                    AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
    if (!scaler.context)
        return {};
    QImage image(target, QImage::Format_RGBA8888);
    if (image.isNull())
        return {};
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler.context, frame->data, frame->linesize, 0, frame->height, planes, strides);
    const long quarter = std::lround(pausedFrameRotation(stream) / 90.0) % 4;
    if (quarter != 0)
        image = image.transformed(QTransform().rotate(90.0 * double(quarter)));
    return image;
}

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
    PausedFrameCodec decoder;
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

    PausedFramePacket packet;
    PausedFrameFrame current;
    PausedFrameFrame previous; // the last frame shown before `current`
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
                    return pausedFrameImage(previous.frame, stream, maximumPixels);
                return pausedFrameImage(current.frame, stream, maximumPixels);
            }
            av_frame_unref(previous.frame);
            av_frame_move_ref(previous.frame, current.frame);
            havePrevious = true;
            continue;
        }
        if (received == AVERROR_EOF || (received != AVERROR(EAGAIN)) || (draining && received == AVERROR(EAGAIN))) {
            // The stream ended (or broke off) before the time: the last
            // frame decoded is the one on screen at its end.
            return havePrevious ? pausedFrameImage(previous.frame, stream, maximumPixels) : QImage();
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
        QThreadPool::globalInstance()->start(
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
