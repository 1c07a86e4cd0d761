// Saving, sharing and renaming of an open board: the package is never edited
// in place; a complete new package is staged beside it, validated and
// swapped in as one step.
#include "store/board_store.h"

#include "document/persistence_error.h"
#include "elements/font_export_policy.h"
#include "store/transfer_journal.h"
#include "metadata/metadata_repository.h"
#include "platform/atomic_file.h"
#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/sync_batch.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_package.h"
#include "store/board_preview.h"
#include "store/package_files.h"
#include "store/staging_folders.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QFileInfo>
#include <sqlite3.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace quorvel {

namespace {

QString describe(const std::exception& error)
{
    if (const auto* persistence = dynamic_cast<const PersistenceError*>(&error))
        return persistence->errorDescription();
    return QString::fromLocal8Bit(error.what());
}

bool sameVolume(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
        && first.st_dev == second.st_dev;
}

// Links `candidate` to `to` when it is a plain file of the same size as
// `original` (asset names are their contents' hashes, so a file of the same
// name and size is the same asset unless damaged, which the size catches
// for the common truncation). False when it cannot be used.
bool linkSameFile(const QString& candidate, const QString& original, const QString& to)
{
    struct stat found {};
    struct stat expected {};
    if (::lstat(QFile::encodeName(candidate).constData(), &found) != 0 || !S_ISREG(found.st_mode))
        return false;
    if (::stat(QFile::encodeName(original).constData(), &expected) != 0 || expected.st_size != found.st_size)
        return false;
    return ::link(QFile::encodeName(candidate).constData(), QFile::encodeName(to).constData()) == 0;
}

// Each metadata file of a live element, with one element it describes.
// The working database copied into a staged package: compacted, standing
// alone (no write-ahead log beside it), its running jobs queued again.
// Every change is committed on the store's turn, so a connection of the
// copy's own sees what the working connection sees; the working connection's
// page cache keeps what the board's edits and analysis use, and the copy of
// a large board does not pass a cache of that size through the heap.
void stageDatabase(const QString& working, const QString& stagedDatabase)
{
    BoardPackage::vacuumInto(working, stagedDatabase);
    DatabaseOptions options = BoardDatabase::defaultOptions(false);
    options.create = false;
    options.prepareStatements.prepend(QStringLiteral("PRAGMA journal_mode=DELETE"));
    const std::shared_ptr<DatabaseQueue> staged = DatabaseQueue::open(stagedDatabase, options);
    staged->write([](Database& db) {
        if (BoardDatabase::hasTable(db, QStringLiteral("metadata_jobs")))
            db.execute(QStringLiteral("UPDATE metadata_jobs SET state='queued',lease_token=NULL,lease_until=NULL WHERE state='running'"));
    });
    staged->close();
}

std::map<QString, QString> metadataArtifactUsers(Database& db)
{
    std::map<QString, QString> users;
    if (!BoardDatabase::hasTable(db, QStringLiteral("metadata_artifacts")))
        return users;
    const auto rows = db.query(QStringLiteral(
        "SELECT metadata_artifacts.hash AS hash, MIN(elements.id) AS element FROM metadata_artifacts "
        "JOIN element_metadata_sources ON element_metadata_sources.source_id = metadata_artifacts.source_id "
        "JOIN elements ON elements.id = element_metadata_sources.element_id WHERE elements.deleted_at IS NULL "
        "GROUP BY metadata_artifacts.hash"));
    for (const SqlRow& row : rows)
        users.emplace(row.text(QStringLiteral("hash")), row.text(QStringLiteral("element")));
    return users;
}

} // namespace

void BoardStore::step(SaveStep which)
{
    if (saveStepHook_)
        saveStepHook_(which);
}

void BoardStore::cancelPendingSave()
{
    if (saveTimer_) {
        clock_->cancel(*saveTimer_);
        saveTimer_.reset();
    }
    saveDueAt_.reset();
    saveDeferred_ = false;
}

void BoardStore::scheduleSave()
{
    onExecutor([&] { scheduleSaveImpl(); });
}

bool BoardStore::hasPendingSave()
{
    return onExecutor([&] { return saveTimer_.has_value() || saveDeferred_; });
}

void BoardStore::holdSaves()
{
    onExecutor([&] { ++saveHolds_; });
}

void BoardStore::releaseSaves()
{
    onExecutor([&] {
        if (saveHolds_ == 0 || --saveHolds_ > 0)
            return;
        if (saveDeferred_ && !discarded_)
            scheduleSaveImpl();
    });
}

Clock::TimerId BoardStore::scheduleOnActor(double delay, void (BoardStore::*run)(quint64), quint64 generation)
{
    std::weak_ptr<BoardStore> weak = weak_from_this();
    return clock_->schedule(delay, timerContext_, [weak, run, generation] {
        const std::shared_ptr<BoardStore> store = weak.lock();
        if (!store)
            return;
        store->executor_.run([weak, run, generation] {
            if (const std::shared_ptr<BoardStore> self = weak.lock())
                (self.get()->*run)(generation);
        });
    });
}

void BoardStore::runDueSave(quint64 generation)
{
    if (!saveTimer_ || generation != saveTimerGeneration_)
        return; // replaced or cancelled after it fired
    saveTimer_.reset();
    const double now = clock_->monotonicSeconds();
    if (saveDueAt_ && now < *saveDueAt_ - 1e-6) {
        armSaveTimer(*saveDueAt_);
        return;
    }
    if (saveHolds_ > 0) {
        // The workspace is moving or trashing the package; the save waits
        // for the last release instead of landing between its steps.
        saveDeferred_ = true;
        return;
    }
    try {
        saveImpl();
    } catch (const std::exception&) {
        // A debounced save shows its outcome through the status only.
    }
}

void BoardStore::scheduleSaveImpl(SaveCause cause)
{
    if (refusal_)
        return; // nothing is saved into a package that failed its check
    saveDeferred_ = false;
    const double now = clock_->monotonicSeconds();
    const double first = firstUnsavedAt_.value_or(now);
    double due = now + std::max(0.0, std::min(kSaveMaximumDelaySeconds - (now - first), kSaveDebounceSeconds));
    // Results arrive many times a second for as long as the analysis runs:
    // saving every few seconds would spend a large board's time rewriting
    // its database. A commit among them brings the save back to the debounce.
    if (cause == SaveCause::AnalysisResults && !unsavedCommits_ && lastSaveStartedAt_)
        due = std::max(due, *lastSaveStartedAt_ + lastSaveSeconds_ / kAnalysisSaveShare);
    saveDueAt_ = due;
    // While the board stays unsaved the due time only moves later, so a
    // timer already set fires in time and then waits out the rest: an edit
    // need not replace the timer.
    if (saveTimer_ && saveTimerAt_ <= due)
        return;
    if (saveTimer_) {
        clock_->cancel(*saveTimer_);
        saveTimer_.reset();
    }
    armSaveTimer(due);
}

void BoardStore::armSaveTimer(double dueAt)
{
    const double delay = std::max(0.0, dueAt - clock_->monotonicSeconds());
    saveTimerAt_ = dueAt;
    const quint64 generation = ++saveTimerGeneration_;
    saveTimer_ = scheduleOnActor(delay, &BoardStore::runDueSave, generation);
}

void BoardStore::saveNow()
{
    onExecutor([&] { saveImpl(); });
}

QSet<QString> BoardStore::requiredAssets()
{
    QSet<QString> hashes;
    for (auto it = previous_.cbegin(); it != previous_.cend(); ++it)
        hashes.unite(it.value().referencedAssets());
    hashes.unite(database_->read([](Database& db) { return MetadataRepository::artifactHashes(db); }));
    hashes.unite(database_->read([this](Database& db) { return TransferJournal::retainedTransferHashes(db, assetDirectory_); }));
    return hashes;
}

// A deleted element's row keeps its metadata for an undo that brings the
// element back. Rows that nothing can bring back any more would otherwise
// travel in every package for ever, and grow it with every edit of a long
// session: a row stays only while a holder above the store (an open
// document's undo and redo steps, an AI change set that can be undone)
// names it, or a filing, pending or undoable, names it in its journal row
// or receipt.
int BoardStore::pruneDeletedElements(Database& db) const
{
    const auto deleted = db.query(QStringLiteral("SELECT id FROM elements WHERE deleted_at IS NOT NULL"));
    if (deleted.empty())
        return 0;
    // Journal rows and receipts are read as text: every element id they
    // mention stays, whether or not the row can be decoded.
    static const QRegularExpression uuid(QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    QSet<QUuid> named;
    for (const QSet<QUuid>& retained : retainedElements_)
        named.unite(retained);
    for (const QString& table : {QStringLiteral("inbox_transfers"), QStringLiteral("transfer_receipts")}) {
        if (!BoardDatabase::hasTable(db, table))
            continue;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT payload FROM %1").arg(table))) {
            const QString text = QString::fromUtf8(row.blob(QStringLiteral("payload")));
            for (auto it = uuid.globalMatch(text); it.hasNext();) {
                if (const std::optional<QUuid> id = parseUuid(it.next().captured()))
                    named.insert(*id);
            }
        }
    }
    int pruned = 0;
    for (const SqlRow& row : deleted) {
        const QString id = row.text(QStringLiteral("id"));
        const std::optional<QUuid> parsed = parseUuid(id);
        if (!parsed || named.contains(*parsed))
            continue;
        db.execute(QStringLiteral("DELETE FROM annotation_search WHERE element_id=?"), {id});
        db.execute(QStringLiteral("DELETE FROM element_metadata_sources WHERE element_id=?"), {id});
        db.execute(QStringLiteral("DELETE FROM elements WHERE id=? AND deleted_at IS NOT NULL"), {id});
        ++pruned;
    }
    return pruned;
}

void BoardStore::saveImpl()
{
    cancelPendingSave();
    if (refusal_)
        std::rethrow_exception(refusal_);
    if (!database_)
        throw PersistenceError::workspaceUnavailable();
    // Every refusal before staging is reported too: the board already shows
    // "saving", and a silent refusal would leave it showing that for ever.
    qint64 revision = 0;
    try {
        revision = database_->read([](Database& db) { return BoardDatabase::revision(db); });
    } catch (const std::exception& error) {
        report(BoardSaveStatus::failed(describe(error)));
        throw;
    }
    if (savedRevision_ >= revision) {
        // Commits were taken since the last save, yet the package claims to
        // hold them already: writing nothing here would lose them silently.
        if (unsavedCommits_) {
            const PersistenceError error = PersistenceError::invalidPackage(QStringLiteral("Saved revision is ahead of the board's contents"));
            report(BoardSaveStatus::failed(error.errorDescription()));
            throw error;
        }
        return;
    }

    const double startedAt = clock_->monotonicSeconds();
    BoardManifest current;
    const StagingFolders::Claim stagingClaim = StagingFolders::claimNew(QFileInfo(packagePath_).absolutePath());
    const QString& staging = stagingClaim.path();
    try {
        // An aside copy of an earlier fallback exchange would block this one.
        StagingFolders::restoreInterruptedExchange(packagePath_, StagingFolders::AsideLeftover::Remove);
        current = BoardPackage::manifest(packagePath_);
        const PackageFiles::Entry manifestEntry = PackageFiles::inspect(packagePath_ + u'/' + BoardPackage::manifestName);
        if (current.boardID != boardID_ || current.lastSavedRevision != savedRevision_
            || std::optional<qint64>(manifestEntry.modifiedNanoseconds) != packageModificationTime_)
            throw PersistenceError::changedExternally();
        PackageFiles::makeDirectory(staging);
    } catch (const std::exception& error) {
        report(BoardSaveStatus::failed(describe(error)));
        throw;
    }
    try {
        // Every file and folder of the staged package is on disk before the
        // swap makes it the board. The flushes run together, each started as
        // soon as its entry is complete, behind the work that follows.
        SyncBatch flushes;
        step(SaveStep::Staging);
        database_->write([this](Database& db) {
            db.execute(QStringLiteral("DELETE FROM changes WHERE sequence < (SELECT MAX(sequence) - 1000 FROM changes)"));
            pruneDeletedElements(db);
            // Each content an element ever showed (every intermediate text of
            // a note) got a source; those no element shows any more would
            // otherwise travel in every package for ever.
            MetadataRepository::removeUnboundSources(db);
        });

        // Metadata results change the database alone: with the elements and
        // the asset list as last saved, only the database and the manifest
        // are replaced, and checked.
        // Pictures found missing from both copies leave the package's list:
        // their elements show them as missing, and the rest of the board
        // is saved rather than refused.
        QSet<QString> required = requiredAssets();
        required.subtract(missingAssets_);
        if (!structureChanged_ && required == QSet<QString>(current.assetHashes.cbegin(), current.assetHashes.cend())) {
            replacePackageDatabase(staging, current, revision);
        } else {
            step(SaveStep::Vacuum);
            const QString stagedDatabase = staging + u'/' + BoardPackage::databaseName;
            stageDatabase(database_->path(), stagedDatabase);
            flushes.add(stagedDatabase);

            step(SaveStep::Link);
            const QString stagedAssets = staging + u'/' + BoardPackage::assetsName;
            PackageFiles::makeDirectory(stagedAssets);
            QStringList hashes(required.cbegin(), required.cend());
            std::sort(hashes.begin(), hashes.end());
            // Linking from the working copy fails when it lies on another
            // volume than the board, and copying every asset on each save would
            // cost time and the space of the whole package. The current package
            // is on the board's volume and holds every asset but the new ones.
            const bool workingCopyBesideBoard = sameVolume(assetDirectory_, staging);
            const QString packageAssets = packagePath_ + u'/' + BoardPackage::assetsName;
            // In sorted order each prefix folder is complete when the next one
            // starts, so it can be flushed while the links go on.
            QString folder;
            for (const QString& hash : std::as_const(hashes)) {
                if (!BoardPackage::isHexHash(hash))
                    throw PersistenceError::invalidPackage(QStringLiteral("Invalid asset reference"));
                if (folder.isEmpty() || !hash.startsWith(folder)) {
                    if (!folder.isEmpty())
                        flushes.add(stagedAssets + u'/' + folder);
                    folder = hash.left(2);
                    PackageFiles::makePath(stagedAssets + u'/' + folder);
                }
                const QString from = BoardPackage::assetPath(assetDirectory_, hash);
                const QString to = BoardPackage::assetPath(stagedAssets, hash);
                try {
                    if (workingCopyBesideBoard || !linkSameFile(BoardPackage::assetPath(packageAssets, hash), from, to))
                        PackageFiles::linkOrCopy(from, to);
                } catch (const FileOperationError& error) {
                    if (error.errorNumber() != ENOENT || PackageFiles::inspectIfPresent(from))
                        throw;
                    // Lost from the working copy since it was checked; the
                    // package may still hold it.
                    const QString kept = BoardPackage::assetPath(packageAssets, hash);
                    if (unreadableAssets({hash}, packageAssets).isEmpty()) {
                        PackageFiles::linkOrCopy(kept, to);
                    } else {
                        qCWarning(lcStore) << "Saving" << packagePath_ << "without the missing asset" << hash;
                        missingAssets_.insert(hash);
                    }
                }
            }
            if (!folder.isEmpty())
                flushes.add(stagedAssets + u'/' + folder);
            flushes.add(stagedAssets);
            hashes.removeIf([this](const QString& hash) { return missingAssets_.contains(hash); });

            step(SaveStep::Manifest);
            // The staging folder is no one's board yet: its files are written in
            // place and made durable with the rest of the batch.
            BoardManifest manifest = current;
            manifest.formatVersion = BoardManifest::currentFormatVersion;
            manifest.lastSavedRevision = revision;
            manifest.assetHashes = hashes;
            const QString stagedManifest = staging + u'/' + BoardPackage::manifestName;
            writeNewFile(stagedManifest, manifest.encode());
            flushes.add(stagedManifest);

            const std::optional<QByteArray> preview = BoardPreview::render(previous_.values(), assetDirectory_);
            const QString stagedPreview = staging + u'/' + BoardPackage::previewName;
            writeNewFile(stagedPreview, preview.value_or(BoardPackage::previewPlaceholder()));
            flushes.add(stagedPreview);
            flushes.add(staging);

            step(SaveStep::Validate);
            BoardPackage::validatePackage(staging, false);
            flushes.finish();

            step(SaveStep::Swap);
            const StagingFolders::Claim asideClaim = StagingFolders::claim(exchangeAsidePath(packagePath_));
            exchangePaths(packagePath_, staging);
        }
    } catch (const std::exception& error) {
        PackageFiles::removeTree(staging);
        // The failure names the board, not the hidden folder it was being
        // built in (which is gone by now); the log keeps the details.
        qCWarning(lcStore) << "Saving" << packagePath_ << "failed:" << error.what();
        const std::exception_ptr shown = PackageFiles::failureNamingPackage(error, packagePath_);
        try {
            std::rethrow_exception(shown);
        } catch (const std::exception& described) {
            report(BoardSaveStatus::failed(describe(described)));
        }
        std::rethrow_exception(shown);
    }
    // The staging path now holds the previous package; removing it need not
    // hold up the save (nor the commits queued behind it).
    StagingFolders::removePackageInBackground(staging);

    savedRevision_ = revision;
    lastSaveStartedAt_ = startedAt;
    lastSaveSeconds_ = clock_->monotonicSeconds() - startedAt;
    firstUnsavedAt_.reset();
    unsavedCommits_ = false;
    structureChanged_ = false;
    packageModificationTime_ = manifestModificationTime();
    report(BoardSaveStatus::saved());
    step(SaveStep::Saved);
}

void BoardStore::replacePackageDatabase(const QString& staging, const BoardManifest& current, qint64 revision)
{
    step(SaveStep::Vacuum);
    const QString stagedDatabase = staging + u'/' + BoardPackage::databaseName;
    stageDatabase(database_->path(), stagedDatabase);
    step(SaveStep::Link);

    step(SaveStep::Manifest);
    BoardManifest manifest = current;
    manifest.formatVersion = BoardManifest::currentFormatVersion;
    manifest.lastSavedRevision = revision;
    const QString stagedManifest = staging + u'/' + BoardPackage::manifestName;
    writeNewFile(stagedManifest, manifest.encode());

    step(SaveStep::Validate);
    BoardPackage::validateDatabase(stagedDatabase, manifest, packagePath_ + u'/' + BoardPackage::assetsName);
    syncPath(stagedDatabase);
    syncPath(stagedManifest);

    // The package is whole after each rename: the new database beside the
    // old manifest holds the same elements and needs the same assets, and
    // a manifest whose revision trails its database's is valid.
    step(SaveStep::Swap);
    const auto replace = [](const QString& from, const QString& to) {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            throw FileOperationError(errno, to);
    };
    replace(stagedDatabase, packagePath_ + u'/' + BoardPackage::databaseName);
    syncPath(packagePath_);
    replace(stagedManifest, packagePath_ + u'/' + BoardPackage::manifestName);
    syncPath(packagePath_);
}

void BoardStore::shareCopy(const QString& destination)
{
    onExecutor([&] { shareImpl(destination); });
}

void BoardStore::shareImpl(const QString& destination)
{
    saveImpl();
    if (PackageFiles::inspectIfPresent(destination))
        throw FileOperationError(EEXIST, destination);
    // The copy is cleaned in a hidden folder and appears at the destination
    // only once it is valid: a failed share must not leave a copy that still
    // carries transfer history or fonts that may not travel.
    const StagingFolders::Claim stagingClaim = StagingFolders::claimNew(QFileInfo(destination).absolutePath());
    const QString& staging = stagingClaim.path();
    try {
        PackageFiles::copyTree(packagePath_, staging);
        stripTransferHistory(staging);
        FontExportPolicy::preparePackage(staging);
        BoardPackage::validatePackage(staging, false);
        syncPath(staging);
        moveNoReplace(staging, destination);
        syncPath(QFileInfo(destination).absolutePath());
    } catch (...) {
        PackageFiles::removeTree(staging);
        throw;
    }
}

void BoardStore::renameTitle(const QString& title)
{
    onExecutor([&] { renameImpl(title); });
}

void BoardStore::renameImpl(const QString& title)
{
    if (refusal_)
        std::rethrow_exception(refusal_);
    if (!database_)
        throw PersistenceError::workspaceUnavailable();
    const double now = unixSeconds(clock_->now());
    database_->write([&](Database& db) {
        db.execute(QStringLiteral("UPDATE board SET title=?, revision=revision+1, updated_at=?"), {title, now});
    });
    markCommitted();
    report(BoardSaveStatus::saving());
    saveImpl();
}

void BoardStore::stripTransferHistory(const QString& packagePath)
{
    const QString assets = packagePath + u'/' + BoardPackage::assetsName;
    auto present = [&assets](const QString& hash) {
        if (!BoardPackage::isHexHash(hash))
            return false;
        const std::optional<PackageFiles::Entry> entry = PackageFiles::inspectIfPresent(BoardPackage::assetPath(assets, hash));
        return entry && entry->isRegular && !entry->isLink;
    };
    QSet<QString> live;
    {
        const std::shared_ptr<DatabaseQueue> queue =
            DatabaseQueue::open(packagePath + u'/' + BoardPackage::databaseName, BoardDatabase::defaultOptions(false));
        queue->write([&](Database& db) {
            if (BoardDatabase::hasTable(db, QStringLiteral("inbox_transfers")))
                db.execute(QStringLiteral("DELETE FROM inbox_transfers"));
            if (BoardDatabase::hasTable(db, QStringLiteral("transfer_receipts")))
                db.execute(QStringLiteral("DELETE FROM transfer_receipts"));
            const auto rows = db.query(QStringLiteral("SELECT payload FROM elements WHERE deleted_at IS NULL"));
            QMap<QString, QUuid> users; // hash -> one element that shows it
            for (const SqlRow& row : rows) {
                const StoredElement record = StoredElement::decode(row.blob(QStringLiteral("payload")));
                for (const QString& hash : record.referencedAssets())
                    users.insert(hash, record.id);
            }
            // A copy without the media of one of its references is broken:
            // refuse it (the transaction rolls back) rather than hand on a
            // package whose manifest hides the loss. Media whose bytes no
            // longer match their name would be refused by whoever imports
            // the copy: it is refused here, naming the element, instead.
            for (auto it = users.cbegin(); it != users.cend(); ++it) {
                if (!present(it.key()))
                    throw PersistenceError::invalidPackage(QStringLiteral("Missing or invalid asset"));
                if (PackageFiles::streamHash(BoardPackage::assetPath(assets, it.key())) != it.key()) {
                    throw PersistenceError::invalidPackage(
                        QStringLiteral("The media of element %1 is damaged (its bytes do not match their checksum)").arg(uuidText(it.value())));
                }
                live.insert(it.key());
            }
            // The files of the live elements' metadata travel too, and are
            // checked the same way: a copy never carries a file whose bytes
            // no longer match its name (its import would refuse it).
            for (const auto& [hash, element] : metadataArtifactUsers(db)) {
                if (live.contains(hash))
                    continue;
                if (!present(hash))
                    continue; // not in the copy, so not listed: the metadata is made again
                if (PackageFiles::streamHash(BoardPackage::assetPath(assets, hash)) != hash) {
                    throw PersistenceError::invalidPackage(
                        QStringLiteral("The metadata of element %1 is damaged (its bytes do not match their checksum)").arg(element));
                }
                live.insert(hash);
            }
        });
        queue->close();
    }
    BoardManifest manifest = BoardPackage::manifest(packagePath);
    for (const QString& hash : manifest.assetHashes) {
        // Only names of the asset form: a manifest is foreign input and must
        // not steer a removal outside the asset folder.
        if (!live.contains(hash) && BoardPackage::isHexHash(hash))
            ::unlink(QFile::encodeName(BoardPackage::assetPath(assets, hash)).constData());
    }
    manifest.assetHashes = QStringList(live.cbegin(), live.cend());
    std::sort(manifest.assetHashes.begin(), manifest.assetHashes.end());
    writeFileAtomically(packagePath + u'/' + BoardPackage::manifestName, manifest.encode());
}

} // namespace quorvel
