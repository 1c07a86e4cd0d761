#pragma once

#include "store/board_manifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace quorvel {

class Database;

// The board package on disk: a folder "<name>.quorvel" holding only
// "manifest.json", "canvas.sqlite", "assets" and optionally "preview.png".
// Stateless operations on any package path; they open their own private
// database connections.
class BoardPackage {
public:
    static inline const QString manifestName = QStringLiteral("manifest.json");
    static inline const QString databaseName = QStringLiteral("canvas.sqlite");
    static inline const QString assetsName = QStringLiteral("assets");
    static inline const QString previewName = QStringLiteral("preview.png");

    static constexpr qint64 kMaxManifestBytes = 1000000;
    static constexpr qint64 kMaxDatabaseBytes = 2000000000;
    static constexpr qint64 kMaxAssetBytes = 250000000;
    static constexpr qint64 kMaxAnnotationJsonBytes = 33554432;
    // The rendered preview is 640 x 400 (about 1 MB as uncompressed RGBA):
    // far more than any preview this application writes.
    static constexpr qint64 kMaxPreviewBytes = 8 * 1024 * 1024;

    // Reads and checks "manifest.json". Throws PersistenceError, a
    // FileOperationError or the JSON decoding error.
    static BoardManifest manifest(const QString& packagePath);

    // Throws the first failure found; `deep` also re-hashes every asset.
    static void validatePackage(const QString& packagePath, bool deep);
    // The shallow checks of a database file that is to replace the one of a
    // package whose elements and asset list stay as they are: integrity
    // (quick check), size, format, schema, identity and revision against the
    // manifest, and every asset its metadata and transfers need listed
    // (`assetDirectory`: the package's assets).
    static void validateDatabase(const QString& databasePath, const BoardManifest& manifest, const QString& assetDirectory);

    // Rebuilds the key indexes of a package's database that disagree with
    // their tables, as opening does in a working copy: for a private copy
    // of a foreign package (an import), before its deep validation. Code in
    // the schema is refused before anything is written. Returns the tables
    // whose indexes were rebuilt; throws what the repair cannot mend.
    static QStringList repairKeyIndexes(const QString& packagePath);

    // Copies a package's database through SQLite into a new file, so that
    // only what its pages hold arrives, without a journal mode of its own.
    static void copyDatabase(const QString& from, const QString& to);
    // The compacted copy itself, read through a connection of its own (with
    // SQLite's default page cache, which the copy's pages also pass through):
    // a live connection's cache keeps its pages, and a large database does
    // not pass through a large cache. `to` must not exist; it is left in the
    // journal mode `from` has, and unflushed.
    static void vacuumInto(const QString& from, const QString& to);

    // Creates a complete empty package at a location that must not exist;
    // leaves nothing behind when it fails.
    static void createEmpty(const QString& packagePath, const QUuid& id, const QString& title);

    // The 1 x 1 opaque white PNG of packages without a rendered preview.
    static const QByteArray& previewPlaceholder();

    // "assets/ab/abcdef..." inside an asset folder.
    static QString assetPath(const QString& assetDirectory, const QString& hash);
    // 64 hexadecimal digits of either case.
    static bool isHexHash(const QString& text);

private:
    static void validate(const QString& packagePath, bool deep);
    // What the database file of a package must satisfy before any row is read.
    static void checkDatabaseFile(Database& db, const BoardManifest& manifest, qint64 fileSize, bool deep);
};

} // namespace quorvel
