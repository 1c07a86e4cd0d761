// Import limits of images: bytes, pixels, orientation, file kinds, formats.
#include "media/canvas_image_importer.h"
#include "values/import_limits.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::testing;

TEST(ImageHeader, PixelBoundIsInclusive)
{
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
    const QByteArray exact = paddedTo(small, ImportLimits::kMaxImageBytes);
    EXPECT_TRUE(CanvasImageImporter::imageHeader(exact));
    EXPECT_TRUE(CanvasImageImporter::validatedImage(exact));
    EXPECT_FALSE(CanvasImageImporter::imageHeader(paddedTo(small, ImportLimits::kMaxImageBytes + 1)));
}

TEST(ImageHeader, OrientationSwapsQuarterTurns)
{
    const QByteArray turned = encodedImage(40, 30, "jpeg", Qt::red, QImageIOHandler::TransformationRotate90);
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
    const QByteArray whole = encodedImage(300, 200, "png");
    const QByteArray truncated = whole.left(whole.size() / 3);
    EXPECT_TRUE(CanvasImageImporter::imageHeader(truncated));
    EXPECT_FALSE(CanvasImageImporter::validatedImage(truncated));
    const auto valid = CanvasImageImporter::validatedImage(whole);
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->first, whole);
    EXPECT_EQ(valid->second, QSizeF(300, 200));
}

TEST(ImageFile, RefusesDevicesAndFifosWithoutReading)
{
    TempFolder folder;
    const QString fifo = folder.file(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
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
    ASSERT_TRUE(file.resize(ImportLimits::kMaxImageBytes + 1));
    EXPECT_FALSE(CanvasImageImporter::image(QUrl::fromLocalFile(path)));
}

TEST(ImageTypes, PreferredFirstOthersInOrder)
{
    const QStringList types = {QStringLiteral("image/jpeg"), QStringLiteral("text/plain"), QStringLiteral("image/gif"),
                               QStringLiteral("image/x-vendor-one"), QStringLiteral("image/x-vendor-two"), QStringLiteral("image/png")};
    EXPECT_EQ(CanvasImageImporter::imageTypes(types),
              (QStringList{QStringLiteral("image/gif"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                           QStringLiteral("image/x-vendor-one"), QStringLiteral("image/x-vendor-two")}));
}
