/*
 * Opens a local video through FFmpeg with one demuxer allowed, and builds stream facts and
 * decoders on it. open() probes the first bytes, then gives FFmpeg the same demuxer by name and by
 * pointer, so what was recognised is what gets parsed. The VideoInput owns the format context and
 * is also the argument of its interrupt callback, which is why it is created first. The pixel
 * limit applies at three points: the declared sizes, the stream probing and the decoders from
 * openDecoder().
 */
#include "media/video_input.h"

#include "values/import_limits.h"
#include "media/media_files.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorvel {

namespace {

// Enough for the box headers at the start of any MP4 or MOV, and for the
// other demuxers' probes to see what they would claim.
constexpr qint64 kProbeBytes = 64 * 1024;

// Null when FFmpeg was built without this demuxer; isAcceptedContainer() then refuses every file,
// so open() never reaches the use of its name.
const AVInputFormat* acceptedDemuxer()
{
    // "mov,mp4,m4a,3gp,3g2,mj2": the one demuxer of the ISO base media family.
    static const AVInputFormat* demuxer = av_find_input_format("mov");
    return demuxer;
}

int interrupted(void* opaque)
{
    return static_cast<const VideoInput*>(opaque)->isCancelled() ? 1 : 0;
}

QByteArray pixelLimitText()
{
    return QByteArray::number(static_cast<qint64>(ImportLimits::kMaxImagePixels));
}

} // namespace

VideoInput::~VideoInput()
{
    if (context_)
        avformat_close_input(&context_);
}

bool VideoInput::isAcceptedContainer(const QByteArray& head)
{
    if (head.isEmpty() || !acceptedDemuxer())
        return false;
    // The probes read up to AVPROBE_PADDING_SIZE bytes past the end.
    QByteArray padded = head;
    // Appending also detaches the copy from the caller's bytes; buf_size below leaves the padding
    // out of the probed data.
    padded.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
    AVProbeData probe {};
    // No file name: an extension must not sway the choice.
    probe.filename = "";
    probe.buf = reinterpret_cast<unsigned char*>(padded.data());
    probe.buf_size = static_cast<int>(head.size());
    int score = 0;
    const AVInputFormat* guessed = av_probe_input_format3(&probe, 1, &score);
    // A score at or below the retry mark means FFmpeg would want more data to be sure, so such a
    // weak match is refused.
    return guessed == acceptedDemuxer() && score > AVPROBE_SCORE_RETRY;
}

std::unique_ptr<VideoInput> VideoInput::open(const QString& path, std::shared_ptr<CancelFlag> cancel)
{
    // An empty function stands for no cancellation; wrapping a null flag would dereference it at
    // the first test.
    if (!cancel)
        return open(path, std::function<bool()>());
    return open(path, [cancel = std::move(cancel)] { return cancel->isCancelled(); });
}

std::unique_ptr<VideoInput> VideoInput::open(const QString& path, std::function<bool()> isCancelled)
{
    if (isCancelled && isCancelled())
        return nullptr;
    const std::optional<QByteArray> head = MediaFiles::readRegularFileHead(path, kProbeBytes);
    if (!head || !isAcceptedContainer(*head))
        return nullptr;
    std::unique_ptr<VideoInput> input(new VideoInput);
    input->isCancelled_ = std::move(isCancelled);
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return nullptr;
    context->interrupt_callback.callback = interrupted;
    context->interrupt_callback.opaque = input.get();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", acceptedDemuxer()->name, 0);
    // A movie may name other files holding its samples; they are never read.
    av_dict_set(&options, "enable_drefs", "0", 0);
    const QByteArray address = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const int opened = avformat_open_input(&context, address.constData(), acceptedDemuxer(), &options);
    // After the open this holds the options FFmpeg did not take, and they must be freed on success
    // and failure alike.
    av_dict_free(&options);
    if (opened < 0)
        return nullptr; // avformat_open_input freed the context
    // Ownership passes here: from now on the destructor closes the context. Until this point
    // context_ is null, so a failed open is not freed twice.
    input->context_ = context;
    if (input->isCancelled())
        return nullptr;
    return input;
}

int VideoInput::videoStream() const
{
    const int index = av_find_best_stream(context_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return -1;
    if (context_->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return -1;
    return index;
}

bool VideoInput::framesWithinPixelLimit() const
{
    for (unsigned index = 0; index < context_->nb_streams; ++index) {
        const AVCodecParameters* parameters = context_->streams[index]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        // Multiplied as doubles because int would overflow: 65536 × 65536 is 4294967296.
        if (double(parameters->width) * double(parameters->height) > ImportLimits::kMaxImagePixels)
            return false;
    }
    return true;
}

bool VideoInput::readStreamInfo()
{
    const unsigned count = context_->nb_streams;
    std::vector<AVDictionary*> options(std::max(1u, count), nullptr);
    const QByteArray limit = pixelLimitText();
    for (unsigned index = 0; index < count; ++index) {
        av_dict_set(&options[index], "max_pixels", limit.constData(), 0);
        av_dict_set(&options[index], "threads", "1", 0);
    }
    const int read = avformat_find_stream_info(context_, options.data());
    for (AVDictionary*& dictionary : options)
        av_dict_free(&dictionary);
    // An interrupted probe may still report success, so cancellation is asked again.
    return read >= 0 && !isCancelled();
}

// The caller owns the result and frees it with avcodec_free_context; the failure paths here free
// what they allocated.
AVCodecContext* VideoInput::openDecoder(const AVStream* stream, int lowres)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder)
        return nullptr;
    if (avcodec_parameters_to_context(decoder, stream->codecpar) < 0) {
        avcodec_free_context(&decoder);
        return nullptr;
    }
    decoder->max_pixels = static_cast<int64_t>(ImportLimits::kMaxImagePixels);
    // Frame threads would each hold a frame of their own.
    decoder->thread_count = 1;
    // A request for 2 on a codec whose max_lowres is 0 becomes 0, so it decodes at full size.
    decoder->lowres = std::clamp(lowres, 0, int(codec->max_lowres));
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        return nullptr;
    }
    return decoder;
}

} // namespace quorvel
