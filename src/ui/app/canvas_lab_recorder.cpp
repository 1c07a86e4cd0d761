/*
 * Records a visible top-level window into an H.264 MP4 file. CanvasLabRecorder::start() picks the
 * window, writes its geometry to window.json and opens an Encoder, then returns either a function
 * that stops the recording or an error text. While it runs, a timer drives capture(), which grabs
 * the window, converts the picture to YUV and hands it to encode(), which writes the finished
 * packets. close() drains the encoder and completes the file. A failure during capture or encoding
 * is kept in failure_, ends the capturing and is written to recording-error.txt.
 */
#include "ui/app/canvas_lab_recorder.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace quorvel {

namespace {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void writeWindowJSON(const QString& directory, const QWidget* window)
{
    // This includes the window manager's frame, while the movie covers only the area inside it, so
    // the two sizes can differ.
    const QRect frame = window->frameGeometry();
    QJsonObject object{{QStringLiteral("width"), frame.width()}, {QStringLiteral("height"), frame.height()}};
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        // Wayland does not tell a client where its window is.
        object.insert(QStringLiteral("position"), QStringLiteral("unavailable: the Wayland session does not report window positions"));
    } else {
        object.insert(QStringLiteral("x"), frame.x());
        object.insert(QStringLiteral("y"), frame.y());
    }
    QFile file(directory + QStringLiteral("/window.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// One movie being written: grabs the window on a 60 Hz timer and encodes
// each grab whose time falls on a new frame slot.
class Encoder final : public QObject {
public:
    Encoder(QWidget* window, QString directory, QSize size) : window_(window), directory_(std::move(directory)), size_(size) {}

    ~Encoder() override { close(); }

    // Returns an empty string on success, otherwise the error text. The early returns free nothing
    // themselves: the destructor calls close(), which releases whatever had been made by then. The
    // order matters, as the codec must be open before its parameters are copied to the stream, and
    // the file before the header is written.
    QString open(const QString& path)
    {
        const QByteArray file = QFile::encodeName(path);
        int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", file.constData());
        if (code < 0 || !format_)
            return QStringLiteral("Cannot make the movie file: ") + avError(code);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec)
            return QStringLiteral("No H.264 encoder is available");
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(codec);
        if (!stream_ || !codec_)
            return QStringLiteral("Out of memory");
        codec_->width = size_.width();
        codec_->height = size_.height();
        // One tick is one frame slot, so capture() can use the slot number directly as the
        // timestamp.
        codec_->time_base = AVRational{1, CanvasLabRecorder::framesPerSecond};
        codec_->framerate = AVRational{CanvasLabRecorder::framesPerSecond, 1};
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        codec_->gop_size = CanvasLabRecorder::framesPerSecond;
        // Such containers keep the codec's setup data in the file header instead of in the stream;
        // the encoder must know this before it is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
        if ((code = avcodec_open2(codec_, codec, nullptr)) < 0)
            return QStringLiteral("Cannot open the H.264 encoder: ") + avError(code);
        stream_->time_base = codec_->time_base;
        avcodec_parameters_from_context(stream_->codecpar, codec_);
        if ((code = avio_open(&format_->pb, file.constData(), AVIO_FLAG_WRITE)) < 0)
            return QStringLiteral("Cannot write the movie file: ") + avError(code);
        if ((code = avformat_write_header(format_, nullptr)) < 0)
            return QStringLiteral("Cannot write the movie header: ") + avError(code);
        // From here on the file needs a trailer; close() must not write one without a header.
        headerWritten_ = true;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        // Both sizes are equal, so only the pixel format is converted.
        scaler_ = sws_getContext(size_.width(), size_.height(), AV_PIX_FMT_BGRA, size_.width(), size_.height(),
            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!frame_ || !packet_ || !scaler_)
            return QStringLiteral("Out of memory");
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = size_.width();
        frame_->height = size_.height();
        if ((code = av_frame_get_buffer(frame_, 0)) < 0)
            return QStringLiteral("Out of memory: ") + avError(code);
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &Encoder::capture);
        // At 60 frames per second this is 16 ms, slightly shorter than a slot of 16.67 ms;
        // capture() drops the ticks that fall in a slot already used.
        timer_.start(1000 / CanvasLabRecorder::framesPerSecond);
        capture();
        return {};
    }

    // Can be called twice, by the stop function and then by the destructor: the first call leaves
    // the pointers null and the header flag cleared, so the second has nothing to do.
    void close()
    {
        timer_.stop();
        if (headerWritten_ && failure_.isEmpty()) {
            // A null frame tells the encoder that no more input comes, so the frames it still
            // holds are written before the trailer.
            encode(nullptr);
            av_write_trailer(format_);
        }
        headerWritten_ = false;
        // The file handle is reached through format_, so it is closed before format_ is freed.
        if (format_ && format_->pb)
            avio_closep(&format_->pb);
        avformat_free_context(std::exchange(format_, nullptr));
        avcodec_free_context(&codec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(std::exchange(scaler_, nullptr));
    }

private:
    void capture()
    {
        // Once the window is destroyed no more frames are added, but close() can still finish the
        // movie.
        if (!window_ || !failure_.isEmpty())
            return;
        // With 60 frames per second, 16 ms gives slot 0, 32 ms slot 1 and 100 ms slot 6. After a
        // slow grab the slots in between are left out, so the timestamps keep to real time.
        const qint64 slot = clock_.elapsed() * CanvasLabRecorder::framesPerSecond / 1000;
        if (slot <= lastSlot_)
            return;
        lastSlot_ = slot;
        // The movie's size is fixed at the start: a window that grows is cut off, and one that
        // shrinks leaves black around it. On little-endian machines this format lies in memory as
        // BGRA, as the scaler expects.
        QImage picture(size_, QImage::Format_ARGB32);
        picture.fill(Qt::black);
        {
            QPainter painter(&picture);
            const QPixmap grab = window_->grab();
            // On a high-density screen the grab has more pixels than the movie, so it is drawn at
            // its logical size.
            painter.drawPixmap(QRect(QPoint(0, 0), grab.deviceIndependentSize().toSize()), grab);
            // A widget grab does not contain the mouse pointer, so it is painted on top.
            paintPointer(painter, window_->mapFromGlobal(QCursor::pos()));
        }
        // The encoder may still refer to the previous frame's buffer; this gives the frame a new
        // one in that case.
        if (av_frame_make_writable(frame_) < 0)
            return fail(QStringLiteral("Cannot prepare a movie frame"));
        const uint8_t* planes[1] = {picture.constBits()};
        const int strides[1] = {static_cast<int>(picture.bytesPerLine())};
        sws_scale(scaler_, planes, strides, 0, size_.height(), frame_->data, frame_->linesize);
        frame_->pts = slot;
        encode(frame_);
    }

    static void paintPointer(QPainter& painter, QPointF at)
    {
        QPainterPath arrow;
        arrow.moveTo(at);
        arrow.lineTo(at + QPointF(0, 17));
        arrow.lineTo(at + QPointF(4.5, 13));
        arrow.lineTo(at + QPointF(8, 20));
        arrow.lineTo(at + QPointF(10.5, 19));
        arrow.lineTo(at + QPointF(7, 12));
        arrow.lineTo(at + QPointF(12, 12));
        arrow.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1.2));
        painter.setBrush(Qt::black);
        painter.drawPath(arrow);
    }

    void encode(AVFrame* frame)
    {
        int code = avcodec_send_frame(codec_, frame);
        // One frame may yield no packet or several. EAGAIN means the encoder wants more input, and
        // end of file means it has been drained.
        while (code >= 0) {
            code = avcodec_receive_packet(codec_, packet_);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            if (code < 0)
                break;
            // The muxer may have changed the stream's time base when the header was written. With
            // 1/15360, for example, slot 1 at 60 frames per second becomes 256.
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // This call takes over the packet's data and leaves the packet blank, ready for the
            // next round.
            code = av_interleaved_write_frame(format_, packet_);
        }
        if (code < 0 && code != AVERROR_EOF)
            fail(QStringLiteral("Recording failed while encoding: ") + avError(code));
    }

    void fail(const QString& message)
    {
        failure_ = message;
        timer_.stop();
        QSaveFile file(directory_ + QStringLiteral("/recording-error.txt"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(message.toUtf8());
            file.commit();
        }
    }

    QPointer<QWidget> window_;
    QString directory_;
    QSize size_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    bool headerWritten_ = false;
    QString failure_;
    QTimer timer_;
    QElapsedTimer clock_;
    // Below any real slot, so the first capture at slot 0 is accepted.
    qint64 lastSlot_ = -1;
};

} // namespace

// YUV 4:2:0 shares one colour sample among two by two pixels, so both sides must be even. A width
// of 1281.7 becomes 1281 and then 1280; 1 or less becomes 0, which start() refuses as empty.
QSize CanvasLabRecorder::frameSize(QSizeF points)
{
    const auto even = [](double v) {
        const int whole = v > 0 ? static_cast<int>(std::trunc(v)) : 0;
        return whole - whole % 2;
    };
    return {even(points.width()), even(points.height())};
}

std::variant<std::function<void()>, QString> CanvasLabRecorder::start(const QString& directory, const QString& filename)
{
    QWidget* window = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate->isVisible() && candidate->isWindow()) {
            window = candidate;
            break;
        }
    }
    if (!window)
        return windowUnavailableMessage();
    writeWindowJSON(directory, window);
    const QSize size = frameSize(QSizeF(window->size()));
    if (size.isEmpty())
        return windowUnavailableMessage();
    const QString path = directory + u'/' + filename;
    QFile::remove(path); // no earlier movie is the usual case
    auto encoder = std::make_shared<Encoder>(window, directory, size);
    if (const QString error = encoder->open(path); !error.isEmpty())
        return error;
    // The function shares ownership of the encoder, so recording also ends when its last copy is
    // dropped without being called.
    return std::function<void()>([encoder] { encoder->close(); });
}

} // namespace quorvel
