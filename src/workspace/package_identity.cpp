/*
 * Rewrites the identity or title that a package holds twice, in its database and in its manifest.
 * Both operations check and read the manifest first, commit the database change, then run the
 * optional hook and replace the manifest file. The manifest comes last, so rekey has one late step
 * to undo if it fails.
 */
#include "workspace/package_identity.h"

#include "platform/atomic_file.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_manifest.h"
#include "store/board_package.h"
#include "workspace/board_package_access.h"
#include "workspace/metadata_file.h"

#include <QDateTime>

namespace quorvel {

namespace {

QString manifestPath(const QString& packagePath)
{
    return packagePath + u'/' + BoardPackage::manifestName;
}

// The manifest record whole, after the store's checks (current format, size,
// no link) have passed.
BoardManifest readManifest(const QString& packagePath, BoardPackageAccess& packages)
{
    // Called for the errors it throws; the returned id is dropped, and the file is read again
    // below for the full record.
    packages.manifestBoardID(packagePath);
    return BoardManifest::decode(readMetadataFile(manifestPath(packagePath)));
}

// The package's existing database; a missing one is an error, not a new file.
DatabaseOptions existingDatabase()
{
    // With creation off, a package without its database fails to open here and does not gain a new
    // file.
    DatabaseOptions options = BoardDatabase::defaultOptions();
    options.create = false;
    return options;
}

void setIdentity(Database& database, const QString& id)
{
    // Neither statement has a WHERE clause, so every row is changed. The transaction keeps the
    // board row and its change rows on the same id if one update fails.
    database.transaction([&](Database& db) {
        db.execute(QStringLiteral("UPDATE board SET id=?"), {id});
        db.execute(QStringLiteral("UPDATE changes SET board_id=?"), {id});
    });
}

} // namespace

QUuid PackageIdentity::rekey(const QString& packagePath, BoardPackageAccess& packages, const Hook& beforeManifestWrite)
{
    // A package that is not a current board fails here, before anything of
    // it has been changed.
    readManifest(packagePath, packages);
    packages.stripTransferHistory(packagePath);
    // Read again after the strip, so that anything that step wrote to the manifest is kept when
    // the record is written back below.
    BoardManifest manifest = readManifest(packagePath, packages);
    const QUuid previous = manifest.boardID;
    const QUuid id = makeUuid();

    Database database(packagePath + u'/' + BoardPackage::databaseName, existingDatabase());
    setIdentity(database, uuidText(id));
    try {
        if (beforeManifestWrite)
            beforeManifestWrite();
        manifest.boardID = id;
        writeFileAtomically(manifestPath(packagePath), manifest.encode());
    } catch (...) {
        // A throwing hook lands here as well as a failed write. The old id goes back to match the
        // manifest, and the first error is then passed on; the stripped transfer history stays
        // stripped.
        setIdentity(database, uuidText(previous));
        throw;
    }
    return id;
}

void PackageIdentity::setTitle(const QString& title, const QString& packagePath, BoardPackageAccess& packages,
    const Hook& beforeManifestWrite)
{
    BoardManifest manifest = readManifest(packagePath, packages);
    Database database(packagePath + u'/' + BoardPackage::databaseName, existingDatabase());
    database.transaction([&](Database& db) {
        db.execute(QStringLiteral("UPDATE board SET title=?, revision=revision+1, updated_at=?"),
            {title, unixSeconds(QDateTime::currentDateTimeUtc())});
    });
    if (beforeManifestWrite)
        beforeManifestWrite();
    // Mirrors the revision+1 in the database: if both stood at 7, both now stand at 8.
    manifest.lastSavedRevision += 1;
    writeFileAtomically(manifestPath(packagePath), manifest.encode());
}

} // namespace quorvel
