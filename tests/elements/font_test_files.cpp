/*
 * Wraps one sfnt font into the other containers the tests need. WOFF and collection bytes are
 * assembled in memory by walking the sfnt table directory at fixed offsets, so the input has to be
 * a complete single font, while WOFF2 is produced by an external program working in a temporary
 * folder.
 */
#include "font_test_files.h"

#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace quorvel::testing {

namespace {

void fontFilesPut32(QByteArray& bytes, quint32 value)
{
    char b[4];
    qToBigEndian(value, b);
    bytes.append(b, 4);
}

void fontFilesPut16(QByteArray& bytes, quint16 value)
{
    char b[2];
    qToBigEndian(value, b);
    bytes.append(b, 2);
}

} // namespace

QByteArray fontFileBytes(const QString& path)
{
    return readFileBytes(path);
}

QByteArray woffCopy(const QByteArray& sfnt)
{
    const auto at32 = [&](qsizetype offset) { return qFromBigEndian<quint32>(sfnt.constData() + offset); };
    const quint16 count = qFromBigEndian<quint16>(sfnt.constData() + 4);
    // Table data starts after the 44-byte header and one 20-byte entry per table; with 10 tables
    // that is byte 244.
    const qsizetype directoryEnd = 44 + 20 * qsizetype(count);
    QByteArray directory;
    QByteArray tables;
    quint32 sfntSize = 12 + 16 * count;
    qsizetype offset = directoryEnd;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        const quint32 tableOffset = at32(record + 8);
        const quint32 length = at32(record + 12);
        // Entry order is tag, offset, stored length, original length, checksum. Writing the same
        // length twice marks the table as uncompressed.
        fontFilesPut32(directory, at32(record));
        fontFilesPut32(directory, quint32(offset));
        fontFilesPut32(directory, length);
        fontFilesPut32(directory, length);
        fontFilesPut32(directory, at32(record + 4));
        // Tables start on 4-byte boundaries, so 10 bytes of data occupy 12, while the directory
        // keeps the real length of 10.
        QByteArray table = sfnt.mid(tableOffset, length);
        while (table.size() % 4)
            table.append('\0');
        tables += table;
        offset += table.size();
        sfntSize += quint32(table.size());
    }
    QByteArray woff("wOFF");
    fontFilesPut32(woff, at32(0));
    fontFilesPut32(woff, quint32(directoryEnd + tables.size()));
    fontFilesPut16(woff, count);
    fontFilesPut16(woff, 0);
    fontFilesPut32(woff, sfntSize);
    fontFilesPut16(woff, 1);
    fontFilesPut16(woff, 0);
    // Zero offsets and lengths mean no metadata and no private block, and they fill the header up
    // to the 44 bytes assumed above.
    for (int i = 0; i < 5; ++i)
        fontFilesPut32(woff, 0);
    return woff + directory + tables;
}

QByteArray woff2Copy(const QString& ttfPath)
{
    TempFolder folder;
    const QString copy = folder.file(QStringLiteral("font.ttf"));
    QFile::copy(ttfPath, copy);
    QProcess tool;
    tool.start(QStringLiteral("woff2_compress"), {copy});
    tool.waitForFinished(60000);
    return readFileBytes(folder.file(QStringLiteral("font.woff2")));
}

QByteArray sharedTableCollection(const QByteArray& sfnt, int faces)
{
    const quint16 tables = qFromBigEndian<quint16>(sfnt.constData() + 4);
    const qsizetype directory = 12 + 16 * qsizetype(tables);
    const qsizetype header = 12 + 4 * qsizetype(faces);
    // For 10 tables and 2 faces, the header takes 20 bytes and each directory 172, so the appended
    // font starts at byte 364.
    const qsizetype base = header + directory * faces;
    QByteArray out(base, '\0');
    out.replace(0, 4, "ttcf");
    qToBigEndian<quint32>(0x00010000, out.data() + 4);
    qToBigEndian<quint32>(quint32(faces), out.data() + 8);
    for (int face = 0; face < faces; ++face) {
        const qsizetype at = header + directory * face;
        qToBigEndian<quint32>(quint32(at), out.data() + 12 + 4 * face);
        out.replace(at, directory, sfnt.left(directory));
        // Every face's tables are the one copy of the font placed at the end.
        for (int table = 0; table < tables; ++table) {
            char* offset = out.data() + at + 12 + 16 * table + 8;
            // Table offsets count from the start of the whole collection, so each grows by base:
            // 172 becomes 536 in that example.
            qToBigEndian<quint32>(qFromBigEndian<quint32>(offset) + quint32(base), offset);
        }
    }
    return out + sfnt;
}

QByteArray woff2OfBytes(const QByteArray& fontOrCollection)
{
    TempFolder folder;
    const QString copy = folder.file(QStringLiteral("font.ttf"));
    QFile file(copy);
    file.open(QIODevice::WriteOnly);
    file.write(fontOrCollection);
    // Closing flushes buffered bytes to disk before the tool opens the file.
    file.close();
    QProcess tool;
    tool.start(QStringLiteral("woff2_compress"), {copy});
    tool.waitForFinished(60000);
    return readFileBytes(folder.file(QStringLiteral("font.woff2")));
}

} // namespace quorvel::testing
