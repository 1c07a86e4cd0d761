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
    const qsizetype directoryEnd = 44 + 20 * qsizetype(count);
    QByteArray directory;
    QByteArray tables;
    quint32 sfntSize = 12 + 16 * count;
    qsizetype offset = directoryEnd;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        const quint32 tableOffset = at32(record + 8);
        const quint32 length = at32(record + 12);
        fontFilesPut32(directory, at32(record));
        fontFilesPut32(directory, quint32(offset));
        fontFilesPut32(directory, length);
        fontFilesPut32(directory, length);
        fontFilesPut32(directory, at32(record + 4));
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

} // namespace quorvel::testing
