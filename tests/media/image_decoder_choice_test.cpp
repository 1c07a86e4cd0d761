#include "media/image_source.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// A 1 x 1 GIF (Qt writes none).
QByteArray tinyGif()
{
    return QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
}

struct DecoderChoiceCase {
    const char* label;
    QByteArray bytes;
    // The file's name, whose extension may lie about its bytes.
    QString fileName;
    QString mimeType;
    QString decodedSize;
    // The image libraries the decoding process may have mapped: only the
    // plugin of the format its first bytes name.
    QStringList mapped;
};

// Decodes `bytes` in a process of its own and reads back what it decoded and
// which image libraries that took.
QStringList decodeInFreshProcess(const QTemporaryDir& folder, const DecoderChoiceCase& c)
{
    const QString path = folder.filePath(QString::fromLatin1(c.label) + QLatin1Char('-') + c.fileName);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();
    QProcess child;
    child.start(QStringLiteral(QUORVEL_IMAGE_DECODE_PLUGINS_CHILD), {path});
    EXPECT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    return QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(ImageDecoderChoice, FirstBytesPickTheOnlyDecoderLoaded)
{
    const std::vector<DecoderChoiceCase> cases = {
        {"png", encodedImage(80, 40, "png"), QStringLiteral("a.png"), QStringLiteral("image/png"), QStringLiteral("64x32"), {}},
        {"jpeg", encodedImage(80, 40, "jpeg"), QStringLiteral("a.jpg"), QStringLiteral("image/jpeg"), QStringLiteral("64x32"),
         {QStringLiteral("libqjpeg.so")}},
        {"gif", tinyGif(), QStringLiteral("a.gif"), QStringLiteral("image/gif"), QStringLiteral("1x1"), {QStringLiteral("libqgif.so")}},
        {"webp", encodedImage(80, 40, "webp"), QStringLiteral("a.webp"), QStringLiteral("image/webp"), QStringLiteral("64x32"),
         {QStringLiteral("libqwebp.so")}},
        {"bmp", encodedImage(80, 40, "bmp"), QStringLiteral("a.bmp"), QStringLiteral("image/bmp"), QStringLiteral("64x32"), {}},
        {"tiff", encodedImage(80, 40, "tiff"), QStringLiteral("a.tiff"), QStringLiteral("image/tiff"), QStringLiteral("64x32"),
         {QStringLiteral("libqtiff.so")}},
        // Extensions that lie change nothing: the bytes decide.
        {"jpeg-named-png", encodedImage(80, 40, "jpeg"), QStringLiteral("b.png"), QStringLiteral("image/jpeg"),
         QStringLiteral("64x32"), {QStringLiteral("libqjpeg.so")}},
        {"png-named-jpeg", encodedImage(40, 80, "png"), QStringLiteral("b.jpg"), QStringLiteral("image/png"),
         QStringLiteral("32x64"), {}},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const DecoderChoiceCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QStringList lines = decodeInFreshProcess(folder, c);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first().toStdString(), (c.mimeType + QLatin1Char(' ') + c.decodedSize).toStdString());
        QStringList mapped = lines.mid(1);
        mapped.sort();
        EXPECT_EQ(mapped.join(u' ').toStdString(), c.mapped.join(u' ').toStdString());
    }
}

TEST(ImageDecoderChoice, BytesOfNoKnownHeaderAreStillProbedAndRefusedOrRead)
{
    // An icon file opens with no header of the allowed formats: the probe
    // finds Qt's icon reader, whose format is not one this application reads.
    const QByteArray icon = encodedImage(16, 16, "ico");
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_FALSE(ImageSource::open(icon));
    // A header cut short names nothing and reads nothing.
    EXPECT_FALSE(ImageSource::open(QByteArray("\x89PN", 3)));
    // Bytes that start like a format but are no image of it are refused,
    // not handed on to another decoder.
    EXPECT_FALSE(ImageSource::open(QByteArray("BM") + QByteArray(60, 'x')));
    // Every allowed format opens and decodes at the asked size.
    for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff"}) {
        const std::optional<ImageSource> source = ImageSource::open(encodedImage(120, 60, format));
        ASSERT_TRUE(source) << format;
        EXPECT_EQ(source->decodeOriented(60).size(), QSize(60, 30)) << format;
    }
}

} // namespace
} // namespace quorvel
