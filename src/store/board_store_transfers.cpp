// The board's side of reference transfers: the Waiting Room's journal, the
// receipts of destination boards, and the assets and metadata that travel
// with a filing.
#include "store/board_store.h"

#include "document/persistence_error.h"
#include "store/inbox_error.h"
#include "metadata/metadata_repository.h"
#include "platform/atomic_file.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_notifications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace quorvel {

namespace {

// Bounds the memory one read takes: a 10 MiB file passes through in about ten chunks, then an
// empty one ends the loop.
constexpr qint64 kHashChunkBytes = 1048576;

// The format check of an asset name: 64 hexadecimal digits of either case
// (an upper-case name then fails the digest comparison, which is lower case).
bool isAssetName(const QString& hash)
{
    // toLatin1() gives 0 for a character outside Latin-1, which isxdigit refuses; the test against
    // 128 refuses the upper half of Latin-1 whatever the locale says.
    return hash.size() == 64
        && std::all_of(hash.cbegin(), hash.cend(), [](QChar c) { return std::isxdigit(static_cast<unsigned char>(c.toLatin1())) && c.unicode() < 128; });
}

QString assetFile(const QString& assetDirectory, const QString& hash)
{
    // The first two digits name a subdirectory, so "ab12..." lies at ab/ab12... under the asset
    // directory. The name must have passed isAssetName first, because it goes into the path
    // unchecked.
    return assetDirectory + u'/' + hash.left(2) + u'/' + hash;
}

FileOperationError fileError(const QFileDevice& file, const QString& path)
{
    // errno can still be 0 when the failure did not come from a system call, so EIO fills in and
    // the error does not carry a code that means success.
    return FileOperationError(errno != 0 ? errno : EIO, path + QStringLiteral(": ") + file.errorString());
}

// Streams `from` into a temporary file beside `to`, hashing what it reads,
// and renames it into place only when the digest equals `hash` and the bytes
// are on disk. Returns false (and leaves `to` untouched) on a mismatch.
bool copyVerified(const QString& from, const QString& to, const QString& hash)
{
    QFile source(from);
    // A source that cannot be opened gives false, like a digest mismatch, while a read that fails
    // later throws.
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile target(to);
    // With the fallback on, Qt could write straight into `to` when it cannot create a temporary
    // file, and a mismatch would then be found only after the old content was gone.
    target.setDirectWriteFallback(false);
    if (!target.open(QIODevice::WriteOnly))
        throw fileError(target, to);
    Sha256 digest;
    QByteArray chunk;
    for (;;) {
        chunk = source.read(kHashChunkBytes);
        // read() returns an empty array both at the end of the file and on failure; only error()
        // tells them apart. Without that test a failed read would pass for a short file.
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError)
                throw fileError(source, from);
            break;
        }
        digest.addData(chunk);
        if (target.write(chunk) != chunk.size())
            throw fileError(target, to);
    }
    if (digest.hexResult() != hash) {
        target.cancelWriting();
        return false;
    }
    // QSaveFile flushes the data to disk before it renames.
    if (!target.commit())
        throw fileError(target, to);
    // The rename changes the parent directory, not the file's data, so the directory is synced as
    // well, and only after the commit.
    syncPath(QFileInfo(to).absolutePath());
    return true;
}

} // namespace

// Hashes a file of any size chunk by chunk and returns the digest as hexadecimal text. Unlike
// copyVerified it throws when the file cannot be opened, so callers test for the file first.
QString BoardStore::streamHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(file, path);
    Sha256 digest;
    for (;;) {
        const QByteArray chunk = file.read(kHashChunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw fileError(file, path);
            break;
        }
        digest.addData(chunk);
    }
    return digest.hexResult();
}

// The journal read yields readable and quarantined entries together; this returns one half and
// quarantinedTransfers() the other. Calling both makes two separate reads, so a write may fall
// between them.
QList<ReferenceTransfer> BoardStore::transfers()
{
    return onExecutor([&] {
        // Tested inside the executor, together with the use of database_, so the pointer is not
        // judged before the work's turn comes.
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        return database_->read([](Database& db) { return TransferJournal::read(db).transfers; });
    });
}

QList<QuarantinedTransfer> BoardStore::quarantinedTransfers()
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        return database_->read([](Database& db) { return TransferJournal::read(db).quarantined; });
    });
}

void BoardStore::writeTransfer(const ReferenceTransfer& transfer)
{
    // Encoded before the executor is entered, so a failure here leaves the database untouched.
    const QByteArray payload = transfer.encoded();
    onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        database_->write([&](Database& db) {
            // Writing the same id twice leaves one row with the later payload, so a transfer's
            // progress can be recorded by calling this again.
            db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES(?,?) ON CONFLICT(id) DO UPDATE SET payload=excluded.payload"),
                       {uuidText(transfer.id), payload});
            db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
        });
        // Reached only when write() returned without throwing, so a failed write is not marked as
        // committed.
        markCommitted();
    });
}

// Keeps the newest kKeptFinishedTransfers finished entries and deletes the rest. Pending transfers
// are neither counted nor deleted, since their journal entry is still needed.
void BoardStore::pruneTransfers()
{
    onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        QList<ReferenceTransfer> finished = database_->read([](Database& db) { return TransferJournal::read(db).transfers; });
        finished.removeIf([](const ReferenceTransfer& transfer) { return transfer.isPending(); });
        // Leaves before any write, so the board's revision stays as it is when there is nothing to
        // delete.
        if (finished.size() <= kKeptFinishedTransfers)
            return;
        // Newest first, so the surplus is the tail. With a limit of 2 and entries created at times
        // 1, 2, 3 and 4, the order is 4, 3, 2, 1 and the last two go.
        std::stable_sort(finished.begin(), finished.end(),
                         [](const ReferenceTransfer& a, const ReferenceTransfer& b) { return a.createdAt > b.createdAt; });
        database_->write([&](Database& db) {
            for (qsizetype index = kKeptFinishedTransfers; index < finished.size(); ++index)
                db.execute(QStringLiteral("DELETE FROM inbox_transfers WHERE id=?"), {uuidText(finished[index].id)});
            db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
        });
        markCommitted();
    });
}

bool BoardStore::hasTransferReceipt(const QUuid& transferID)
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        return database_->read([&](Database& db) {
            // EXISTS yields 0 or 1, so an unknown id gives a plain false rather than a null value.
            return db.scalar(QStringLiteral("SELECT EXISTS(SELECT 1 FROM transfer_receipts WHERE id=?)"), {uuidText(transferID)}).toLongLong() != 0;
        });
    });
}

QList<TransferMetadata> BoardStore::transferMetadata(const QList<StoredElement>& elements)
{
    // Elements can share a metadata source; the set keeps its results from being listed once per
    // element. The order of the returned items therefore does not follow the elements.
    QSet<QString> sources;
    for (const StoredElement& element : elements)
        sources.insert(MetadataRepository::source(element).id);
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        return database_->read([&](Database& db) {
            QList<TransferMetadata> items;
            for (const QString& sourceID : sources) {
                // Inner joins leave out a result that lacks its source or job row. A source with
                // results from two processors gives two items.
                const auto rows = db.query(
                    QStringLiteral("SELECT s.payload AS source, j.configuration AS configuration, r.processor AS processor, "
                                   "r.signature AS signature, r.payload AS payload FROM metadata_results r "
                                   "JOIN metadata_sources s ON s.id=r.source_id "
                                   "JOIN metadata_jobs j ON j.source_id=r.source_id AND j.processor=r.processor "
                                   "WHERE r.source_id=?"),
                    {sourceID});
                for (const SqlRow& row : rows) {
                    // Processor, signature and configuration are all read as text, so exchanging
                    // two of them would still compile; the order must match the struct's.
                    items.append(TransferMetadata{MetadataSource::decode(row.blob(QStringLiteral("source"))),
                                                  row.text(QStringLiteral("processor")), row.text(QStringLiteral("signature")),
                                                  row.text(QStringLiteral("configuration")),
                                                  MetadataOutput::decode(row.blob(QStringLiteral("payload")))});
                }
            }
            return items;
        });
    });
}

// Merges carried results into this board in one write; for each source and processor the later
// extraction wins. The revision rises even if every item is skipped.
void BoardStore::acceptTransferMetadata(const QList<TransferMetadata>& items)
{
    onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        database_->write([&](Database& db) {
            for (const TransferMetadata& item : items) {
                const QVariant stored = db.scalar(QStringLiteral("SELECT payload FROM metadata_results WHERE source_id=? AND processor=?"),
                                                  {item.source.id, item.processor});
                if (stored.isValid()) {
                    try {
                        // A tie keeps our own result: with both extracted at 10:00 the item is
                        // skipped, with the carried one at 10:01 it replaces ours. Accepting the
                        // same items again thus does not rewrite their results.
                        if (MetadataOutput::decode(stored.toByteArray()).extractedAt >= item.output.extractedAt)
                            continue;
                    } catch (const JsonDecodingError&) {
                        // An unreadable result of our own counts as none: the carried one replaces it.
                    }
                }
                // A source row already present is kept as it stands, and a new one goes in before
                // the result that refers to it.
                db.execute(QStringLiteral("INSERT OR IGNORE INTO metadata_sources VALUES(?,?,?)"),
                           {item.source.id, toString(item.source.kind), item.source.encode()});
                MetadataRepository::storeOutput(item.output, item.source.id, item.processor, item.signature, db);
                const bool unavailable = item.output.unavailable.has_value();
                // Settles the matching job and clears its lease, since the carried output already
                // answers it. A job with another signature is not matched and keeps its state.
                db.execute(QStringLiteral("UPDATE metadata_jobs SET state=?,error=?,lease_token=NULL,lease_until=NULL "
                                          "WHERE source_id=? AND processor=? AND signature=?"),
                           {unavailable ? QStringLiteral("unavailable") : QStringLiteral("succeeded"),
                            unavailable ? QVariant(*item.output.unavailable) : QVariant(),
                            item.source.id, item.processor, item.signature});
            }
            db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
        });
        markCommitted();
    });
}

// Files are handled one at a time, so a throw leaves the earlier copies in place; a repeated call
// finds them by their digest and moves on.
void BoardStore::copyTransferAssets(const QSet<QString>& hashes, const QString& sourceAssetDirectory)
{
    onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        std::optional<QSet<QString>> inUse; // read once, only when a damaged file is met
        for (const QString& hash : hashes) {
            // Must come before either path is built, as it keeps separators and dots out of them.
            if (!isAssetName(hash))
                throw PersistenceError::invalidElement();
            const QString from = assetFile(sourceAssetDirectory, hash);
            const QString to = assetFile(assetDirectory_, hash);
            // A file with the right name may still be truncated, so its content is hashed again
            // before the copy is skipped.
            if (QFileInfo(to).isFile() && streamHash(to) == hash)
                continue;
            // exists() follows links and reports false for a dangling one, hence the separate link
            // test.
            if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
                // A damaged file that a live element or artifact shows must
                // stay for the user to see; one nobody uses (left by a copy
                // that was cut short elsewhere) is replaced.
                if (!inUse) {
                    inUse = database_->read([](Database& db) { return MetadataRepository::artifactHashes(db); });
                    for (auto it = previous_.cbegin(); it != previous_.cend(); ++it)
                        inUse->unite(it.value().referencedAssets());
                }
                // A directory or a dangling link under the asset's name is refused even when
                // nobody uses the hash.
                if (inUse->contains(hash) || !QFileInfo(to).isFile())
                    throw PersistenceError::invalidPackage(QStringLiteral("Destination media is corrupt"));
            }
            // Checked before mkpath, so a missing source does not leave an empty subdirectory
            // behind.
            if (!QFileInfo(from).isFile())
                throw PersistenceError::invalidPackage(QStringLiteral("Reference media is missing or corrupt"));
            if (!QDir().mkpath(QFileInfo(to).absolutePath()))
                throw FileOperationError(errno != 0 ? errno : EIO, QFileInfo(to).absolutePath());
            if (!copyVerified(from, to, hash))
                throw PersistenceError::invalidPackage(QStringLiteral("Reference media is missing or corrupt"));
        }
    });
}

QSet<QString> BoardStore::retainedTransferHashes()
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        return database_->read([this](Database& db) { return TransferJournal::retainedTransferHashes(db, assetDirectory_); });
    });
}

// All or nothing: one unknown id raises Conflict instead of returning a partial list. It answers
// from previous_, so it needs no open database.
QList<StoredElement> BoardStore::storedReferences(const QList<QUuid>& ids)
{
    return onExecutor([&] {
        QList<StoredElement> elements;
        for (const QUuid& id : ids) {
            const auto it = previous_.constFind(id);
            if (it == previous_.cend())
                throw InboxError(InboxError::Case::Conflict);
            elements.append(it.value());
        }
        // The result follows zIndex, not the ids given: 5, 2, 5 becomes 2, 5, 5, with the two
        // equal ones in the order they were asked for.
        std::stable_sort(elements.begin(), elements.end(),
                         [](const StoredElement& a, const StoredElement& b) { return a.zIndex < b.zIndex; });
        return elements;
    });
}

} // namespace quorvel
