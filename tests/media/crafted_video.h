#pragma once

// Video files made byte by byte, for the importer's bounds: a JPEG of any
// size that costs almost nothing to write, wrapped as the one frame of a
// QuickTime movie by FFmpeg's muxer (no encoder, no decoder involved).

#include <QByteArray>
#include <QFile>
#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>

namespace quorvel::testing {

// A baseline greyscale JPEG of one flat grey: Huffman tables of a single
// one-bit code each, so every 8 x 8 block is the two bits "DC unchanged,
// end of block". 16000 x 16000 pixels take 1 MB.
inline QByteArray flatGreyJPEG(int width, int height)
{
    QByteArray jpeg("\xFF\xD8", 2);
    auto word = [&jpeg](int value) {
        jpeg.append(char((value >> 8) & 0xFF));
        jpeg.append(char(value & 0xFF));
    };
    jpeg.append("\xFF\xDB", 2); // quantisation table 0, all ones
    word(67);
    jpeg.append('\0');
    jpeg.append(QByteArray(64, '\1'));
    jpeg.append("\xFF\xC0", 2); // baseline frame, one component
    word(11);
    jpeg.append(char(8));
    word(height);
    word(width);
    jpeg.append(QByteArray("\x01\x01\x11\x00", 4));
    for (const char table : {char(0x00), char(0x10)}) { // DC 0 and AC 0: one code "0" for symbol 0
        jpeg.append("\xFF\xC4", 2);
        word(20);
        jpeg.append(table);
        jpeg.append(char(1));
        jpeg.append(QByteArray(15, '\0'));
        jpeg.append('\0');
    }
    jpeg.append("\xFF\xDA", 2);
    word(8);
    jpeg.append(QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    const qint64 bits = blocks * 2;
    jpeg.append(QByteArray(qsizetype(bits / 8), '\0'));
    if (bits % 8)
        jpeg.append(char(0xFF >> (bits % 8))); // padded with one-bits; never 0xFF
    jpeg.append("\xFF\xD9", 2);
    return jpeg;
}

// A QuickTime movie of one MJPEG frame shown for one second.
inline bool writeMJPEGMovie(const QString& path, int width, int height)
{
    const QByteArray frame = flatGreyJPEG(width, height);
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mov", name.constData()) < 0)
        return false;
    bool written = false;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVPacket* packet = av_packet_alloc();
    if (stream && packet) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        stream->time_base = AVRational {1, 1};
        if (avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0) {
            if (avformat_write_header(out, nullptr) >= 0 && av_new_packet(packet, int(frame.size())) >= 0) {
                std::memcpy(packet->data, frame.constData(), size_t(frame.size()));
                packet->stream_index = stream->index;
                packet->pts = packet->dts = 0;
                packet->duration = av_rescale_q(1, AVRational {1, 1}, stream->time_base);
                packet->flags |= AV_PKT_FLAG_KEY;
                written = av_interleaved_write_frame(out, packet) >= 0 && av_write_trailer(out) >= 0;
            }
            avio_closep(&out->pb);
        }
    }
    av_packet_free(&packet);
    avformat_free_context(out);
    return written;
}

} // namespace quorvel::testing
