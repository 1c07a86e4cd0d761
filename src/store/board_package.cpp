/*
 * Checks, copies, repairs and creates board packages on disk. Validation runs from the outside in:
 * the manifest first, since the later checks compare against it, then the folder's entries, the
 * database file, its rows, and last the asset files. The rows yield the set of needed assets,
 * which ties the database, the manifest's list and the asset folders together. The first failure
 * ends the work with an exception, and database errors are rephrased for the user in the
 * operations that catch them. Nothing about a package is remembered between calls.
 */
#include "store/board_package.h"

#include "values/element_annotation.h"
#include "values/canvas_element.h"
#include "document/persistence_error.h"
#include "document/stored_element.h"
#include "document/stored_element_codec.h"
#include "store/transfer_journal.h"
#include "metadata/metadata_repository.h"
#include "platform/atomic_file.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/package_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace quorvel {

namespace {

PersistenceError invalid(const char* reason)
{
    return PersistenceError::invalidPackage(QString::fromLatin1(reason));
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

QString streamHash(const QString& path)
{
    return PackageFiles::streamHash(path);
}

} // namespace

const QByteArray& BoardPackage::previewPlaceholder()
{
    // One grey-and-alpha pixel, opaque white. The image data chunk carries
    // its correct checksum, so every PNG decoder accepts the file.
    static const QByteArray bytes = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII=");
    return bytes;
}

QString BoardPackage::assetPath(const QString& assetDirectory, const QString& hash)
{
    return assetDirectory + u'/' + hash.left(2) + u'/' + hash;
}

bool BoardPackage::isHexHash(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

BoardManifest BoardPackage::manifest(const QString& packagePath)
{
    const QString path = packagePath + u'/' + manifestName;
    const PackageFiles::Entry entry = PackageFiles::inspect(path); // throws the system's error
    if (entry.isLink)
        throw invalid("Manifest must be a regular file");
    // A pipe or a device reports no size worth reading, and reading it
    // could wait for ever.
    if (!entry.isRegular)
        throw invalid("Manifest is not a regular file");
    // The size is checked before the file is read, so one reported larger than 1,000,000 bytes is
    // never loaded. An empty file stops here and does not reach the decoder.
    if (entry.size < 1 || entry.size > kMaxManifestBytes)
        throw invalid("Manifest is too large or empty");
    const BoardManifest manifest = BoardManifest::decode(PackageFiles::readAll(path));
    // A newer version gets an error of its own that carries its number: with current version 7, a
    // manifest of version 8 throws unsupportedVersion, while version 6 falls through to the
    // general refusal below.
    if (manifest.formatVersion > BoardManifest::currentFormatVersion)
        throw PersistenceError::unsupportedVersion(manifest.formatVersion);
    if (manifest.format != QLatin1String(BoardManifest::currentFormat) || manifest.formatVersion != BoardManifest::currentFormatVersion)
        throw invalid("This is not a current quorvel board");
    return manifest;
}

void BoardPackage::validatePackage(const QString& packagePath, bool deep)
{
    try {
        validate(packagePath, deep);
    } catch (const DatabaseError& error) {
        // SQLite's own text means nothing to the user.
        std::rethrow_exception(BoardDatabase::describedFailure(error, packagePath));
    }
}

void BoardPackage::checkDatabaseFile(Database& db, const BoardManifest& manifest, qint64 fileSize, bool deep)
{
    // The quick check does not compare indexes with their tables; a
    // foreign package (deep) gets the full check, so that a package
    // that validates can also be opened, committed to and saved.
    const auto check = db.query(deep ? QStringLiteral("PRAGMA integrity_check") : QStringLiteral("PRAGMA quick_check"));
    // A sound database answers with the single row "ok"; problems come as rows of other text
    // instead, so both the count and the text are tested.
    if (check.size() != 1 || check.front().values().value(0).toString() != QLatin1String("ok"))
        throw invalid("Database integrity check failed");
    // Bytes past the last page belong to no page: nothing reads them,
    // yet every copy of the package would carry them.
    const qint64 pages = db.scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
    const qint64 pageSize = db.scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
    // With 10 pages of 4,096 bytes the pages cover 40,960 bytes, so a file of 40,961 is refused.
    if (fileSize > pages * pageSize)
        throw invalid("Database file is longer than its pages");
    const QVariant applicationID = db.scalar(QStringLiteral("PRAGMA application_id"));
    if (!applicationID.isValid() || applicationID.toLongLong() != BoardDatabase::applicationID)
        throw invalid("Invalid quorvel database format");
    // A foreign file must not bring code of its own (triggers, views).
    if (!BoardDatabase::schemaHoldsOnlyKnownCode(db))
        throw invalid("Unexpected database schema");
    const QVariant boardID = db.scalar(QStringLiteral("SELECT id FROM board LIMIT 1"));
    // The stored id must be text and equal the manifest's id in exactly the spelling uuidText
    // gives, the same that createEmpty writes. The type test comes before toString, which would
    // also turn other types into text.
    if (!boardID.isValid() || boardID.typeId() != QMetaType::QString || boardID.toString() != uuidText(manifest.boardID))
        throw invalid("Board identity mismatch");
    // A manifest that claims a revision its database never reached
    // would make every later save look unnecessary: the edits made
    // after opening would never reach the package.
    if (manifest.lastSavedRevision > BoardDatabase::revision(db))
        throw invalid("Manifest revision is ahead of its database");
}

void BoardPackage::validateDatabase(const QString& databasePath, const BoardManifest& manifest, const QString& assetDirectory)
{
    try {
        const PackageFiles::Entry entry = PackageFiles::inspect(databasePath);
        if (entry.isLink || !entry.isRegular)
            throw invalid("Database is not a regular file");
        if (entry.size < 1)
            throw invalid("Database is empty");
        if (entry.size > kMaxDatabaseBytes)
            throw invalid("Database exceeds size limit");
        // Elements are not read here, so the list may name more than this database's metadata and
        // transfers need; only a needed hash missing from the list is an error. validate compares
        // the other way round, because there the elements are known too.
        const QSet<QString> listed(manifest.assetHashes.cbegin(), manifest.assetHashes.cend());
        const std::shared_ptr<DatabaseQueue> queue = DatabaseQueue::open(databasePath, BoardDatabase::defaultOptions(true));
        queue->read([&](Database& db) {
            checkDatabaseFile(db, manifest, entry.size, false);
            QSet<QString> needed = MetadataRepository::artifactHashes(db);
            needed.unite(TransferJournal::retainedTransferHashes(db, assetDirectory));
            if (!listed.contains(needed))
                throw invalid("Asset index mismatch");
        });
    } catch (const DatabaseError& error) {
        std::rethrow_exception(BoardDatabase::describedFailure(error, databasePath));
    }
}

void BoardPackage::validate(const QString& packagePath, bool deep)
{
    const BoardManifest manifest = BoardPackage::manifest(packagePath);

    if (QFileInfo(packagePath).suffix().toLower() != QLatin1String("quorvel"))
        throw invalid("Expected an .quorvel package");

    static const QSet<QString> allowed = {manifestName, databaseName, assetsName, previewName};
    // Names must match exactly, so a leftover such as "canvas.sqlite-wal" also makes the package
    // invalid.
    for (const QString& name : PackageFiles::list(packagePath)) {
        // A flag that cannot be read is refused like a link: nothing proves
        // the entry is safe to follow.
        if (!allowed.contains(name) || PackageFiles::linkState(packagePath + u'/' + name) != LinkCheck::NotLink)
            throw invalid("Unexpected file or symbolic link");
    }
    // The preview's content is never examined, so nothing else would notice
    // a named pipe there, which would stall any copy of the package.
    const std::optional<PackageFiles::Entry> previewEntry = PackageFiles::inspectIfPresent(packagePath + u'/' + previewName);
    if (previewEntry && !previewEntry->isRegular)
        throw invalid("Preview is not a regular file");
    // Nor its size: a preview of any size would be copied by every import,
    // duplicate and share.
    if (previewEntry && previewEntry->size > kMaxPreviewBytes)
        throw invalid("Preview exceeds size limit");

    const QString assets = packagePath + u'/' + assetsName;
    const std::optional<PackageFiles::Entry> assetsEntry = PackageFiles::inspectIfPresent(assets);
    if (!assetsEntry || !assetsEntry->isDirectory)
        throw invalid("Missing assets directory");

    const QString databasePath = packagePath + u'/' + databaseName;
    const std::optional<PackageFiles::Entry> databaseEntry = PackageFiles::inspectIfPresent(databasePath);
    if (!databaseEntry)
        throw invalid("Missing canvas.sqlite");
    if (!databaseEntry->isRegular)
        throw invalid("Database is not a regular file");
    if (databaseEntry->size < 1)
        throw invalid("Database is empty");
    if (databaseEntry->size > kMaxDatabaseBytes)
        throw invalid("Database exceeds size limit");

    QSet<QString> required;
    {
        const std::shared_ptr<DatabaseQueue> queue = DatabaseQueue::open(databasePath, BoardDatabase::defaultOptions(true));
        queue->read([&](Database& db) {
            // Runs before any row is decoded, so the queries below meet a database with a known
            // schema, intact pages and the manifest's identity.
            checkDatabaseFile(db, manifest, databaseEntry->size, deep);

            // Rows marked deleted are skipped, so they are not decoded and add nothing to the
            // needed assets. A hash that only such a row refers to must not be in the manifest's
            // list, unless metadata or a transfer needs it.
            const auto rows = db.query(QStringLiteral("SELECT id, payload FROM elements WHERE deleted_at IS NULL"));
            QList<StoredElement> records;
            records.reserve(static_cast<qsizetype>(rows.size()));
            QSet<QUuid> elementIDs;
            for (const SqlRow& row : rows) {
                records.append(StoredElement::decode(row.blob(QStringLiteral("payload"))));
                // The store keys elements by the row's id and writes them back
                // under the record's own: the two must agree, once per board.
                const std::optional<QUuid> rowID = parseUuid(row.optionalText(QStringLiteral("id")).value_or(QString()));
                if (!rowID || *rowID != records.back().id)
                    throw invalid("Invalid element values");
                // Ids are compared as parsed values, not as text, so two spellings that parse to
                // the same UUID count as one element.
                if (elementIDs.contains(*rowID))
                    throw PersistenceError::invalidPackage(QStringLiteral("Two rows carry the same element %1").arg(uuidText(*rowID)));
                elementIDs.insert(*rowID);
            }

            const StoredElement::AssetLocator locator = StoredElementCodec::locator(assets);
            // The converted element is thrown away; the conversion is made only to learn whether
            // the record's values give a usable element.
            for (const StoredElement& record : records) {
                if (!record.canvasElement(locator))
                    throw invalid("Invalid element values");
            }

            // Annotations are gathered across the whole board, since an annotation id may occur
            // once per board and not merely once per element, and the size limit applies to the
            // JSON of all of them together.
            QList<ElementAnnotation> annotations;
            QSet<QUuid> annotationIDs;
            bool duplicate = false;
            for (const StoredElement& record : records) {
                for (const ElementAnnotation& annotation : record.annotations.value_or(QList<ElementAnnotation>())) {
                    if (annotationIDs.contains(annotation.id))
                        duplicate = true;
                    annotationIDs.insert(annotation.id);
                    annotations.append(annotation);
                }
            }
            if (duplicate || encodeStoredJson(ElementAnnotation::toJson(annotations)).size() > kMaxAnnotationJsonBytes)
                throw invalid("Invalid annotation identities or size");

            // Three sources can need an asset: live elements, metadata artifacts and retained
            // transfers. Leaving one out would make its listed files look superfluous and refuse a
            // good package.
            for (const StoredElement& record : records)
                required.unite(record.referencedAssets());
            required.unite(MetadataRepository::artifactHashes(db));
            required.unite(TransferJournal::retainedTransferHashes(db, assets));
        });
    }

    // The list names exactly the files the package holds, each needed; a
    // needed file that is neither listed nor there is a picture the board
    // shows as missing, which costs that picture and not the board.
    const QSet<QString> listed(manifest.assetHashes.begin(), manifest.assetHashes.end());
    // The list must be a subset of what is needed: with A and B needed, a list of A alone passes,
    // while A and C is refused for C.
    if (!required.contains(listed))
        throw invalid("Asset index mismatch");

    // This walk goes from the disk to the list: every file found must be listed and lie in the
    // folder named by its hash's first two characters. The loop after it goes from the list to the
    // disk, so that together they prove the two equal.
    for (const QString& folder : PackageFiles::list(assets)) {
        const QString folderPath = assets + u'/' + folder;
        const PackageFiles::Entry entry = PackageFiles::inspect(folderPath);
        if (folder.size() != 2 || !isHexDigit(folder[0]) || !isHexDigit(folder[1]) || !entry.isDirectory || entry.isLink)
            throw invalid("Unexpected asset directory");
        for (const QString& name : PackageFiles::list(folderPath)) {
            const PackageFiles::Entry file = PackageFiles::inspect(folderPath + u'/' + name);
            if (!listed.contains(name) || !name.startsWith(folder) || file.isDirectory || file.isLink)
                throw invalid("Unexpected asset file");
        }
    }

    for (const QString& hash : manifest.assetHashes) {
        const QString file = assetPath(assets, hash);
        // The form of the hash is tested first, so a listed text that is no hash is never looked
        // up as a path.
        if (!isHexHash(hash) || !PackageFiles::inspectIfPresent(file))
            throw invalid("Missing or invalid asset");
        if (PackageFiles::linkState(file) != LinkCheck::NotLink)
            throw invalid("Missing or invalid asset");
        const PackageFiles::Entry entry = PackageFiles::inspect(file);
        if (!entry.isRegular)
            throw invalid("Asset is not a regular file");
        if (entry.size < 1)
            throw invalid("Asset is empty");
        if (entry.size > kMaxAssetBytes)
            throw invalid("Asset exceeds size limit");
        // Only the deep check reads the files' content. A shallow one accepts an asset whose bytes
        // changed as long as its kind and size still fit.
        if (deep && streamHash(file) != hash)
            throw invalid("Asset checksum mismatch");
    }
}

QStringList BoardPackage::repairKeyIndexes(const QString& packagePath)
{
    try {
        DatabaseOptions options = BoardDatabase::defaultOptions(false);
        // A package without a database must fail here, not gain a new empty one.
        options.create = false;
        const std::shared_ptr<DatabaseQueue> queue = DatabaseQueue::open(packagePath + u'/' + databaseName, options);
        const QStringList repaired = queue->write([](Database& db) {
            // The schema is tested in the same write access as the repair and ahead of it, because
            // writing is what would set off triggers the file brought along.
            if (!BoardDatabase::schemaHoldsOnlyKnownCode(db))
                throw invalid("Unexpected database schema");
            return BoardDatabase::repairKeyIndexes(db);
        });
        queue->close();
        return repaired;
    } catch (const DatabaseError& error) {
        std::rethrow_exception(BoardDatabase::describedFailure(error, packagePath));
    }
}

void BoardPackage::vacuumInto(const QString& from, const QString& to)
{
    const std::shared_ptr<DatabaseQueue> source = DatabaseQueue::open(from, BoardDatabase::defaultOptions(true));
    // VACUUM INTO writes a fresh file from the live content and leaves the source untouched, which
    // is why read access is enough. The target path is bound as a parameter, so quotes in it need
    // no escaping.
    source->read([&](Database& db) { db.execute(QStringLiteral("VACUUM INTO ?"), {to}); });
    source->close();
}

void BoardPackage::copyDatabase(const QString& from, const QString& to)
{
    // This test must stay outside the try block: the handlers below delete `to`, and must never do
    // so to a file that was there before the call.
    if (PackageFiles::inspectIfPresent(to))
        throw FileOperationError(EEXIST, to);
    try {
        vacuumInto(from, to);
        DatabaseOptions options = BoardDatabase::defaultOptions(false);
        options.create = false;
        // The copy must stand alone, whatever journal mode its source had.
        options.prepareStatements.prepend(QStringLiteral("PRAGMA journal_mode=DELETE"));
        const std::shared_ptr<DatabaseQueue> copy = DatabaseQueue::open(to, options);
        copy->close();
        // The flush comes last, after the connection has made its changes, so it covers the
        // finished file.
        syncPath(to);
    } catch (const DatabaseError& error) {
        PackageFiles::removeTree(to);
        std::rethrow_exception(BoardDatabase::describedFailure(error, from));
    } catch (...) {
        PackageFiles::removeTree(to);
        throw;
    }
}

void BoardPackage::createEmpty(const QString& packagePath, const QUuid& id, const QString& title)
{
    if (PackageFiles::inspectIfPresent(packagePath))
        throw FileOperationError(EEXIST, packagePath);
    // Created before the try block, so the cleanup below removes only a folder this call made.
    PackageFiles::makeDirectory(packagePath);
    try {
        PackageFiles::makeDirectory(packagePath + u'/' + assetsName);
        {
            const std::shared_ptr<DatabaseQueue> queue =
                DatabaseQueue::open(packagePath + u'/' + databaseName, BoardDatabase::defaultOptions(false));
            BoardDatabase::migrate(*queue);
            const double now = unixSeconds(QDateTime::currentDateTimeUtc());
            queue->write([&](Database& db) {
                // Revision 0 matches the manifest's default lastSavedRevision of 0, so the new
                // package passes the check that the manifest is not ahead of its database.
                db.execute(QStringLiteral("INSERT INTO board (id, title, created_at, revision) VALUES (?, ?, ?, 0)"),
                           {uuidText(id), title, now});
            });
            queue->close();
        }
        BoardManifest manifest;
        manifest.boardID = id;
        manifest.createdAt = currentDateWholeSeconds();
        writeFileAtomically(packagePath + u'/' + manifestName, manifest.encode());
        writeFileAtomically(packagePath + u'/' + previewName, previewPlaceholder());
    } catch (...) {
        PackageFiles::removeTree(packagePath);
        throw;
    }
}

} // namespace quorvel
