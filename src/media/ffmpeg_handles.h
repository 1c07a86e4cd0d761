/*
 * Each struct frees its FFmpeg object when it goes out of scope, so a decoder's early returns need
 * no cleanup of their own.
 */
#pragma once

// Owners of the FFmpeg objects every decoder of ours allocates per run.

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quorvel {

// The context starts null, which avcodec_free_context accepts, so an owner that was never filled
// is destroyed without effect.
struct AvCodecContextHandle {
    AVCodecContext* context = nullptr;
    AvCodecContextHandle() = default;
    AvCodecContextHandle(const AvCodecContextHandle&) = delete;
    AvCodecContextHandle& operator=(const AvCodecContextHandle&) = delete;
    ~AvCodecContextHandle() { avcodec_free_context(&context); }
};

struct AvFrameHandle {
    // Null when the allocation fails, so test it before use.
    AVFrame* frame = av_frame_alloc();
    AvFrameHandle() = default;
    AvFrameHandle(const AvFrameHandle&) = delete;
    AvFrameHandle& operator=(const AvFrameHandle&) = delete;
    ~AvFrameHandle() { av_frame_free(&frame); }
};

struct AvPacketHandle {
    AVPacket* packet = av_packet_alloc();
    AvPacketHandle() = default;
    AvPacketHandle(const AvPacketHandle&) = delete;
    AvPacketHandle& operator=(const AvPacketHandle&) = delete;
    ~AvPacketHandle() { av_packet_free(&packet); }
};

} // namespace quorvel
