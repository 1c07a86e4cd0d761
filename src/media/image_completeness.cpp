/*
 * Walks the container structure of JPEG, GIF and BMP bytes to tell whether the data was cut short,
 * without decoding pixels. encodedImageIsComplete picks the check by MIME type. The JPEG and GIF
 * walks read through byteAt, which has no range check of its own, so a position is compared with
 * the size before it is read. A declared length may carry the position past the end; the next size
 * test then turns that into a false result.
 */
#include "media/image_completeness.h"

#include <QtEndian>

#include <cstdlib>

namespace quorvel {

namespace {

// Plain char may be signed; without the cast 0xFF could read as -1 and miss the marker
// comparisons.
quint8 byteAt(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint8>(bytes[at]);
}

bool jpegIsComplete(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    qsizetype at = 2; // after the start of image marker
    while (true) {
        if (at + 1 >= size || byteAt(bytes, at) != 0xFF)
            return false;
        // Any number of fill bytes may precede a marker.
        while (at + 1 < size && byteAt(bytes, at + 1) == 0xFF)
            ++at;
        if (at + 1 >= size)
            return false;
        const quint8 marker = byteAt(bytes, at + 1);
        if (marker == 0xD9)
            return true;
        // These markers stand alone without a length field, so just their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 3 >= size)
            return false;
        const int length = (byteAt(bytes, at + 2) << 8) | byteAt(bytes, at + 3);
        if (length < 2)
            return false;
        // The length counts its own two bytes but not the marker's: a length of 16 moves the
        // position by 18.
        at += 2 + length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart.
        while (true) {
            if (at + 1 >= size)
                return false;
            if (byteAt(bytes, at) == 0xFF) {
                const quint8 next = byteAt(bytes, at + 1);
                // Leaves the position on the marker's 0xFF, which is where the outer loop expects
                // to start.
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF)
                    break;
                if (next == 0xFF) {
                    // Steps over one byte only, because the second 0xFF may itself begin the
                    // marker.
                    ++at; // fill byte before a marker
                    continue;
                }
                at += 2;
                continue;
            }
            ++at;
        }
    }
}

// Skips a chain of data sub-blocks starting at `at`; the position after its
// terminator, or -1 when the bytes end first.
qsizetype afterSubBlocks(const QByteArray& bytes, qsizetype at)
{
    while (at < bytes.size()) {
        const quint8 length = byteAt(bytes, at);
        if (length == 0)
            return at + 1;
        at += 1 + length;
    }
    return -1;
}

bool gifFirstImageIsComplete(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    if (size < 13)
        return false;
    qsizetype at = 13;
    const quint8 screenFlags = byteAt(bytes, 10);
    // The low three bits give the colour table's size: a value of 7 means 3 * 256 = 768 bytes, so
    // the blocks start at 13 + 768 = 781.
    if (screenFlags & 0x80)
        at += 3 * (qsizetype(1) << ((screenFlags & 0x07) + 1));
    while (at < size) {
        const quint8 introducer = byteAt(bytes, at);
        if (introducer == 0x21) { // extension: label, then sub-blocks
            if (at + 2 > size)
                return false;
            at = afterSubBlocks(bytes, at + 2);
            if (at < 0)
                return false;
            continue;
        }
        if (introducer != 0x2C) // a trailer or anything else before an image
            return false;
        if (at + 10 > size)
            return false;
        const quint8 imageFlags = byteAt(bytes, at + 9);
        at += 10;
        if (imageFlags & 0x80)
            at += 3 * (qsizetype(1) << ((imageFlags & 0x07) + 1));
        at += 1; // minimum code size
        // Later frames and the trailer are not looked at, so a file cut after its first image
        // passes.
        return at <= size && afterSubBlocks(bytes, at) >= 0;
    }
    return false;
}

bool bmpIsComplete(const QByteArray& bytes)
{
    // Thirty bytes reach to the end of the bit depth at offset 28; the compression field ends at
    // 34 and gets its own test below.
    if (bytes.size() < 30)
        return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 declaredSize = qFromLittleEndian<quint32>(data + 2);
    const quint32 pixelOffset = qFromLittleEndian<quint32>(data + 10);
    const quint32 headerSize = qFromLittleEndian<quint32>(data + 14);
    qint64 width = 0;
    qint64 height = 0;
    int bitsPerPixel = 0;
    quint32 compression = 0;
    if (headerSize == 12) { // OS/2 core header
        width = qFromLittleEndian<quint16>(data + 18);
        height = qFromLittleEndian<quint16>(data + 20);
        bitsPerPixel = qFromLittleEndian<quint16>(data + 24);
    } else {
        if (bytes.size() < 34)
            return false;
        width = qFromLittleEndian<qint32>(data + 18);
        // A negative height means rows stored from the top down; the row count is its absolute
        // value.
        height = std::llabs(qFromLittleEndian<qint32>(data + 22));
        bitsPerPixel = qFromLittleEndian<quint16>(data + 28);
        compression = qFromLittleEndian<quint32>(data + 30);
    }
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    // Compressed rows have no predictable length, so the stated file size is the measure, and a
    // size of zero leaves nothing to compare.
    if (!uncompressed)
        return declaredSize == 0 || bytes.size() >= qint64(declaredSize);
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
    const qint64 rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    return bytes.size() >= qint64(pixelOffset) + rowBytes * height;
}

} // namespace

bool encodedImageIsComplete(const QByteArray& bytes, const QString& mimeType)
{
    if (mimeType == QLatin1String("image/jpeg"))
        return bytes.size() >= 4 && jpegIsComplete(bytes);
    if (mimeType == QLatin1String("image/gif"))
        return gifFirstImageIsComplete(bytes);
    if (mimeType == QLatin1String("image/bmp"))
        return bmpIsComplete(bytes);
    return true;
}

} // namespace quorvel
