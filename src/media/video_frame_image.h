#pragma once

#include <QImage>
#include <QSize>

struct AVFrame;
struct AVStream;
struct AVRational;

namespace quorvel {

// Decoded video frames as upright pictures: the stream's display matrix
// applied and the frame scaled by libswscale straight to its fitted size,
// so no full-size copy is ever converted when a smaller one is asked for.
namespace VideoFrameImage {

// Clockwise degrees that turn the stored picture upright (0 without a
// display matrix).
double displayRotation(const AVStream* stream);

// The display size of a `width` × `height` frame (sample aspect applied),
// fitted into a `box` × `box` square; `box` below 1 leaves it unscaled.
QSize fittedSize(int width, int height, AVRational aspect, int box);

// The frame as an RGBA image fitted into the square box, then turned
// upright. At full size the conversion is ffmpeg's own default (bicubic),
// so the picture matches what ffmpeg extracts; a shrink averages areas.
// Null when the frame cannot be converted.
QImage upright(const AVFrame* frame, const AVStream* stream, int box);

} // namespace VideoFrameImage

} // namespace quorvel
