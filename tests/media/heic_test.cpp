// HEIC images go through libheif behind the same reader interface.
#include "media/canvas_image_importer.h"
#include "media/image_source.h"

#include <gtest/gtest.h>

#include <libheif/heif.h>

using namespace quorvel;

namespace {

// Write callback for libheif: userdata is the byte array given to heif_context_write. It appends,
// so output that arrives in several pieces stays in order, and it must report Ok for the write to
// go on.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A HEIC file encoded by libheif, or nothing when it has no HEVC encoder.
QByteArray heicImage(int width, int height)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    QByteArray bytes;
    heif_image* image = nullptr;
    // The chain stops at the first failure. Pointers not reached stay null, which the release code
    // below relies on, and the bytes stay empty.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok
        && heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok) {
        int stride = 0;
        // Rows may be padded, so a row starts at y * stride. Within a row x counts bytes, three to
        // a pixel: 64 pixels fill 192.
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; x += 3) {
                plane[y * stride + x] = 200;
                plane[y * stride + x + 1] = 60;
                plane[y * stride + x + 2] = 40;
            }
        heif_encoder_set_lossy_quality(encoder, 80);
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
            heif_writer writer{1, &appendTo};
            heif_context_write(context, &writer, &bytes);
        }
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

} // namespace

TEST(HeicImage, ReadsHeaderAndDecodes)
{
    const QByteArray heic = heicImage(64, 48);
    if (heic.isEmpty())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    const auto source = ImageSource::open(heic);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->header().mimeType, QStringLiteral("image/heic"));
    EXPECT_EQ(CanvasImageImporter::imageHeader(heic), QSizeF(64, 48));
    // The limit applies to the longer side: 64 × 48 becomes 32 × 24, so (16, 12) below is the
    // centre.
    const QImage decoded = source->decodeOriented(32);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(32, 24));
    // The encoding is lossy, so the red of 200 may come back as 188 to 212.
    EXPECT_NEAR(decoded.pixelColor(16, 12).red(), 200, 12);
    EXPECT_TRUE(CanvasImageImporter::validatedImage(heic));
    EXPECT_FALSE(CanvasImageImporter::validatedImage(heic.left(heic.size() / 2)));
}
