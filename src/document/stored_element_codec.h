#pragma once

#include "document/stored_element.h"
#include "values/canvas_video_asset.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QUrl>

namespace quorvel {

struct CanvasElement;

// One row of a board database's assets table.
struct PreparedAsset {
    QString hash;      // 64 lower-case hex digits; also the file name
    QString mimeType;
    double pixelWidth = 0;
    double pixelHeight = 0;
    qint64 byteCount = 0;
    QString role;      // "original" or "derived"

    friend bool operator==(const PreparedAsset& a, const PreparedAsset& b) = default;
};

// Converts elements to stored records, writing their media into an asset
// folder: each file under its SHA-256 name inside the sub-folder of the
// name's first two characters, written once and never rewritten.
class StoredElementCodec {
public:
    struct Encoded {
        StoredElement element;
        QList<PreparedAsset> assets; // in the order the media were prepared
    };

    static constexpr qint64 kMaxAssetBytes = 250000000;
    static constexpr qint64 kVideoReadChunk = 1048576;
    static inline const QString kOriginalRole = QStringLiteral("original");
    static inline const QString kDerivedRole = QStringLiteral("derived");

    // Throws PersistenceError, or FileOperationError for file-system failures.
    static Encoded encode(const CanvasElement& element, const QString& assetDirectory);

    // The file of an asset name inside an asset folder.
    static QString assetPath(const QString& assetDirectory, const QString& name);
    // The locator that StoredElement::canvasElement takes, for one folder.
    static StoredElement::AssetLocator locator(const QString& assetDirectory);

    // Media type from the first bytes (PNG, JPEG, GIF, WebP, else
    // "application/octet-stream").
    static QString sniffMimeType(const QByteArray& bytes);

private:
    static PreparedAsset prepareAsset(const std::optional<QByteArray>& data, const std::optional<QUrl>& source,
                                      const QSizeF& pixelSize, const QString& role, const QString& assetDirectory);
    static PreparedAsset prepareVideo(const CanvasVideoAsset& video, const QString& assetDirectory);
};

} // namespace quorvel
