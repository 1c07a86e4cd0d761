/*
 * Imports a video as a private temporary copy, once it has been shown to open, to decode and to
 * reach its stated length. Both load() forms go through withImportSlot, which waits for gate() and
 * works on the background pool. There the file is written into a new folder and inspectOwned runs
 * probe, reachesDeclaredEnd and firstFrame on it, in that order. The folder's lease is made before
 * the first write and ends up in the asset. One cancel flag is shared by all steps, and deliver
 * brings the outcome back to the application's thread.
 */
#include "media/canvas_video_importer.h"

#include "media/media_files.h"
#include "media/video_frame_image.h"
#include "media/video_input.h"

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
#include <QUuid>

#include "media/ffmpeg_handles.h"
#include "platform/process_pools.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cmath>

namespace quorvel {

namespace {

// An accepted container whose frames are all within the image pixel limit.
std::unique_ptr<VideoInput> openBounded(const QString& path, const std::shared_ptr<CancelFlag>& cancel)
{
    std::unique_ptr<VideoInput> input = VideoInput::open(path, cancel);
    if (!input || !input->framesWithinPixelLimit())
        return nullptr;
    return input;
}

// The decoder's scale (1/2^lowres) that still gives at least `maxEdge`
// pixels on the longest side, so a poster never decodes the whole frame
// when a fraction of it serves.
int posterLowres(const AVCodecParameters* parameters, int maxEdge)
{
    // For a longest side of 4000 and a `maxEdge` of 900, 2000 and 1000 still suffice but 500 does
    // not, so the result is 2, a quarter of the size. It stops at 3 (one eighth), and a `maxEdge`
    // of 0 keeps the full size.
    const int longest = std::max(parameters->width, parameters->height);
    int lowres = 0;
    while (maxEdge > 0 && lowres < 3 && (longest >> (lowres + 1)) >= maxEdge)
        ++lowres;
    return lowres;
}

// True for odd multiples of 90 degrees, where width and height change places. Negative angles work
// too: -90 gives -1, whose remainder is -1 and not 0, while 180 gives 2 and is no quarter turn.
bool isQuarterTurn(double degrees)
{
    const long quarter = std::lround(degrees / 90.0);
    return quarter % 2 != 0;
}

// Returns empty bytes when writing fails, which inspectOwned takes as a video without a poster.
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

// Calls one of the two callbacks, later and on the application's thread, whichever thread this is
// called from. No asset means failure, always with the same message; a callback that is not set is
// skipped.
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

// Runs `work` holding a slot of the import gate, off the main thread. A
// cancelled import leaves the queue, or stops its work, and fails.
void withImportSlot(std::function<std::optional<CanvasVideoAsset>()> work, std::function<void(CanvasVideoAsset)> completion,
                    std::function<void(QString)> onError, std::shared_ptr<CancelFlag> cancel)
{
    CanvasVideoImporter::gate().acquire(
        [work = std::move(work), completion = std::move(completion), onError = std::move(onError)](bool granted) {
            // Without a grant no slot is held, so this path must not call release().
            if (!granted) {
                deliver(std::nullopt, completion, onError);
                return;
            }
            // Handed to the pool only once the slot is granted, so waiting imports take up no pool
            // thread. The flag may still be raised after the grant, which is why `work` has to
            // check it itself.
            ProcessPools::background()->start([work, completion, onError] {
                std::optional<CanvasVideoAsset> asset = work();
                // Released before the delivery, so the next import need not wait for the
                // application's thread to handle this result.
                CanvasVideoImporter::gate().release();
                deliver(std::move(asset), completion, onError);
            });
        },
        cancel);
}

// Copies a regular file, refusing one that passes the cap while it is
// copied; a cancelled copy stops at the next chunk.
bool boundedCopy(const QString& from, const QString& to, qint64 maxBytes, const std::shared_ptr<CancelFlag>& cancel)
{
    QFile source(from);
    QFile target(to);
    // NewOnly makes the open fail when the target already exists, so nothing is overwritten.
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    qint64 copied = 0;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (true) {
        if (isCancelled(cancel))
            return false;
        const qint64 got = source.read(chunk.data(), chunk.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // Counted as it is read, because the source may have grown since its size was checked. The
        // chunk that passes the cap is not written.
        copied += got;
        if (copied > maxBytes || target.write(chunk.constData(), got) != got)
            return false;
    }
    // QFile buffers its writes, so an error such as a full disk may show only here.
    return target.flush();
}

// The local file a dragged item names, if any.
std::optional<QUrl> namedLocalFile(const QMimeData& item)
{
    // The file URL format is tried before the general URL list. The data is trimmed because white
    // space around the address would become part of it.
    if (item.hasFormat(CanvasPasteOrigin::fileURLType)) {
        const QUrl url = QUrl::fromEncoded(item.data(CanvasPasteOrigin::fileURLType).trimmed());
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url;
    }
    for (const QUrl& url : item.urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url;
    }
    return std::nullopt;
}

// The first suffix the MIME database knows for the type, or "mov" for a type it does not know.
QString movieExtension(const QString& mimeType)
{
    const QStringList suffixes = QMimeDatabase().mimeTypeForName(mimeType).suffixes();
    return suffixes.isEmpty() ? QStringLiteral("mov") : suffixes.first();
}

} // namespace

// The gate is never deleted, so a worker still running while the process ends can release its
// slot. The other gates are made the same way; each is separate, so a holder of one does not keep
// users of another waiting.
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

// Judges by the file's extension and never opens it: text renamed to "clip.mp4" passes here and is
// turned down later by probe(). A name without an extension is refused.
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

// A regular file of 1 to kMaxVideoBytes bytes, both ends included; an empty file is refused.
bool CanvasVideoImporter::validFile(const QString& path)
{
    const std::optional<qint64> size = MediaFiles::regularFileSize(path);
    return size && *size >= 1 && *size <= kMaxVideoBytes;
}

// The suggested name comes from the dragged item and becomes a file name inside the private
// folder, so names that would mean another place are replaced. "a/b.mov" with extension "mp4"
// gives "media.mp4". A name that is kept stays as it is, whether or not it has that extension.
QString CanvasVideoImporter::safeFileName(const QString& suggested, const QString& extension)
{
    const QString fallback = QStringLiteral("media.") + (extension.isEmpty() ? QStringLiteral("mov") : extension);
    if (suggested.isEmpty() || suggested == u"." || suggested == u".." || suggested.contains(u'/') || suggested.contains(QChar(0)))
        return fallback;
    return suggested;
}

void CanvasVideoImporter::load(const QUrl& url, std::function<void(CanvasVideoAsset)> completion, std::function<void(QString)> onError,
                               std::shared_ptr<CancelFlag> cancel)
{
    // The flag goes in twice: the gate uses it while the import waits, the work while it runs.
    withImportSlot([url, cancel] { return copyAndInspect(url, cancel); }, std::move(completion), std::move(onError), cancel);
}

void CanvasVideoImporter::load(std::shared_ptr<const QMimeData> item, std::function<void(CanvasVideoAsset)> completion,
                               std::function<void(QString)> onError, std::shared_ptr<CancelFlag> cancel)
{
    QString type;
    // The first video format the item offers is used.
    for (const QString& format : item->formats()) {
        if (format.startsWith(QStringLiteral("video/"))) {
            type = format;
            break;
        }
    }
    if (type.isEmpty())
        return;
    // A dragged file is imported from the file: its size is read before
    // anything is copied, and the copy is streamed, never held in memory.
    if (const std::optional<QUrl> file = namedLocalFile(*item)) {
        load(*file, std::move(completion), std::move(onError), std::move(cancel));
        return;
    }
    QString suggested;
    if (!item->urls().isEmpty())
        suggested = item->urls().first().fileName();
    // Read on the calling thread, so the work below keeps just the bytes and does not touch the
    // item.
    const QByteArray bytes = item->data(type);
    // Refused at once, before the import queue, a folder or a copy.
    if (bytes.isEmpty() || bytes.size() > kMaxVideoBytes) {
        deliver(std::nullopt, std::move(completion), std::move(onError));
        return;
    }
    const QString name = safeFileName(suggested, movieExtension(type));
    withImportSlot(
        [bytes, name, cancel]() -> std::optional<CanvasVideoAsset> {
            if (isCancelled(cancel))
                return std::nullopt;
            const std::optional<QString> folder = MediaFiles::makePrivateTemporaryFolder(QStringLiteral("quorvel-video-provider-"));
            if (!folder)
                return std::nullopt;
            // Made before the file, so on an early return the lease goes with this scope, and on
            // success the asset takes it over.
            auto lease = std::make_shared<CanvasVideoFileLease>(*folder);
            QFile file(QDir(*folder).filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
                return std::nullopt;
            // Closed before the inspection, which opens the file again by its path.
            file.close();
            return inspectOwned(file.fileName(), name, lease, cancel);
        },
        std::move(completion), std::move(onError), cancel);
}

// Runs on a pool thread while a gate slot is held. The checks that need no copy come first, so a
// file that is too large costs neither a folder nor a write.
std::optional<CanvasVideoAsset> CanvasVideoImporter::copyAndInspect(const QUrl& url, const std::shared_ptr<CancelFlag>& cancel)
{
    if (!url.isLocalFile() || isCancelled(cancel))
        return std::nullopt;
    const QString source = url.toLocalFile();
    if (!validFile(source))
        return std::nullopt;
    const std::optional<QString> folder = MediaFiles::makePrivateTemporaryFolder(QStringLiteral("quorvel-video-"));
    if (!folder)
        return std::nullopt;
    auto lease = std::make_shared<CanvasVideoFileLease>(*folder);
    const QString suffix = QFileInfo(source).suffix();
    // The copy has a fixed base name and keeps the suffix; the user's name lives on in the asset
    // only. "Holiday.MP4" is stored as "media.MP4" and shown as "Holiday.MP4".
    const QString copy = QDir(*folder).filePath(QStringLiteral("media.") + (suffix.isEmpty() ? QStringLiteral("mov") : suffix));
    if (!boundedCopy(source, copy, kMaxVideoBytes, cancel))
        return std::nullopt;
    return inspectOwned(copy, QFileInfo(source).fileName(), lease, cancel);
}

std::optional<VideoFileFacts> CanvasVideoImporter::probe(const QString& path, const std::shared_ptr<CancelFlag>& cancel)
{
    std::unique_ptr<VideoInput> input = openBounded(path, cancel);
    if (!input)
        return std::nullopt;
    AVFormatContext* context = input->context();
    // Called once after the header is read and, if that was not enough, again after
    // readStreamInfo(), so it looks everything up afresh.
    auto facts = [&]() -> std::optional<VideoFileFacts> {
        const int index = input->videoStream();
        if (index < 0)
            return std::nullopt;
        const AVStream* stream = context->streams[index];
        // A video in a format FFmpeg has no decoder for here is refused before any of it is read.
        if (!avcodec_find_decoder(stream->codecpar->codec_id))
            return std::nullopt;
        double width = stream->codecpar->width;
        const double height = stream->codecpar->height;
        const AVRational aspect = stream->codecpar->sample_aspect_ratio;
        // Pixels need not be square: 720 x 576 with an aspect of 16:15 is shown 768 wide. The
        // height stays, and an unknown aspect (0) leaves the width alone.
        if (aspect.num > 0 && aspect.den > 0)
            width = width * aspect.num / aspect.den;
        VideoFileFacts found;
        found.rotation = VideoFrameImage::displayRotation(stream);
        // The size is the one seen after rotation: 1920 x 1080 turned by 90 degrees becomes 1080 x
        // 1920.
        found.pixelSize = isQuarterTurn(found.rotation) ? QSizeF(height, width) : QSizeF(width, height);
        // The container's length is in units of AV_TIME_BASE, the stream's in its own time base:
        // 900000 ticks of 1/90000 s are 10 s. An unset length is negative or 0 and fails both
        // tests, leaving the duration unset.
        if (context->duration > 0)
            found.duration = double(context->duration) / AV_TIME_BASE;
        else if (stream->duration > 0)
            found.duration = double(stream->duration) * av_q2d(stream->time_base);
        return found;
    };
    // The movie header names size, rotation and length; only a file that
    // leaves one of them open is read further (which may decode a frame).
    std::optional<VideoFileFacts> found = facts();
    if (found && found->duration > 0 && !found->pixelSize.isEmpty())
        return found;
    // The pixel limit is checked again because reading further may reveal sizes the header did not
    // give.
    if (input->isCancelled() || !input->readStreamInfo() || !input->framesWithinPixelLimit())
        return std::nullopt;
    // The length may still be open here; reachesDeclaredEnd() refuses a duration that is not above
    // 0.
    return facts();
}

// Gives the first picture the decoder puts out, upright and scaled to `maxEdge`, or a null image
// on failure or cancellation.
QImage CanvasVideoImporter::firstFrame(const QString& path, int maxEdge, const std::shared_ptr<CancelFlag>& cancel)
{
    std::unique_ptr<VideoInput> input = openBounded(path, cancel);
    if (!input)
        return {};
    AVFormatContext* format = input->context();
    const int index = input->videoStream();
    if (index < 0)
        return {};
    AVStream* stream = format->streams[index];
    AvCodecContextHandle decoder;
    decoder.context = VideoInput::openDecoder(stream, posterLowres(stream->codecpar, maxEdge));
    if (!decoder.context)
        return {};
    AvPacketHandle packet;
    AvFrameHandle frame;
    bool draining = false;
    while (true) {
        if (input->isCancelled())
            return {};
        // The decoder is asked for a picture before it is fed, so a packet is sent only when it
        // has said, with EAGAIN, that it needs one.
        const int received = avcodec_receive_frame(decoder.context, frame.frame);
        if (received == 0)
            break;
        // Any other error ends the search. So does EAGAIN while draining, when there is nothing
        // left to feed and the loop would not end.
        if (received != AVERROR(EAGAIN) || draining)
            return {};
        // At the end of the file, or on a read error, the null packet tells the decoder to give up
        // the pictures it still holds.
        if (av_read_frame(format, packet.packet) < 0) {
            draining = true;
            avcodec_send_packet(decoder.context, nullptr);
            continue;
        }
        // The result of sending is not checked: after a damaged packet the loop simply goes on to
        // the next.
        if (packet.packet->stream_index == index)
            avcodec_send_packet(decoder.context, packet.packet);
        // av_read_frame() hands over a new reference each time, so packets of other streams must
        // be released as well.
        av_packet_unref(packet.packet);
    }
    // Scaled straight to the poster's size: the frame is never converted at
    // full size.
    return VideoFrameImage::upright(frame.frame, stream, maxEdge);
}

// Tells whether the file really holds picture data up to about its stated end. It seeks near the
// end instead of reading everything, so the cost depends on the last stretch and not on the
// length.
bool CanvasVideoImporter::reachesDeclaredEnd(const QString& path, double duration, const std::shared_ptr<CancelFlag>& cancel)
{
    std::unique_ptr<VideoInput> input = openBounded(path, cancel);
    // Written as a negation so that NaN is refused too.
    if (!input || !(duration > 0))
        return false;
    AVFormatContext* format = input->context();
    const int index = input->videoStream();
    if (index < 0)
        return false;
    AVStream* stream = format->streams[index];
    const double timeBase = av_q2d(stream->time_base);
    if (!(timeBase > 0))
        return false;
    // Packets of the other streams are of no use here, so the demuxer is told to drop them.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AvCodecContextHandle decoder;
    decoder.context = VideoInput::openDecoder(stream, posterLowres(stream->codecpar, kPosterEdge));
    if (!decoder.context)
        return false;

    // The key frame at or before the declared end.
    const double start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * timeBase : 0;
    // Time stamps need not begin at 0, so the start is added here and taken off again in
    // `reached`. With a start of 1.4 s, a duration of 10 s and a time base of 1/90000, the target
    // is 1026000.
    const int64_t end = std::llround((start + duration) / timeBase);
    if (av_seek_frame(format, index, end, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // After a seek the decoder must forget what it held from the earlier position.
    avcodec_flush_buffers(decoder.context);

    // From there every packet is read, and decoded until one picture comes
    // out; the packets after it are only read, to see how far they reach:
    // to the video track's own declared end (a sound track may run on past
    // the picture), else to the file's.
    const double declared = stream->duration > 0 ? std::min(duration, stream->duration * timeBase) : duration;
    // The allowed shortfall is 1 s or 5 percent, whichever is more: a 10 s video must reach 9 s, a
    // 60 s one 57 s.
    const double needed = declared - std::max(1.0, declared * 0.05);
    // Stands for no timed packet yet. A clip of 0.4 s needs only -0.6, which is still more than
    // -1, so a file without any timed packet fails.
    double reached = -1;
    bool decoded = false;
    AvPacketHandle packet;
    AvFrameHandle frame;
    while (!input->isCancelled()) {
        // The end of the file and a read error both stop the loop; what was reached by then
        // decides.
        if (av_read_frame(format, packet.packet) < 0)
            break;
        if (packet.packet->stream_index == index) {
            const int64_t pts = packet.packet->pts != AV_NOPTS_VALUE ? packet.packet->pts : packet.packet->dts;
            // The maximum is kept because packets come in decoding order, where display times can
            // step back. The packet's own duration counts, since its picture stays up that long.
            if (pts != AV_NOPTS_VALUE)
                reached = std::max(reached, (pts + std::max<int64_t>(packet.packet->duration, 0)) * timeBase - start);
            if (!decoded) {
                avcodec_send_packet(decoder.context, packet.packet); // a damaged packet is skipped
                decoded = avcodec_receive_frame(decoder.context, frame.frame) == 0;
            }
        }
        av_packet_unref(packet.packet);
    }
    if (!decoded && !input->isCancelled()) {
        // A decoder that holds pictures back gives them up at the end.
        avcodec_send_packet(decoder.context, nullptr);
        decoded = avcodec_receive_frame(decoder.context, frame.frame) == 0;
    }
    // Cancellation is asked about once more, because it also ends the loop and must not pass for
    // success.
    return !input->isCancelled() && decoded && reached >= needed;
}

// Checks a file already in its private folder and builds the asset from it. The cheap look at the
// header comes first and decoding last, so an unsuitable file is turned down early.
std::optional<CanvasVideoAsset> CanvasVideoImporter::inspectOwned(const QString& path, const QString& filename,
                                                                  std::shared_ptr<CanvasVideoFileLease> lease,
                                                                  const std::shared_ptr<CancelFlag>& cancel)
{
    if (isCancelled(cancel))
        return std::nullopt;
    const std::optional<VideoFileFacts> facts = probe(path, cancel);
    if (!facts)
        return std::nullopt;
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(path);
    // Non-square pixels can give fractions: 720 x 16/11 is 1047.27 and becomes 1047.
    asset.pixelSize = QSizeF(std::round(facts->pixelSize.width()), std::round(facts->pixelSize.height()));
    asset.duration = facts->duration;
    asset.filename = filename;
    asset.temporaryLease = std::move(lease);
    if (!asset.isValid() || isCancelled(cancel))
        return std::nullopt;
    // A header can promise more than the file holds: a video cut short or
    // broken after its header would play for a blink and stop.
    if (!reachesDeclaredEnd(path, asset.duration, cancel))
        return std::nullopt;
    const QImage poster = firstFrame(path, kPosterEdge, cancel);
    // A missing poster does not fail the import; the asset just goes without one.
    if (!poster.isNull()) {
        // JPEG has no transparency, so the picture is brought to a format without alpha first.
        const QByteArray jpeg = encodeJPEG(poster.convertToFormat(QImage::Format_RGB32));
        if (!jpeg.isEmpty())
            asset.posterData = jpeg;
    }
    // A cancelled firstFrame() also returns a null image, so this check tells a cancelled import
    // from a video without a poster.
    if (isCancelled(cancel))
        return std::nullopt;
    return asset;
}

} // namespace quorvel
