#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QtEndian>

namespace quorvel::testing {

// PNG files written byte by byte, so a test controls exactly what a decoder
// meets: any colour type and bit depth, a palette and a tRNS chunk.
namespace png {

inline quint32 crc(const QByteArray& data)
{
    static quint32 table[256] = {};
    if (!table[1])
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    quint32 c = 0xFFFFFFFFu;
    for (char byte : data)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void chunk(QByteArray& out, const char* type, const QByteArray& body)
{
    char length[4];
    qToBigEndian<quint32>(quint32(body.size()), length);
    out.append(length, 4);
    const QByteArray typed = QByteArray(type, 4) + body;
    out.append(typed);
    char sum[4];
    qToBigEndian<quint32>(crc(typed), sum);
    out.append(sum, 4);
}

// Every pixel holds `samples` (one value a channel, each below 2^bitDepth).
inline QByteArray solid(int width, int height, int colourType, int bitDepth, const QList<int>& samples,
    const QList<QRgb>& palette = {}, const QByteArray& trns = {})
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = char(bitDepth);
    header[9] = char(colourType);
    chunk(out, "IHDR", header);
    if (!palette.isEmpty()) {
        QByteArray plte;
        for (QRgb c : palette)
            plte.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        chunk(out, "PLTE", plte);
    }
    if (!trns.isEmpty())
        chunk(out, "tRNS", trns);
    // One pixel's bits, repeated along the row.
    const int bitsPerPixel = bitDepth * int(samples.size());
    const int rowBytes = (width * bitsPerPixel + 7) / 8;
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        QByteArray row(rowBytes, '\0');
        int bit = 0;
        for (int x = 0; x < width; ++x)
            for (int sample : samples)
                for (int b = bitDepth - 1; b >= 0; --b, ++bit)
                    if ((sample >> b) & 1)
                        row[bit / 8] = char(quint8(row[bit / 8]) | (0x80 >> (bit % 8)));
        raw.append(row);
    }
    const QByteArray zipped = qCompress(raw).mid(4);
    chunk(out, "IDAT", zipped);
    chunk(out, "IEND", {});
    return out;
}

} // namespace png
} // namespace quorvel::testing
