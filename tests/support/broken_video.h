#pragma once

// Videos broken after their header, made from a good MP4 whose header
// (the movie box) comes first: cut short, or with the media data zeroed.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <utility>

namespace quorvel::testing {

// The media data box of an MP4 file: the offset of its payload and the
// payload's length.
inline std::optional<std::pair<qsizetype, qsizetype>> mediaDataOf(const QByteArray& file)
{
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        quint64 size = (quint64(quint8(file[at])) << 24) | (quint64(quint8(file[at + 1])) << 16)
            | (quint64(quint8(file[at + 2])) << 8) | quint64(quint8(file[at + 3]));
        qsizetype header = 8;
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | quint8(file[at + 8 + i]);
            header = 16;
        } else if (size == 0) {
            size = quint64(file.size() - at);
        }
        if (size < quint64(header))
            return std::nullopt;
        if (file.mid(at + 4, 4) == "mdat")
            return std::make_pair(at + header, qsizetype(std::min<quint64>(size, quint64(file.size() - at))) - header);
        at += qsizetype(size);
    }
    return std::nullopt;
}

inline bool writeBrokenVideo(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

inline QByteArray readVideoBytes(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The first `bytes` bytes of `from`.
inline bool cutVideo(const QString& from, const QString& to, qsizetype bytes)
{
    return writeBrokenVideo(to, readVideoBytes(from).left(bytes));
}

// `from` cut within its media data, keeping `fraction` of it.
inline bool cutVideoData(const QString& from, const QString& to, double fraction)
{
    const QByteArray file = readVideoBytes(from);
    const auto data = mediaDataOf(file);
    return data && writeBrokenVideo(to, file.left(data->first + qsizetype(data->second * fraction)));
}

// `from` with its media data zeroed from `fraction` of it to its end: the
// header and the file's length stay as they were.
inline bool zeroVideoData(const QString& from, const QString& to, double fraction)
{
    QByteArray file = readVideoBytes(from);
    const auto data = mediaDataOf(file);
    if (!data)
        return false;
    const qsizetype start = data->first + qsizetype(data->second * fraction);
    std::fill(file.begin() + start, file.begin() + data->first + data->second, '\0');
    return writeBrokenVideo(to, file);
}

} // namespace quorvel::testing
