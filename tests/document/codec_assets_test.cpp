/*
 * Encodes elements that carry images, videos, link previews and fonts, and checks the files and
 * rows that come out. StoredElementCodec::encode returns a stored element with a list of
 * PreparedAsset rows and writes the payloads under the given folder at paths derived from their
 * SHA-256, so equal bytes share one file. The tests look into that folder through assetFiles and
 * assetPath, and the video and font tests go on to restore an element through locator(). Refusals
 * are thrown as PersistenceError, which encodeError turns into a value to compare. Tests that
 * write files do so in a TempFolder of their own.
 */
#include "values/canvas_element.h"
#include "document/persistence_error.h"
#include "document/stored_element_codec.h"
#include "values/element_fixtures.h"
#include "platform/sha256.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Looks exactly one level down, matching the layout of two-character subfolders, so files lying
// directly in the folder are not listed. Hidden files are included so that a leftover with a dot
// name would upset the counts. A missing folder gives an empty list, and sorting makes the result
// independent of directory order.
QStringList assetFiles(const QString& folder)
{
    QStringList files;
    const QDir root(folder);
    for (const QString& sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& file : QDir(root.filePath(sub)).entryList(QDir::Files | QDir::Hidden))
            files.append(sub + QLatin1Char('/') + file);
    files.sort();
    return files;
}

// The path need not exist, which is how callers provoke a missing file. Size and duration are
// valid, so the outcome depends on the file unless a caller changes them.
CanvasVideoAsset videoAsset(const QString& path, const QString& filename)
{
    CanvasVideoAsset asset;
    asset.id = fixedUuid(5);
    asset.fileURL = QUrl::fromLocalFile(path);
    asset.pixelSize = QSizeF(640, 360);
    asset.duration = 3;
    asset.filename = filename;
    return asset;
}

CanvasElement kindElement(const CanvasElementKind& kind)
{
    return CanvasElement(QPointF(0, 0), QSizeF(100, 100), 0, kind);
}

PersistenceError encodeError(const CanvasElement& element, const QString& folder)
{
    try {
        StoredElementCodec::encode(element, folder);
    } catch (const PersistenceError& error) {
        return error;
    }
    // Reached only when nothing was thrown. The error returned next merely satisfies the return
    // type; a caller that expects InvalidElement would match it, but the test still fails through
    // this line.
    ADD_FAILURE() << "encoding succeeded";
    return PersistenceError::invalidElement();
}

} // namespace

TEST(CodecAssets, ImageWrittenOnceUnderItsHash)
{
    TempFolder folder;
    const QByteArray png = encodedImage("PNG", 5, 4);
    const QString name = sha256Hex(png);
    const auto first = StoredElementCodec::encode(imageElement(imageAsset(png, 5, 4)), folder.path());
    ASSERT_EQ(first.assets.size(), 1);
    EXPECT_EQ(first.assets[0], (PreparedAsset{name, QStringLiteral("image/png"), 5, 4, png.size(), QStringLiteral("original")}));
    // The subfolder is the first two hex digits of the hash, and the file inside carries the whole
    // hash as its name, without an extension.
    EXPECT_EQ(assetFiles(folder.path()), QStringList{name.left(2) + QLatin1Char('/') + name});
    const QString path = StoredElementCodec::assetPath(folder.path(), name);
    EXPECT_EQ(readFileBytes(path), png);
    // Kept so that the second encode can be shown to leave the file alone rather than write the
    // same bytes again.
    const QDateTime written = QFileInfo(path).lastModified();

    // A second element with the same bytes finds the file in place.
    CanvasImageAsset other = imageAsset(png, 5, 4);
    // A different asset id over equal bytes: the stored name depends on the content, not on the
    // id.
    other.id = fixedUuid(9);
    const auto second = StoredElementCodec::encode(imageElement(other), folder.path());
    EXPECT_EQ(second.assets[0].hash, name);
    EXPECT_EQ(assetFiles(folder.path()).size(), 1);
    EXPECT_EQ(QFileInfo(path).lastModified(), written);

    // An image held only as a file is read from it.
    CanvasImageAsset fromFile = imageAsset(png, 5, 4);
    fromFile.data.reset();
    // The source is the stored asset itself, so reading and storing meet on the same path.
    fromFile.fileURL = QUrl::fromLocalFile(path);
    EXPECT_EQ(StoredElementCodec::encode(imageElement(fromFile), folder.path()).assets[0].hash, name);
}

TEST(CodecAssets, MissingEmptyAndOversizedMedia)
{
    TempFolder folder;
    CanvasImageAsset nothing = imageAsset(QByteArray());
    // Neither bytes nor a file address remain, which is a different case from bytes that are
    // present but empty.
    nothing.data.reset();
    EXPECT_EQ(encodeError(imageElement(nothing), folder.path()).which(), PersistenceError::Case::MissingAsset);

    CanvasImageAsset unreadable = nothing;
    unreadable.fileURL = QUrl::fromLocalFile(folder.file("absent.png"));
    EXPECT_EQ(encodeError(imageElement(unreadable), folder.path()).which(), PersistenceError::Case::MissingAsset);

    // Zero-length bytes are present, so this is not a missing asset. They fail the size check
    // instead, with the same message as an image that is too large.
    const PersistenceError empty = encodeError(imageElement(imageAsset(QByteArray(""))), folder.path());
    EXPECT_EQ(empty.which(), PersistenceError::Case::InvalidPackage);
    EXPECT_EQ(empty.errorDescription(), QStringLiteral("The board file is invalid: Image exceeds size limit"));

    // One byte over the limit. The contents are left uninitialised because the size alone decides.
    const QByteArray oversized(StoredElementCodec::kMaxAssetBytes + 1, Qt::Uninitialized);
    EXPECT_EQ(encodeError(imageElement(imageAsset(oversized)), folder.path()).reason(), QStringLiteral("Image exceeds size limit"));

    // A favicon without bytes or file cannot be stored either.
    LinkCardData link = linkCard();
    link.faviconFileURL = QUrl::fromLocalFile(folder.file("gone.ico"));
    EXPECT_EQ(encodeError(kindElement(CanvasElementKind::link(link)), folder.path()).which(), PersistenceError::Case::MissingAsset);
    // Five refusals have gone by and the folder is still empty, so none of them wrote a file
    // before failing.
    EXPECT_TRUE(assetFiles(folder.path()).isEmpty());
}

TEST(CodecAssets, MediaTypeSniffing)
{
    // Writing WebP depends on an image plugin that may not be installed. Without it the last case
    // falls back to a bare 12-byte header, which is enough for sniffing.
    const bool webp = QImageWriter::supportedImageFormats().contains("webp");
    // The literals keep their embedded zero bytes, which the RIFF cases need. "RIFF", four size
    // bytes and "WEB" make 11 bytes, one short of the full signature, so that case gets the
    // generic type. So does BMP, although it is a real image.
    struct Case {
        QByteArray bytes;
        QString type;
    } cases[] = {
        {encodedImage("PNG"), QStringLiteral("image/png")},
        {encodedImage("JPEG"), QStringLiteral("image/jpeg")},
        {encodedImage("BMP"), QStringLiteral("application/octet-stream")},
        {QByteArrayLiteral("GIF89a...."), QStringLiteral("image/gif")},
        {QByteArrayLiteral("RIFF\x10\0\0\0WEBPVP8 "), QStringLiteral("image/webp")},
        {QByteArrayLiteral("RIFF\x10\0\0\0WEB"), QStringLiteral("application/octet-stream")},
        {QByteArrayLiteral("%PDF-1.7\n"), QStringLiteral("application/octet-stream")},
        {webp ? encodedImage("WEBP") : QByteArrayLiteral("RIFF\0\0\0\0WEBP"), QStringLiteral("image/webp")},
    };
    // The bytes are binary, so a failing case is identified by its first 12 bytes in hex.
    for (const Case& c : cases)
        EXPECT_EQ(StoredElementCodec::sniffMimeType(c.bytes), c.type) << c.bytes.left(12).toHex().toStdString();
}

TEST(CodecAssets, LinkRowsFaviconFirst)
{
    TempFolder folder;
    LinkCardData link = linkCard();
    // The two pictures use different formats so that the MIME types below reveal which row belongs
    // to which.
    link.imageData = encodedImage("JPEG", 6, 6);
    link.faviconData = encodedImage("PNG", 2, 2);
    const auto encoded = StoredElementCodec::encode(kindElement(CanvasElementKind::link(link)), folder.path());
    ASSERT_EQ(encoded.assets.size(), 2);
    EXPECT_EQ(encoded.assets[0].mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(encoded.assets[1].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(encoded.assets[0].role, QStringLiteral("derived"));
    // Link pictures are recorded without their dimensions: this JPEG is 6 by 6, yet its row says
    // 0.
    EXPECT_EQ(encoded.assets[1].pixelWidth, 0);
    const auto& stored = std::get<StoredElement::StoredKind::Link>(encoded.element.kind.payload);
    EXPECT_EQ(stored.faviconHash, encoded.assets[0].hash);
    EXPECT_EQ(stored.imageHash, encoded.assets[1].hash);
    // A card without pictures must refer to no assets at all, rather than to the hash of empty
    // data.
    EXPECT_TRUE(StoredElementCodec::encode(kindElement(CanvasElementKind::link(linkCard())), folder.path()).element.referencedAssets().isEmpty());
}

TEST(CodecAssets, VideoCopiedWithPoster)
{
    TempFolder folder;
    // A separate folder for the output keeps the source clips out of the file counts.
    const QString assets = folder.file("assets");
    // 3 MiB plus 17 bytes, 3145745 in all, so a copy made in large blocks ends on a partial one.
    // The comparison with the stored file would show a lost tail.
    const QByteArray movie = QByteArray(3 * 1048576 + 17, 'v');
    writeFileBytes(folder.file("clip.MOV"), movie);
    CanvasVideoAsset video = videoAsset(folder.file("clip.MOV"), QStringLiteral("clip.MOV"));
    video.posterData = encodedImage("JPEG", 4, 4);
    const auto encoded = StoredElementCodec::encode(kindElement(CanvasElementKind::video(video)), assets);
    ASSERT_EQ(encoded.assets.size(), 2);
    EXPECT_EQ(encoded.assets[0], (PreparedAsset{sha256Hex(movie), QStringLiteral("video/quicktime"), 640, 360, movie.size(), QStringLiteral("original")}));
    EXPECT_EQ(encoded.assets[1].role, QStringLiteral("derived"));
    EXPECT_EQ(encoded.assets[1].mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(readFileBytes(StoredElementCodec::assetPath(assets, sha256Hex(movie))), movie);
    // The user's own file has to survive: the clip is copied into the store, not moved.
    EXPECT_TRUE(QFile::exists(folder.file("clip.MOV")));
    EXPECT_EQ(assetFiles(assets).size(), 2); // no staging file left behind

    // The same bytes under another extension. The MIME type follows the extension, but the file
    // follows the hash, so the count stays at 2: the movie and the earlier poster.
    writeFileBytes(folder.file("clip.m4v"), movie);
    const auto m4v = StoredElementCodec::encode(kindElement(CanvasElementKind::video(videoAsset(folder.file("clip.m4v"), "clip.m4v"))), assets);
    EXPECT_EQ(m4v.assets[0].mimeType, QStringLiteral("video/mp4"));
    EXPECT_EQ(assetFiles(assets).size(), 2);

    // Goes through the serialised form as well, so that the restored element depends on nothing
    // but the record and the asset folder.
    const StoredElement restoredRecord = StoredElement::decode(encoded.element.encoded());
    const auto restored = restoredRecord.canvasElement(StoredElementCodec::locator(assets));
    ASSERT_TRUE(restored);
    const CanvasVideoAsset* back = restored->kind.videoAsset();
    EXPECT_EQ(back->fileURL.toLocalFile(), StoredElementCodec::assetPath(assets, sha256Hex(movie)));
    // The poster comes back as a file address with no bytes in memory, although the original held
    // only bytes.
    ASSERT_TRUE(back->posterFileURL);
    EXPECT_FALSE(back->posterData);
}

TEST(CodecAssets, VideoFailures)
{
    TempFolder folder;
    EXPECT_EQ(encodeError(kindElement(CanvasElementKind::video(videoAsset(folder.file("none.mp4"), "none.mp4"))), folder.path()).which(),
              PersistenceError::Case::MissingAsset);
    // An empty video counts as missing, whereas an empty image is reported as an invalid package.
    writeFileBytes(folder.file("empty.mp4"), QByteArray());
    EXPECT_EQ(encodeError(kindElement(CanvasElementKind::video(videoAsset(folder.file("empty.mp4"), "empty.mp4"))), folder.path()).which(),
              PersistenceError::Case::MissingAsset);
    CanvasVideoAsset invalid = videoAsset(folder.file("empty.mp4"), "empty.mp4");
    // The file is the same empty one as before, yet the error is now InvalidElement: the element's
    // own values are checked before its file is looked at.
    invalid.duration = 0;
    EXPECT_EQ(encodeError(kindElement(CanvasElementKind::video(invalid)), folder.path()).which(), PersistenceError::Case::InvalidElement);

    // A sparse file one byte over the limit is refused while it is hashed.
    const QString large = folder.file("large.mp4");
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(StoredElementCodec::kMaxAssetBytes + 1));
    file.close();
    const PersistenceError tooLarge = encodeError(kindElement(CanvasElementKind::video(videoAsset(large, "large.mp4"))), folder.file("assets"));
    EXPECT_EQ(tooLarge.errorDescription(), QStringLiteral("The board file is invalid: Video exceeds size limit"));
    // The refusal comes before anything is written, so not even the destination folder has been
    // created.
    EXPECT_FALSE(QDir(folder.file("assets")).exists());
}

TEST(CodecAssets, FontFilesMustHashToTheirNames)
{
    TempFolder folder;
    // The size is taken from the literal, so the leading zero byte is kept; an ordinary C string
    // would end right there.
    const QByteArray fontBytes = QByteArrayLiteral("\0\1\0\0font-bytes");
    const QByteArray licence = QByteArrayLiteral("SIL Open Font License");
    FontFace face;
    face.hash = sha256Hex(fontBytes);
    face.family = QStringLiteral("Sample");
    face.mime = QStringLiteral("font/ttf");
    FontElementData font = FontElementData::make(QStringLiteral("Sample"), {face}, std::nullopt, QStringLiteral("fileMetadata"));
    // The settings must name a face that the font has. Clearing this id is what makes the last
    // case invalid.
    font.settings.faceID = face.id();
    font.licenseHash = sha256Hex(licence);
    // Keyed by hash: the font's bytes and the licence text sit side by side, and each must match
    // its key.
    font.files = {{face.hash, fontBytes}, {*font.licenseHash, licence}};

    const auto encoded = StoredElementCodec::encode(kindElement(CanvasElementKind::font(font)), folder.path());
    ASSERT_EQ(encoded.assets.size(), 2);
    // The rows are told apart by hash, so the order of font and licence is left open.
    for (const PreparedAsset& row : encoded.assets) {
        EXPECT_EQ(row.role, QStringLiteral("original"));
        EXPECT_EQ(row.mimeType, row.hash == face.hash ? QStringLiteral("font/ttf") : QStringLiteral("text/plain"));
    }
    const auto& storedFont = std::get<FontElementData>(encoded.element.kind.payload);
    // The bytes now live in the asset folder only; the stored record must not carry them as well.
    EXPECT_TRUE(storedFont.files.isEmpty());
    const auto restored = encoded.element.canvasElement(StoredElementCodec::locator(folder.path()));
    ASSERT_TRUE(restored);
    const FontElementData* back = restored->kind.fontData();
    EXPECT_EQ(back->assetDirectory, QDir::cleanPath(folder.path()));
    // The restored font held no bytes of its own after encoding, so these are found through its
    // asset directory.
    EXPECT_EQ(back->bytes(face.hash), fontBytes);

    FontElementData wrong = font;
    // The key stays and the bytes change, so the content no longer hashes to its name. That is
    // reported as a missing asset, not as an invalid element.
    wrong.files[face.hash] = QByteArrayLiteral("other bytes");
    EXPECT_EQ(encodeError(kindElement(CanvasElementKind::font(wrong)), folder.path()).which(), PersistenceError::Case::MissingAsset);
    FontElementData invalid = font;
    invalid.settings.faceID.clear();
    EXPECT_EQ(encodeError(kindElement(CanvasElementKind::font(invalid)), folder.path()).which(), PersistenceError::Case::InvalidElement);
}

TEST(CodecAssets, CropRule)
{
    TempFolder folder;
    const QByteArray png = encodedImage("PNG");
    // A crop is dropped when it covers the whole image, exactly or within 0.000001, and when it
    // leaves the image: 0.6 + 0.5 is 1.1, past the right edge. One that ends at 0.1 + 0.5 = 0.6 is
    // kept. A dropped crop does not fail the encoding; the image is stored without it.
    struct Case {
        ImageCrop crop;
        bool stored;
    } cases[] = {
        {{0, 0, 1, 1}, false},
        {{0.000001, 0, 0.999999, 1}, false},
        {{0.6, 0, 0.5, 1}, false},
        {{0.1, 0.1, 0.5, 0.5}, true},
    };
    for (const Case& c : cases) {
        CanvasImageAsset asset = imageAsset(png);
        asset.crop = c.crop;
        const auto encoded = StoredElementCodec::encode(imageElement(asset), folder.path());
        EXPECT_EQ(encoded.element.imageCrop.has_value(), c.stored);
    }
}
