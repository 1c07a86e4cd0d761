/*
 * Turns a decoded FFmpeg frame into a QImage ready to show. upright() takes its target from
 * fittedSize(), lets libswscale convert and scale in one pass, then rotates the result by the
 * angle displayRotation() reads from the stream. Nothing is shared between calls, and frame and
 * stream stay the caller's.
 */
#include "media/video_frame_image.h"

#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

double VideoFrameImage::displayRotation(const AVStream* stream)
{
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(counterClockwise))
        return 0;
    // FFmpeg reports the angle counter-clockwise, so it is negated and wrapped into 0 up to 360:
    // 90 gives -90, then 270.
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0)
        clockwise += 360;
    return clockwise;
}

QSize VideoFrameImage::fittedSize(int width, int height, AVRational aspect, int box)
{
    // Pixels need not be square, so the width alone is stretched: 1440 × 1080 at 4:3 displays as
    // 1920 × 1080, and a box of 960 halves that to 960 × 540.
    double displayWidth = width;
    if (aspect.num > 0 && aspect.den > 0)
        displayWidth = double(width) * aspect.num / aspect.den;
    const double longest = std::max(displayWidth, double(height));
    const double scale = box > 0 && longest > box ? box / longest : 1.0;
    const int limit = box > 0 ? box : std::numeric_limits<int>::max();
    // The lower clamp keeps a very thin picture one pixel across; a side rounded to 0 would give a
    // null QImage.
    return QSize(std::clamp(int(std::lround(displayWidth * scale)), 1, limit), std::clamp(int(std::lround(height * scale)), 1, limit));
}

QImage VideoFrameImage::upright(const AVFrame* frame, const AVStream* stream, int box)
{
    if (frame->width <= 0 || frame->height <= 0)
        return {};
    const QSize target = fittedSize(frame->width, frame->height, stream->codecpar->sample_aspect_ratio, box);
    const bool shrinks = target.width() < frame->width || target.height() < frame->height;
    SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), target.width(), target.height(),
                                        AV_PIX_FMT_RGBA, shrinks ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return {};
    QImage image(target, QImage::Format_RGBA8888);
    if (!image.isNull()) {
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    }
    sws_freeContext(scaler);
    if (image.isNull())
        return {};
    // The box is square, so a frame fitted before its quarter turn still
    // fits after it.
    const long quarter = std::lround(displayRotation(stream) / 90.0) % 4;
    // 359 degrees rounds to 4 quarters, which the modulo makes 0, so no turn is made.
    if (quarter != 0)
        image = image.transformed(QTransform().rotate(90.0 * double(quarter)));
    return image;
}

} // namespace quorvel
