#pragma once

#include "media/cancel_flag.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace quorvel {

// An outside video file opened for reading, and only as one of the
// containers this application accepts: the ISO base media family (MP4, MOV,
// M4V), recognised by its bytes, never by its name. FFmpeg would otherwise
// pick any of its demuxers, and some of them (playlists, concatenation
// lists, image sequences) open further files or addresses the file names.
// Reads go through the file protocol alone, external data references are
// off, and a cancelled flag interrupts every read.
class VideoInput {
public:
    ~VideoInput();
    VideoInput(const VideoInput&) = delete;
    VideoInput& operator=(const VideoInput&) = delete;

    // Nothing when the file cannot be read, its bytes are not an accepted
    // container, its header does not read, or `cancel` is set.
    static std::unique_ptr<VideoInput> open(const QString& path, std::shared_ptr<CancelFlag> cancel = {});
    // The same with a test of cancellation of the caller's own (asked from
    // the reading thread, between reads).
    static std::unique_ptr<VideoInput> open(const QString& path, std::function<bool()> isCancelled);

    // True when the first bytes of a file are an accepted container.
    static bool isAcceptedContainer(const QByteArray& head);

    AVFormatContext* context() const { return context_; }
    bool isCancelled() const { return isCancelled_ && isCancelled_(); }

    // The first real video stream (cover art is not one), or -1.
    int videoStream() const;

    // True when no video stream's frame, as the container declares it, has
    // more pixels than an image may have. Decoding a frame costs memory in
    // proportion to its area, so a larger one is refused before any decode.
    bool framesWithinPixelLimit() const;

    // Fills in stream facts the header left open by reading the first
    // packets. Every decoder it opens is bounded to the image pixel limit.
    bool readStreamInfo();

    // A decoder for `stream` that refuses frames above the image pixel
    // limit, runs on the calling thread only, and decodes at 1/2^lowres of
    // the full size where the codec can (the rest ignore it). Null on failure.
    static AVCodecContext* openDecoder(const AVStream* stream, int lowres = 0);

private:
    VideoInput() = default;

    AVFormatContext* context_ = nullptr;
    std::function<bool()> isCancelled_;
};

} // namespace quorvel
