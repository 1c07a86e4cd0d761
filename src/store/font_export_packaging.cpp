// The package half of the font export policy: it edits a copied board
// package, so it lives with the other package operations (the sharing rule
// itself stays with the font record).
#include "elements/font_export_policy.h"

#include "document/stored_element.h"
#include "metadata/metadata_repository.h"
#include "platform/atomic_file.h"
#include "platform/database.h"
#include "store/board_database.h"
#include "store/board_package.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace quorvel {

// Edits the package in place: flags the fonts first, then works out which assets are still needed,
// deletes the others and rewrites the manifest. A throw midway leaves the package partly edited,
// so it must be a disposable copy.
void FontExportPolicy::preparePackage(const QString& packagePath)
{
    const QString assets = packagePath + u'/' + BoardPackage::assetsName;
    QStringList omitted;
    QSet<QString> kept;
    {
        const std::shared_ptr<DatabaseQueue> queue =
            DatabaseQueue::open(packagePath + u'/' + BoardPackage::databaseName, BoardDatabase::defaultOptions(false));
        queue->write([&](Database& db) {
            const auto rows = db.query(QStringLiteral("SELECT id,payload FROM elements"));
            for (const SqlRow& row : rows) {
                StoredElement record = StoredElement::decode(row.blob(QStringLiteral("payload")));
                auto* font = std::get_if<FontElementData>(&record.kind.payload);
                // Skips other kinds of element, fonts already flagged and fonts without faces.
                if (!font || font->assetsOmitted.value_or(false) || font->faces.isEmpty())
                    continue;
                // The directory is lent to the record only for the sharing check and reset before
                // encoding, so this local path does not reach the stored payload.
                font->assetDirectory = assets;
                const bool shareable = canShareFiles(*font);
                font->assetDirectory.reset();
                if (shareable)
                    continue;
                font->assetsOmitted = true;
                omitted.append(font->family);
                db.execute(QStringLiteral("UPDATE elements SET payload=? WHERE id=?"), {record.encoded(), row.text(QStringLiteral("id"))});
            }
        });
        if (omitted.isEmpty()) {
            queue->close();
            return;
        }
        queue->read([&](Database& db) {
            // Read again after the update so that referencedAssets() sees the new flags. Deleted
            // elements do not keep a file here, though the loop above flags their fonts too.
            const auto rows = db.query(QStringLiteral("SELECT payload FROM elements WHERE deleted_at IS NULL"));
            for (const SqlRow& row : rows)
                kept.unite(StoredElement::decode(row.blob(QStringLiteral("payload"))).referencedAssets());
            kept.unite(MetadataRepository::artifactHashes(db));
        });
        queue->close();
    }

    BoardManifest manifest = BoardPackage::manifest(packagePath);
    for (const QString& hash : manifest.assetHashes) {
        // With a, b and c in the manifest and a and c kept, only b is unlinked. A file that
        // another live element or an artifact uses stays.
        if (kept.contains(hash))
            continue;
        if (!BoardPackage::isHexHash(hash))
            throw FileOperationError(EINVAL, hash);
        const QString file = BoardPackage::assetPath(assets, hash);
        if (::unlink(QFile::encodeName(file).constData()) != 0)
            throw FileOperationError(errno, file);
    }
    manifest.assetHashes = QStringList(kept.cbegin(), kept.cend());
    // A set has no fixed order; sorting makes equal content give an equal list.
    std::sort(manifest.assetHashes.begin(), manifest.assetHashes.end());
    // Two elements of one family give a single entry.
    QStringList families = QSet<QString>(omitted.cbegin(), omitted.cend()).values();
    std::sort(families.begin(), families.end());
    manifest.fontExportOmissions = families;
    writeFileAtomically(packagePath + u'/' + BoardPackage::manifestName, manifest.encode());
    // Runs last, once the files, the records and the manifest on disk should agree.
    BoardPackage::validatePackage(packagePath, false);
}

} // namespace quorvel
