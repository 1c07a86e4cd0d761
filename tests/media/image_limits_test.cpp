// Import limits of images: bytes, pixels, orientation, file kinds, formats.
#include "media/canvas_image_importer.h"
#include "media/image_completeness.h"
#include "values/import_limits.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::testing;

TEST(ImageHeader, PixelBoundIsInclusive)
{
    // The fixture holds a header without pixels, so no large picture is needed. 10000 × 10000 is
    // the largest size accepted here; one more column is refused, as are a zero side and empty
    // input.
    const std::optional<QSizeF> exact = CanvasImageImporter::imageHeader(pngHeaderOnly(10000, 10000));
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, QSizeF(10000, 10000));
    EXPECT_FALSE(CanvasImageImporter::imageHeader(pngHeaderOnly(10001, 10000)));
    EXPECT_FALSE(CanvasImageImporter::imageHeader(pngHeaderOnly(0, 10)));
    EXPECT_FALSE(CanvasImageImporter::imageHeader({}));
}

TEST(ImageHeader, ByteBoundIsInclusive)
{
    const QByteArray small = pngImage(20, 10);
    // The padding follows a complete small PNG, so the byte count alone decides: exactly the cap
    // passes both the header check and the full check, and one byte more fails.
    const QByteArray exact = paddedTo(small, ImportLimits::kMaxImageBytes);
    EXPECT_TRUE(CanvasImageImporter::imageHeader(exact));
    EXPECT_TRUE(CanvasImageImporter::validatedImage(exact));
    EXPECT_FALSE(CanvasImageImporter::imageHeader(paddedTo(small, ImportLimits::kMaxImageBytes + 1)));
}

TEST(ImageHeader, OrientationSwapsQuarterTurns)
{
    const QByteArray turned = encodedImage(40, 30, "jpeg", Qt::red, QImageIOHandler::TransformationRotate90);
    // A quarter turn swaps the sides, 40 × 30 to 30 × 40, while the half turn below leaves them as
    // they are.
    EXPECT_EQ(CanvasImageImporter::imageHeader(turned), QSizeF(30, 40));
    const QByteArray halfTurn = encodedImage(40, 30, "jpeg", Qt::red, QImageIOHandler::TransformationRotate180);
    EXPECT_EQ(CanvasImageImporter::imageHeader(halfTurn), QSizeF(40, 30));
}

TEST(ImageHeader, RefusesFormatsOutsideTheAllowList)
{
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    EXPECT_FALSE(CanvasImageImporter::imageHeader(svg));
    EXPECT_FALSE(CanvasImageImporter::imageHeader("plain text, not an image"));
    for (const char* format : {"png", "jpeg", "bmp", "tiff", "webp"})
        EXPECT_TRUE(CanvasImageImporter::validatedImage(encodedImage(12, 9, format))) << format;
}

TEST(ValidatedImage, TruncatedPixelsFailWhileTheHeaderReads)
{
    // Detail in every row, so that the pixel data is spread over the file
    // and a cut loses rows (a decoder may otherwise fill them with grey).
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 256, (x ^ y) % 256));
    QList<std::pair<const char*, QByteArray>> files;
    for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(QImageWriter(&buffer, format).write(picture)) << format;
        files.append({format, bytes});
    }
    // Qt has no GIF writer, so this one comes from the fixtures, with a single frame of the same
    // size.
    files.append({"gif", animatedGIF(300, 200, 1)});
    for (const auto& [format, whole] : files) {
        SCOPED_TRACE(format);
        const auto valid = CanvasImageImporter::validatedImage(whole);
        ASSERT_TRUE(valid);
        // Validation hands back the bytes it was given, not a re-encoded copy, together with the
        // size.
        EXPECT_EQ(valid->first, whole);
        EXPECT_EQ(valid->second, QSizeF(300, 200));
        // One early cut and one late one: of 1000 bytes, 330 and then 900 are kept. The late cut
        // catches a decoder that accepts a picture with only its last rows missing.
        for (const double kept : {0.33, 0.9}) {
            const QByteArray truncated = whole.left(qsizetype(whole.size() * kept));
            // Qt writes a TIFF's directory after its pixels: a cut TIFF
            // has no header either.
            if (std::strcmp(format, "tiff") != 0) {
                EXPECT_TRUE(CanvasImageImporter::imageHeader(truncated)) << kept;
            }
            EXPECT_FALSE(CanvasImageImporter::validatedImage(truncated)) << kept;
        }
    }
}

TEST(ValidatedImage, JpegMustReachItsEndMarker)
{
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 90));
    QByteArray progressive;
    QBuffer buffer(&progressive);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // A progressive JPEG holds several scans, so the check must carry on past the first scan's
    // data to find the real end.
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(picture));
    // The rotation makes the writer add a metadata segment, which the check has to step over.
    const QByteArray baseline = encodedImage(120, 80, "jpeg", Qt::red, QImageIOHandler::TransformationRotate90);
    const struct {
        const char* name;
        QByteArray bytes;
        bool complete;
    } cases[] = {
        {"baseline with an orientation segment", baseline, true},
        {"bytes after the end marker", baseline + QByteArray(100, 'x'), true},
        {"progressive, several scans", progressive, true},
        {"progressive, last scan cut", progressive.left(progressive.size() - 40), false},
        {"only the end marker missing", baseline.left(baseline.size() - 2), false},
        {"cut inside a segment header", baseline.left(30), false},
    };
    // The end marker is two bytes long, so removing two bytes leaves all the pixel data and still
    // has to fail. Extra bytes after the marker do no harm. The completeness check and the full
    // validation must agree in every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodedImageIsComplete(c.bytes, QStringLiteral("image/jpeg")), c.complete);
        EXPECT_EQ(CanvasImageImporter::validatedImage(c.bytes).has_value(), c.complete);
    }
}

TEST(ImageFile, RefusesDevicesAndFifosWithoutReading)
{
    TempFolder folder;
    const QString fifo = folder.file(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // This call is synchronous, so a blocking open of a pipe without a writer would hang the test
    // here. The folder and the web address below are refused too, since neither is a regular local
    // file.
    EXPECT_FALSE(CanvasImageImporter::image(QUrl::fromLocalFile(fifo)));
    EXPECT_FALSE(CanvasImageImporter::image(QUrl::fromLocalFile(QStringLiteral("/dev/zero"))));
    EXPECT_FALSE(CanvasImageImporter::image(QUrl::fromLocalFile(folder.path())));
    EXPECT_FALSE(CanvasImageImporter::image(QUrl(QStringLiteral("https://example.com/a.png"))));
}

TEST(ImageFile, ReadsRegularFilesUpToTheCap)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("a.png"));
    writeFileBytes(path, paddedTo(pngImage(8, 8), ImportLimits::kMaxImageBytes));
    EXPECT_TRUE(CanvasImageImporter::image(QUrl::fromLocalFile(path)));
    QFile file(path);
    // Growing the file by one byte takes it from exactly the cap to just over it, with the image
    // at its start untouched.
    ASSERT_TRUE(file.resize(ImportLimits::kMaxImageBytes + 1));
    EXPECT_FALSE(CanvasImageImporter::image(QUrl::fromLocalFile(path)));
}

TEST(ImageTypes, PreferredFirstOthersInOrder)
{
    const QStringList types = {QStringLiteral("image/jpeg"), QStringLiteral("text/plain"), QStringLiteral("image/gif"),
                               QStringLiteral("image/x-vendor-one"), QStringLiteral("image/x-vendor-two"), QStringLiteral("image/png")};
    // GIF and PNG move ahead of JPEG although JPEG is listed first. The remaining image types keep
    // their input order, and text/plain is dropped.
    EXPECT_EQ(CanvasImageImporter::imageTypes(types),
              (QStringList{QStringLiteral("image/gif"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                           QStringLiteral("image/x-vendor-one"), QStringLiteral("image/x-vendor-two")}));
}
