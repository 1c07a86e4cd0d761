/*
 * Turns a live canvas element into its stored record and puts the media it uses into the asset
 * folder. encode first checks what all kinds share, then lets the branch for the kind prepare its
 * files, and finally copies the common fields. Each prepared file yields a row with its hash,
 * type, size and role, and the record refers to the file by that hash alone. Files are named after
 * the SHA-256 of their content, so bytes that are already there are not written again. Files are
 * in place before encode returns, and those written before a later step throws stay in the folder.
 */
#include "document/stored_element_codec.h"
#include "document/stored_bounds.h"

#include "values/canonical_text.h"
#include "values/canvas_element.h"
#include "document/persistence_error.h"
#include "platform/atomic_file.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quorvel {

namespace {

const QString kImageTooLarge = QStringLiteral("Image exceeds size limit");
const QString kVideoTooLarge = QStringLiteral("Video exceeds size limit");

// The reading side applies the same limits, so geometry accepted here is not refused when the
// record is opened again.
bool elementGeometryWithinBounds(const CanvasElement& element)
{
    return StoredBounds::geometryWithin(element.position.x(), element.position.y(), element.size.width(),
                                        element.size.height(), element.rotation);
}

// toStdString yields UTF-8, which the path takes as a native narrow file name.
std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdString());
}

// Creates the folder with any missing parents; failures carry the system's error.
// Creates an asset sub-folder; a new one is flushed into the asset folder's
// listing, else a power loss could drop the folder with the files in it.
void makeFolder(const QString& folder)
{
    std::error_code error;
    // create_directories returns false without an error when the folder already exists, so only a
    // new folder pays for the flush of its parent.
    const bool created = std::filesystem::create_directories(fsPath(folder), error);
    if (error)
        throw FileOperationError(error.value(), folder);
    if (created)
        syncPath(QFileInfo(folder).absolutePath());
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

// A source that is absent, not local, or cannot be opened or read gives nothing, which
// prepareAsset reports as a missing asset. Only an oversized file throws from here.
std::optional<QByteArray> readWholeFile(const std::optional<QUrl>& source)
{
    if (!source || !source->isLocalFile())
        return std::nullopt;
    QFile file(source->toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file over the limit is refused without reading it into memory.
    if (file.size() > StoredElementCodec::kMaxAssetBytes)
        throw PersistenceError::invalidPackage(kImageTooLarge);
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure. Without this test a truncated file would
    // be hashed and stored as if it were complete.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// A font's hash list can name files other than its faces. Those match no face and are recorded as
// plain text.
QString mediaTypeOfFace(const FontElementData& font, const QString& name)
{
    for (const FontFace& face : font.faces) {
        if (face.hash == name)
            return face.mime;
    }
    return QStringLiteral("text/plain");
}

} // namespace

// The first two characters of the name form the sub-folder, so ab12 lies at ab/ab12 under the
// asset folder. StoredElement finds a font's asset folder by going up exactly one level, so the
// depth must not change on its own.
QString StoredElementCodec::assetPath(const QString& assetDirectory, const QString& name)
{
    return assetDirectory + QLatin1Char('/') + name.left(2) + QLatin1Char('/') + name;
}

// The folder is captured by value, so the locator stays usable after the caller's string is gone.
StoredElement::AssetLocator StoredElementCodec::locator(const QString& assetDirectory)
{
    return [assetDirectory](const QString& name) { return QUrl::fromLocalFile(assetPath(assetDirectory, name)); };
}

// Judges by the leading bytes and ignores file names, since in-memory data has none. Unknown
// content gets the generic binary type.
QString StoredElementCodec::sniffMimeType(const QByteArray& bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\x89\x50\x4E\x47")))
        return QStringLiteral("image/png");
    if (bytes.startsWith(QByteArrayLiteral("\xFF\xD8")))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith(QByteArrayLiteral("GIF")))
        return QStringLiteral("image/gif");
    // RIFF is a container shared with other formats, so the form name at bytes 8 to 11 decides.
    // The size test of 12 covers those 8 + 4 bytes.
    if (bytes.size() >= 12 && bytes.startsWith(QByteArrayLiteral("RIFF")) && bytes.mid(8, 4) == QByteArrayLiteral("WEBP"))
        return QStringLiteral("image/webp");
    return QStringLiteral("application/octet-stream");
}

PreparedAsset StoredElementCodec::prepareAsset(const std::optional<QByteArray>& data, const std::optional<QUrl>& source,
                                               const QSizeF& pixelSize, const QString& role, const QString& assetDirectory)
{
    // In-memory data wins over the file, which is read only when there is no data. Data that is
    // present but empty does not fall back to the file.
    std::optional<QByteArray> bytes = data;
    if (!bytes)
        bytes = readWholeFile(source);
    if (!bytes)
        throw PersistenceError::missingAsset();
    // Repeated for both sources, because in-memory data has not passed the size check in
    // readWholeFile.
    if (bytes->isEmpty() || bytes->size() > kMaxAssetBytes)
        throw PersistenceError::invalidPackage(kImageTooLarge);

    const QString name = sha256Hex(*bytes);
    const QString target = assetPath(assetDirectory, name);
    // The name is the hash of the content, so an existing target already stands for these bytes
    // and only the row is needed.
    if (!exists(target)) {
        makeFolder(assetDirectory + QLatin1Char('/') + name.left(2));
        writeFileAtomically(target, *bytes);
    }
    return PreparedAsset{name, sniffMimeType(*bytes), unsignedZero(pixelSize.width()), unsignedZero(pixelSize.height()),
                         bytes->size(), role};
}

// Hashes the source in one pass to learn its name, then copies it under that name unless it is
// already there. The result describes the bytes counted during hashing.
PreparedAsset StoredElementCodec::prepareVideo(const CanvasVideoAsset& video, const QString& assetDirectory)
{
    if (!video.fileURL.isLocalFile())
        throw PersistenceError::missingAsset();
    const QString sourcePath = video.fileURL.toLocalFile();
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw PersistenceError::missingAsset();
    // A file already over the limit is refused without reading it; the read
    // below still counts, in case the file grows meanwhile.
    if (file.size() > kMaxAssetBytes)
        throw PersistenceError::invalidPackage(kVideoTooLarge);

    // Hashed in pieces: a video is never held in memory whole.
    Sha256 hash;
    // The buffer is left uninitialised because each read overwrites it, and only the first read
    // bytes of it are passed on to the hash.
    QByteArray chunk(static_cast<qsizetype>(kVideoReadChunk), Qt::Uninitialized);
    qint64 total = 0;
    while (true) {
        // Cleared before each read so that a value left by an earlier call is not blamed on this
        // one. If the read fails without setting it, EIO is reported.
        errno = 0;
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            throw FileOperationError(errno != 0 ? errno : EIO, sourcePath);
        if (read == 0)
            break;
        total += read;
        if (total > kMaxAssetBytes)
            throw PersistenceError::invalidPackage(kVideoTooLarge);
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    file.close();
    if (total == 0)
        throw PersistenceError::missingAsset();

    const QString name = hash.hexResult();
    const QString target = assetPath(assetDirectory, name);
    if (!exists(target)) {
        const QString folder = assetDirectory + QLatin1Char('/') + name.left(2);
        makeFolder(folder);
        // The copy is staged in the target's own folder, so the rename stays within one file
        // system and the final name appears in a single step. The fresh UUID keeps two saves of
        // the same video from sharing a staging file.
        const QString staging = folder + QStringLiteral("/.video-") + uuidText(makeUuid());
        // Removes the staging file on every way out, including the throws below. After a
        // successful rename the path no longer exists and the removal does nothing. The error_code
        // form keeps the destructor from throwing.
        struct StagingRemoval {
            QString path;
            ~StagingRemoval()
            {
                std::error_code ignored;
                std::filesystem::remove(fsPath(path), ignored);
            }
        } removal{staging};
        std::error_code error;
        std::filesystem::copy_file(fsPath(sourcePath), fsPath(staging), error);
        if (error)
            throw FileOperationError(error.value(), staging);
        // The order matters: contents are flushed before the rename, and the folder listing after
        // it. Otherwise a power loss could leave the final name pointing at incomplete data, or
        // lose the name.
        syncPath(staging);
        std::filesystem::rename(fsPath(staging), fsPath(target), error);
        if (error)
            throw FileOperationError(error.value(), target);
        syncPath(folder);
    }
    // The type follows the element's file name, not the content: "Clip.MOV" gives QuickTime, and
    // any other ending gives MP4.
    const QString mimeType = video.filename.toLower().endsWith(QStringLiteral(".mov")) ? QStringLiteral("video/quicktime")
                                                                                        : QStringLiteral("video/mp4");
    return PreparedAsset{name, mimeType, unsignedZero(video.pixelSize.width()), unsignedZero(video.pixelSize.height()),
                         total, kOriginalRole};
}

StoredElementCodec::Encoded StoredElementCodec::encode(const CanvasElement& element, const QString& assetDirectory)
{
    // The shared checks come before any file is written, so an element that fails them leaves
    // nothing in the asset folder.
    if (!elementGeometryWithinBounds(element))
        throw PersistenceError::invalidElement();
    if (element.capture
        && (!element.capture->capturedAt.isValid() || element.capture->ordinal < 0 || element.capture->ordinal > StoredBounds::kMaxCaptureOrdinal))
        throw PersistenceError::invalidElement();
    if (!element.noteStyle.isValid() || !ElementAnnotation::valid(element.annotations))
        throw PersistenceError::invalidElement();

    using StoredKind = StoredElement::StoredKind;
    Encoded result;
    // Both names refer into result, so filling them below fills the value that is returned.
    StoredElement& record = result.element;
    QList<PreparedAsset>& rows = result.assets;

    if (const QString* text = element.kind.noteText()) {
        record.kind.payload = StoredKind::Note{nfcText(*text)};
    } else if (const PaletteData* palette = element.kind.paletteData()) {
        StoredKind::Palette stored;
        stored.name = nfcText(palette->name);
        for (const PaletteSwatch& swatch : palette->swatches) {
            // A stored swatch has no room for alpha, so the colour is made opaque first and its
            // three components are taken from that.
            const Color color = swatch.color.opaqueSRGB();
            stored.swatches.append(StoredElement::StoredSwatch{swatch.id, unsignedZero(color.red), unsignedZero(color.green),
                                                               unsignedZero(color.blue)});
        }
        record.kind.payload = stored;
    } else if (const FontElementData* font = element.kind.fontData()) {
        if (!font->valid())
            throw PersistenceError::invalidElement();
        // Every file the font names must be available and must hash to its own name. Bytes that do
        // not match are treated as missing, which keeps a changed file from being stored under the
        // old hash.
        for (const QString& name : font->hashes()) {
            const std::optional<QByteArray> bytes = font->bytes(name);
            // A freshly imported file was hashed when it was parsed.
            if (!bytes || sha256HexOfShared(*bytes) != name)
                throw PersistenceError::missingAsset();
            const QString target = assetPath(assetDirectory, name);
            if (!exists(target)) {
                makeFolder(assetDirectory + QLatin1Char('/') + name.left(2));
                writeFileAtomically(target, *bytes);
            }
            rows.append(PreparedAsset{name, mediaTypeOfFace(*font, name), 0, 0, bytes->size(), kOriginalRole});
        }
        // The record gets a stripped copy, without the file bytes and the local folder. The live
        // element keeps its own.
        FontElementData storedFont = *font;
        storedFont.files.clear();
        storedFont.assetDirectory.reset();
        record.kind.payload = storedFont;
    } else if (const CanvasImageAsset* image = element.kind.imageAsset()) {
        const PreparedAsset row = prepareAsset(image->data, image->fileURL, image->pixelSize, kOriginalRole, assetDirectory);
        rows.append(row);
        // Hash and pixel size come from the row and not from the image, so record and row agree
        // and carry the same normalised zeros.
        record.kind.payload = StoredKind::Image{image->id, row.hash, row.pixelWidth, row.pixelHeight};
        record.imageCrop = ImageCrop::effective(image->crop);
    } else if (const CanvasVideoAsset* video = element.kind.videoAsset()) {
        if (!video->isValid())
            throw PersistenceError::invalidElement();
        const PreparedAsset row = prepareVideo(*video, assetDirectory);
        rows.append(row);
        StoredKind::Video stored{video->id, row.hash, row.pixelWidth, row.pixelHeight, unsignedZero(video->duration),
                                 nfcText(video->filename), std::nullopt};
        // A video with neither poster data nor a poster URL is stored without a poster. If one is
        // given but cannot be read, the whole encode fails. The size 0 by 0 is passed because the
        // poster's own dimensions are not known here.
        if (video->posterData || video->posterFileURL) {
            const PreparedAsset poster = prepareAsset(video->posterData, video->posterFileURL, QSizeF(0, 0), kDerivedRole, assetDirectory);
            rows.append(poster);
            stored.posterHash = poster.hash;
        }
        record.kind.payload = stored;
    } else if (const LinkCardData* link = element.kind.linkData()) {
        StoredKind::Link stored;
        // This has to be the form that restoredKind compares against, the fully encoded one, or
        // the link would be refused when it is read back.
        stored.url = link->url.toString(QUrl::FullyEncoded);
        stored.title = nfcText(link->title);
        stored.subtitle = nfcText(link->subtitle);
        stored.siteName = nfcText(link->siteName);
        // Favicon and preview follow the rule of the video poster: absent is fine, present but
        // unreadable throws.
        if (link->faviconData || link->faviconFileURL) {
            const PreparedAsset favicon = prepareAsset(link->faviconData, link->faviconFileURL, QSizeF(0, 0), kDerivedRole, assetDirectory);
            rows.append(favicon);
            stored.faviconHash = favicon.hash;
        }
        if (link->imageData || link->imageFileURL) {
            const PreparedAsset preview = prepareAsset(link->imageData, link->imageFileURL, QSizeF(0, 0), kDerivedRole, assetDirectory);
            rows.append(preview);
            stored.imageHash = preview.hash;
        }
        stored.imageAlt = nfcText(link->imageAlt);
        record.kind.payload = stored;
    }

    record.id = element.id;
    // Normalising the zeros here matches what fromJson does, so a freshly encoded record equals,
    // byte for byte too, the one decoded from it.
    record.x = unsignedZero(element.position.x());
    record.y = unsignedZero(element.position.y());
    record.width = unsignedZero(element.size.width());
    record.height = unsignedZero(element.size.height());
    record.rotation = unsignedZero(element.rotation);
    record.zIndex = element.zIndex;
    record.noteStyle = element.noteStyle;
    record.originalFilename = nfcText(element.originalFilename);
    record.pasteOrigin = element.pasteOrigin;
    record.capture = element.capture;
    record.provenance = element.provenance;
    // Empty annotations and labels are left unset instead of stored as empty lists. canvasElement
    // turns an unset list back into an empty one, so the element is the same after a round trip.
    if (!element.annotations.isEmpty())
        record.annotations = element.annotations;
    if (!element.labels.isEmpty())
        record.labels = nfcTexts(element.labels);
    return result;
}

} // namespace quorvel
