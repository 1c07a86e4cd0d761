/*
 * Makes small synthetic videos by running ffmpeg, and measures how alike two frames are. A caller
 * describes a clip, has it written to a path, pulls one frame out of it through a scratch image,
 * and compares that frame with another image. A failed run comes back as false from the clip maker
 * and as a null image from the frame reader.
 */
#pragma once

#include "media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace quorvel::testing {

// Clips made by Debian's ffmpeg from its test pattern and a sine tone.
struct VideoTestClip {
    QString size = QStringLiteral("320x240");
    int rate = 25;
    double seconds = 2;
    int rotation = 0;          // display-matrix rotation, degrees
    QString codec = QStringLiteral("libx264");
    // At the default 25 frames a second this puts key frames at most one second apart, in a clip
    // of 50 frames.
    int keyInterval = 25;      // frames between key frames
};

inline bool makeVideoTestClip(const QString& path, const VideoTestClip& clip)
{
    // The rotating pass cannot write to the file it reads, so a rotated clip is first encoded
    // beside its target. Without rotation the two paths are the same and one pass is enough.
    const QString plain = path + (clip.rotation ? QStringLiteral(".plain.mp4") : QString());
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(clip.size).arg(clip.rate).arg(clip.seconds),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:duration=%1").arg(clip.seconds), QStringLiteral("-c:v"), clip.codec,
                          QStringLiteral("-g"), QString::number(clip.keyInterval), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    // These options belong to libx264; another encoder may reject the preset. Up to two B-frames
    // in a row mean that frames can be stored in a different order from the one they are shown in.
    if (clip.codec == u"libx264")
        arguments << QStringLiteral("-preset") << QStringLiteral("ultrafast") << QStringLiteral("-bf") << QStringLiteral("2");
    arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-shortest") << QStringLiteral("-movflags")
              << QStringLiteral("+faststart") << plain;
    if (!runTool(QStringLiteral("ffmpeg"), arguments))
        return false;
    if (!clip.rotation)
        return true;
    // The streams are copied, not encoded again, so the pictures stay those of the first pass.
    const bool rotated = runTool(QStringLiteral("ffmpeg"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), plain,
                                  QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
                                  QStringLiteral("rotate=%1").arg(clip.rotation), QStringLiteral("-f"), QStringLiteral("mp4"), path});
    // The intermediate file goes whether or not the second pass worked.
    QFile::remove(plain);
    return rotated;
}

// The frame ffmpeg itself shows at `seconds` (accurate seek), as an image.
inline QImage ffmpegFrameAt(const QString& video, double seconds, const QString& scratch)
{
    if (!runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-ss"), QString::number(seconds, 'f', 6), QStringLiteral("-i"), video,
                                            QStringLiteral("-frames:v"), QStringLiteral("1"), scratch}))
        return {};
    return QImage(scratch);
}

// Peak signal-to-noise ratio of two same-sized images over RGB, in dB
// (infinite for identical images, 0 for different sizes).
inline double psnrOf(const QImage& a, const QImage& b)
{
    // Two null images have equal sizes, so the null test is what keeps them from a division by
    // zero pixels below.
    if (a.size() != b.size() || a.isNull())
        return 0;
    // Both images need 32 bits a pixel before their rows can be read as QRgb.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double dr = qRed(p[col]) - qRed(q[col]);
            const double dg = qGreen(p[col]) - qGreen(q[col]);
            const double db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    // Three samples a pixel: if every channel is off by 1, the mean is 1 and the result about 48.1
    // dB.
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace quorvel::testing
