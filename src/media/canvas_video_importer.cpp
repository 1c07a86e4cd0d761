#include "media/canvas_video_importer.h"

#include "media/media_files.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QThreadPool>
#include <QTransform>
#include <QUuid>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace quorvel {

namespace {

struct FormatContext {
    AVFormatContext* context = nullptr;
    ~FormatContext()
    {
        if (context)
            avformat_close_input(&context);
    }
};

struct CodecContext {
    AVCodecContext* context = nullptr;
    ~CodecContext() { avcodec_free_context(&context); }
};

struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

struct Packet {
    AVPacket* packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};

// The first real video stream (cover art is not a video), or -1.
int videoStream(AVFormatContext* context)
{
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return -1;
    if (context->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return -1;
    return index;
}

bool openFile(FormatContext& format, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (avformat_open_input(&format.context, native.constData(), nullptr, nullptr) < 0)
        return false;
    return avformat_find_stream_info(format.context, nullptr) >= 0;
}

double streamRotation(const AVStream* stream)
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

bool isQuarterTurn(double degrees)
{
    const long quarter = std::lround(degrees / 90.0);
    return quarter % 2 != 0;
}

QByteArray encodeJPEG(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    if (!writer.write(image))
        return {};
    return bytes;
}

void deliver(std::optional<CanvasVideoAsset> asset, std::function<void(CanvasVideoAsset)> completion, std::function<void(QString)> onError)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [asset = std::move(asset), completion = std::move(completion), onError = std::move(onError)] {
            if (asset) {
                if (completion)
                    completion(*asset);
            } else if (onError) {
                onError(CanvasVideoImporter::failureMessage());
            }
        },
        Qt::QueuedConnection);
}

// Runs `work` holding a slot of the import gate, off the main thread.
void withImportSlot(std::function<std::optional<CanvasVideoAsset>()> work, std::function<void(CanvasVideoAsset)> completion,
                    std::function<void(QString)> onError)
{
    CanvasVideoImporter::gate().acquire([work = std::move(work), completion = std::move(completion), onError = std::move(onError)](bool) {
        QThreadPool::globalInstance()->start([work, completion, onError] {
            std::optional<CanvasVideoAsset> asset = work();
            CanvasVideoImporter::gate().release();
            deliver(std::move(asset), completion, onError);
        });
    });
}

// Copies a regular file, refusing one that passes the cap while it is copied.
bool boundedCopy(const QString& from, const QString& to, qint64 maxBytes)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    qint64 copied = 0;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 got = source.read(chunk.data(), chunk.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        copied += got;
        if (copied > maxBytes || target.write(chunk.constData(), got) != got)
            return false;
    }
    return target.flush();
}

QString movieExtension(const QString& mimeType)
{
    const QStringList suffixes = QMimeDatabase().mimeTypeForName(mimeType).suffixes();
    return suffixes.isEmpty() ? QStringLiteral("mov") : suffixes.first();
}

} // namespace

VideoImportGate& CanvasVideoImporter::gate()
{
    static auto* instance = new VideoImportGate(2);
    return *instance;
}

VideoImportGate& CanvasVideoImporter::posterGate()
{
    static auto* instance = new VideoImportGate(2);
    return *instance;
}

VideoImportGate& CanvasVideoImporter::pausedFrameGate()
{
    static auto* instance = new VideoImportGate(2);
    return *instance;
}

VideoImportGate& CanvasVideoImporter::frameCaptureGate()
{
    static auto* instance = new VideoImportGate(1);
    return *instance;
}

QString CanvasVideoImporter::failureMessage()
{
    return QStringLiteral("This video could not be imported. Use a playable MP4, MOV, or M4V file under 250 MB.");
}

bool CanvasVideoImporter::supports(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).suffix().isEmpty())
        return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() && type.name().startsWith(QStringLiteral("video/"));
}

bool CanvasVideoImporter::validFile(const QString& path)
{
    const std::optional<qint64> size = MediaFiles::regularFileSize(path);
    return size && *size >= 1 && *size <= kMaxVideoBytes;
}

QString CanvasVideoImporter::safeFileName(const QString& suggested, const QString& extension)
{
    const QString fallback = QStringLiteral("media.") + (extension.isEmpty() ? QStringLiteral("mov") : extension);
    if (suggested.isEmpty() || suggested == u"." || suggested == u".." || suggested.contains(u'/') || suggested.contains(QChar(0)))
        return fallback;
    return suggested;
}

void CanvasVideoImporter::load(const QUrl& url, std::function<void(CanvasVideoAsset)> completion, std::function<void(QString)> onError)
{
    withImportSlot([url] { return copyAndInspect(url); }, std::move(completion), std::move(onError));
}

void CanvasVideoImporter::load(std::shared_ptr<const QMimeData> item, std::function<void(CanvasVideoAsset)> completion,
                               std::function<void(QString)> onError)
{
    QString type;
    for (const QString& format : item->formats()) {
        if (format.startsWith(QStringLiteral("video/"))) {
            type = format;
            break;
        }
    }
    if (type.isEmpty())
        return;
    QString suggested;
    if (!item->urls().isEmpty())
        suggested = item->urls().first().fileName();
    const QByteArray bytes = item->data(type);
    const QString name = safeFileName(suggested, movieExtension(type));
    withImportSlot(
        [bytes, name]() -> std::optional<CanvasVideoAsset> {
            if (bytes.isEmpty() || bytes.size() > kMaxVideoBytes)
                return std::nullopt;
            const std::optional<QString> folder = MediaFiles::makePrivateTemporaryFolder(QStringLiteral("quorvel-video-provider-"));
            if (!folder)
                return std::nullopt;
            auto lease = std::make_shared<CanvasVideoFileLease>(*folder);
            QFile file(QDir(*folder).filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
                return std::nullopt;
            file.close();
            return inspectOwned(file.fileName(), name, lease);
        },
        std::move(completion), std::move(onError));
}

std::optional<CanvasVideoAsset> CanvasVideoImporter::copyAndInspect(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString source = url.toLocalFile();
    if (!validFile(source))
        return std::nullopt;
    const std::optional<QString> folder = MediaFiles::makePrivateTemporaryFolder(QStringLiteral("quorvel-video-"));
    if (!folder)
        return std::nullopt;
    auto lease = std::make_shared<CanvasVideoFileLease>(*folder);
    const QString suffix = QFileInfo(source).suffix();
    const QString copy = QDir(*folder).filePath(QStringLiteral("media.") + (suffix.isEmpty() ? QStringLiteral("mov") : suffix));
    if (!boundedCopy(source, copy, kMaxVideoBytes))
        return std::nullopt;
    return inspectOwned(copy, QFileInfo(source).fileName(), lease);
}

std::optional<VideoFileFacts> CanvasVideoImporter::probe(const QString& path)
{
    FormatContext format;
    if (!openFile(format, path))
        return std::nullopt;
    const int index = videoStream(format.context);
    if (index < 0)
        return std::nullopt;
    const AVStream* stream = format.context->streams[index];
    if (!avcodec_find_decoder(stream->codecpar->codec_id))
        return std::nullopt;
    double width = stream->codecpar->width;
    const double height = stream->codecpar->height;
    const AVRational aspect = stream->codecpar->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0)
        width = width * aspect.num / aspect.den;
    VideoFileFacts facts;
    facts.rotation = streamRotation(stream);
    facts.pixelSize = isQuarterTurn(facts.rotation) ? QSizeF(height, width) : QSizeF(width, height);
    if (format.context->duration > 0)
        facts.duration = double(format.context->duration) / AV_TIME_BASE;
    else if (stream->duration > 0)
        facts.duration = double(stream->duration) * av_q2d(stream->time_base);
    return facts;
}

QImage CanvasVideoImporter::firstFrame(const QString& path, int maxEdge)
{
    FormatContext format;
    if (!openFile(format, path))
        return {};
    const int index = videoStream(format.context);
    if (index < 0)
        return {};
    AVStream* stream = format.context->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return {};
    CodecContext decoder;
    decoder.context = avcodec_alloc_context3(codec);
    if (!decoder.context || avcodec_parameters_to_context(decoder.context, stream->codecpar) < 0
        || avcodec_open2(decoder.context, codec, nullptr) < 0)
        return {};
    Packet packet;
    Frame frame;
    bool draining = false;
    while (true) {
        const int received = avcodec_receive_frame(decoder.context, frame.frame);
        if (received == 0)
            break;
        if (received != AVERROR(EAGAIN) || draining)
            return {};
        if (av_read_frame(format.context, packet.packet) < 0) {
            draining = true;
            avcodec_send_packet(decoder.context, nullptr);
            continue;
        }
        if (packet.packet->stream_index == index)
            avcodec_send_packet(decoder.context, packet.packet);
        av_packet_unref(packet.packet);
    }
    const int width = frame.frame->width;
    const int height = frame.frame->height;
    if (width <= 0 || height <= 0)
        return {};
    SwsContext* scaler = sws_getContext(width, height, AVPixelFormat(frame.frame->format), width, height, AV_PIX_FMT_RGBA,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return {};
    QImage image(width, height, QImage::Format_RGBA8888);
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler, frame.frame->data, frame.frame->linesize, 0, height, planes, strides);
    sws_freeContext(scaler);
    const AVRational aspect = stream->codecpar->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den)
        image = image.scaled(std::max(1, int(std::lround(double(width) * aspect.num / aspect.den))), height);
    const double rotation = streamRotation(stream);
    if (std::lround(rotation) % 360 != 0)
        image = image.transformed(QTransform().rotate(rotation));
    if (maxEdge > 0 && std::max(image.width(), image.height()) > maxEdge)
        image = image.scaled(maxEdge, maxEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<CanvasVideoAsset> CanvasVideoImporter::inspectOwned(const QString& path, const QString& filename,
                                                                  std::shared_ptr<CanvasVideoFileLease> lease)
{
    const std::optional<VideoFileFacts> facts = probe(path);
    if (!facts)
        return std::nullopt;
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(path);
    asset.pixelSize = QSizeF(std::round(facts->pixelSize.width()), std::round(facts->pixelSize.height()));
    asset.duration = facts->duration;
    asset.filename = filename;
    asset.temporaryLease = std::move(lease);
    if (!asset.isValid())
        return std::nullopt;
    const QImage poster = firstFrame(path, kPosterEdge);
    if (!poster.isNull()) {
        const QByteArray jpeg = encodeJPEG(poster.convertToFormat(QImage::Format_RGB32));
        if (!jpeg.isEmpty())
            asset.posterData = jpeg;
    }
    return asset;
}

} // namespace quorvel
