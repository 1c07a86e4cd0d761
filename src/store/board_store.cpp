#include "store/board_store.h"

#include "annotations/annotation_search_mirror.h"
#include "platform/process_pools.h"
#include "document/persistence_error.h"
#include "document/stored_element_codec.h"
#include "metadata/metadata_repository.h"
#include "platform/app_paths.h"
#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/sync_batch.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_notifications.h"
#include "store/board_package.h"
#include "store/board_session_registry_support.h"
#include "store/package_files.h"
#include "store/pinned_folder.h"
#include "store/staging_folders.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>
#include <future>
#include <thread>
#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Runs work(begin, end) over a few slices of [0, count) side by side, this
// thread taking the first; every slice ends before a failure is passed on.
// Opening a large board reads and looks at every element, work that splits
// cleanly and would otherwise keep its canvas off screen.
template <typename Work>
void inSlices(qsizetype count, Work work)
{
    constexpr qsizetype kRowsPerSlice = 1000;
    const qsizetype slices = std::clamp<qsizetype>(count / kRowsPerSlice, 1, std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    const qsizetype step = (count + slices - 1) / slices;
    std::vector<std::future<void>> others;
    for (qsizetype begin = step; begin < count; begin += step)
        others.push_back(std::async(std::launch::async, work, begin, std::min(count, begin + step)));
    std::exception_ptr failure;
    try {
        work(qsizetype(0), std::min(count, step));
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::future<void>& other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Store actors block while their database queue works on the global pool;
// keeping them on a pool of their own means they can never starve it.
QThreadPool* storePool()
{
    // Queued store work is finished at exit: it writes the user's boards,
    // and its callers wait for it.
    static QThreadPool* pool = ProcessPools::createPool({.name = QStringLiteral("Quorvel board stores"),
        .maxThreads = std::max(QThread::idealThreadCount(), 16), .queued = ProcessPools::Queued::Finished});
    return pool;
}

// Image bytes the codec has just written as a file.
void noteWrittenImageFile(StoredImageFiles& written, const CanvasElement& element, const StoredElementCodec::Encoded& encoded,
                          const QString& assetDirectory)
{
    const CanvasImageAsset* image = element.kind.imageAsset();
    if (!image || !image->data || encoded.assets.isEmpty())
        return;
    const QString path = StoredElementCodec::assetPath(assetDirectory, encoded.assets.constFirst().hash);
    written.files.insert(image->id, QUrl::fromLocalFile(path));
}

bool finiteWithin(double value, double limit)
{
    return std::isfinite(value) && std::fabs(value) <= limit;
}

// The bounds every stored element keeps, checked on the commit path that
// reuses a stored form as well as by the codec: an out-of-bounds value
// committed here could never be saved and would vanish on reopening.
bool withinStoredBounds(const CanvasElement& element)
{
    if (!finiteWithin(element.position.x(), 1e9) || !finiteWithin(element.position.y(), 1e9))
        return false;
    const double width = element.size.width();
    const double height = element.size.height();
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0 || width > 1e7 || height > 1e7)
        return false;
    if (!std::isfinite(element.rotation))
        return false;
    if (element.capture && (!element.capture->capturedAt.isValid() || element.capture->ordinal < 0 || element.capture->ordinal > 63))
        return false;
    if (!element.noteStyle.isValid())
        return false;
    return ElementAnnotation::valid(element.annotations);
}

QString changeKind(const StoredElement* before, const StoredElement& after)
{
    if (!before)
        return QStringLiteral("create");
    if (!(before->kind == after.kind))
        return QStringLiteral("content");
    if (before->x != after.x || before->y != after.y || before->width != after.width || before->height != after.height
        || before->rotation != after.rotation)
        return QStringLiteral("geometry");
    if (before->zIndex != after.zIndex)
        return QStringLiteral("order");
    return QStringLiteral("update");
}

bool bindingChanged(const StoredElement* before, const StoredElement& after)
{
    return !before || !(before->kind == after.kind) || before->imageCrop != after.imageCrop || before->pasteOrigin != after.pasteOrigin;
}

// True when reusing the stored form would write exactly what is stored, so
// the commit need not copy or compare the whole record.
bool storedFormMatches(const StoredElement& stored, const CanvasElement& element)
{
    return stored.x == element.position.x() && stored.y == element.position.y() && stored.width == element.size.width()
        && stored.height == element.size.height() && stored.rotation == element.rotation && stored.zIndex == element.zIndex
        && stored.noteStyle == element.noteStyle && stored.originalFilename == element.originalFilename
        && stored.pasteOrigin == element.pasteOrigin
        && (stored.annotations ? *stored.annotations == element.annotations : element.annotations.isEmpty())
        && stored.capture == element.capture && (stored.labels ? *stored.labels == element.labels : element.labels.isEmpty())
        && stored.provenance == element.provenance;
}

bool lessInStackingOrder(const CanvasElement& a, const CanvasElement& b)
{
    if (a.zIndex != b.zIndex)
        return a.zIndex < b.zIndex;
    return uuidText(a.id) < uuidText(b.id);
}

} // namespace

BoardStore::BoardStore(Options options)
    : executor_(storePool())
    , clock_(options.clock ? std::move(options.clock) : Clock::system())
    , saveStepHook_(std::move(options.saveStepHook))
    , openingChecksHook_(std::move(options.openingChecksHook))
    , changeHistoryRevisions_(options.changeHistoryRevisions.value_or(kChangeHistoryRevisions))
    , changeHistoryElements_(options.changeHistoryElements.value_or(kChangeHistoryElements))
    , annotationTally_(options.annotationByteLimit.value_or(BoardPackage::kMaxAnnotationJsonBytes))
{
    timerContext_ = new QObject;
    if (QCoreApplication::instance())
        timerContext_->moveToThread(QCoreApplication::instance()->thread());
}

BoardStore::~BoardStore()
{
    if (saveTimer_)
        clock_->cancel(*saveTimer_);
    if (metadataNoticeTimer_)
        clock_->cancel(*metadataNoticeTimer_);
    if (isMainThread() || !QCoreApplication::instance())
        delete timerContext_;
    else
        timerContext_->deleteLater();
}

std::shared_ptr<BoardStore> BoardStore::open(const QString& packagePath, Options options)
{
    std::shared_ptr<BoardStore> store(new BoardStore(std::move(options)));
    store->onExecutor([&] { store->openImpl(packagePath, false); });
    return store;
}

std::shared_ptr<BoardStore> BoardStore::openBeforeChecks(const QString& packagePath, Options options)
{
    std::shared_ptr<BoardStore> store(new BoardStore(std::move(options)));
    store->onExecutor([&] { store->openImpl(packagePath, true); });
    return store;
}

BoardManifest BoardStore::manifest(const QString& packagePath) { return BoardPackage::manifest(packagePath); }
void BoardStore::validatePackage(const QString& packagePath, bool deep) { BoardPackage::validatePackage(packagePath, deep); }
void BoardStore::createEmpty(const QString& packagePath, const QUuid& id, const QString& title) { BoardPackage::createEmpty(packagePath, id, title); }
const QByteArray& BoardStore::previewPlaceholder() { return BoardPackage::previewPlaceholder(); }

QString BoardStore::workingDirectoryFor(const QUuid& boardID)
{
    return applicationDataPath(QStringLiteral("Working/") + uuidText(boardID));
}

namespace {

// SQLite's own text means nothing to the user.
std::exception_ptr describedOpeningFailure(std::exception_ptr failure, const QString& packagePath)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseError& error) {
        qCWarning(lcStore) << "Cannot open the board database of" << packagePath << error.what();
        return BoardDatabase::describedFailure(error, packagePath);
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

void BoardStore::openImpl(const QString& packagePath, bool early)
{
    // A working copy this opening made holds nothing but a copy of the
    // package: when opening fails it goes again, so a board that cannot be
    // opened leaves nothing behind. One that was there before may hold the
    // user's unsaved work and stays.
    bool madeWorkingCopy = false;
    std::shared_future<void> validation;
    QList<CanvasElement> elements;
    bool checkLater = false;
    try {
        openPackage(packagePath, madeWorkingCopy, validation, !early);
        // A board read before its migration could show what the migration
        // changes: only a migrated one is shown before its checks.
        checkLater = early && database_->read([](Database& db) { return BoardDatabase::isMigrated(db); });
        if (checkLater) {
            elements = readElements(true);
        } else {
            if (!validation.valid())
                validation = validateInBackground(openedPackage_, packagePath);
            runOpeningChecks(packagePath, validation, madeWorkingCopy);
            openedPackage_.reset();
        }
    } catch (...) {
        openedPackage_.reset();
        if (database_)
            database_->close();
        database_.reset();
        if (madeWorkingCopy)
            PackageFiles::removeTree(workingDirectory_);
        // The package's own fault is the one to report.
        if (validation.valid())
            validation.get();
        std::rethrow_exception(describedOpeningFailure(std::current_exception(), packagePath));
    }
    const qint64 working = database_->read([](Database& db) { return BoardDatabase::revision(db); });
    std::lock_guard lock(openingMutex_);
    openedWorkingRevision_ = working;
    openedSavedRevision_ = savedRevision_;
    if (!checkLater) {
        checked_ = QtFuture::makeReadyFuture();
        return;
    }
    openingElements_ = std::move(elements);
    // The store's first work: whatever is queued after it (commits, saves,
    // the analysis) waits for the checks, and finds the package refused
    // when they fail.
    checked_ = executor_.run([self = shared_from_this(), packagePath, validation, madeWorkingCopy]() mutable {
        if (self->openingChecksHook_)
            self->openingChecksHook_();
        // Checking the package reads and decodes every element too: when
        // the board is shown first, its check starts once the board's own
        // read no longer waits for the same cores.
        if (!validation.valid())
            validation = validateInBackground(self->openedPackage_, packagePath);
        std::exception_ptr copyFault, packageFault;
        const auto checkPackage = [&] {
            try {
                validation.get();
            } catch (...) {
                packageFault = std::current_exception();
            }
        };
        // A copy that was there before is written to (mended, migrated)
        // only once the package has passed.
        if (!madeWorkingCopy)
            checkPackage();
        if (!packageFault) {
            try {
                self->mendAndMigrate(packagePath);
            } catch (...) {
                copyFault = describedOpeningFailure(std::current_exception(), packagePath);
            }
        }
        if (madeWorkingCopy)
            checkPackage();
        if (!copyFault && !packageFault) {
            try {
                self->checkPictures(packagePath, madeWorkingCopy);
                self->openedPackage_.reset();
                return;
            } catch (...) {
                copyFault = describedOpeningFailure(std::current_exception(), packagePath);
            }
        }
        self->openedPackage_.reset();
        self->refusal_ = packageFault ? packageFault : copyFault;
        qCWarning(lcStore) << "The checks of" << packagePath << "failed after the board was shown; it is not saved into";
        if (copyFault) {
            // The working copy cannot be trusted with any write.
            if (self->database_)
                self->database_->close();
            self->database_.reset();
            if (madeWorkingCopy)
                PackageFiles::removeTree(self->workingDirectory_);
        } else if (madeWorkingCopy) {
            // Kept for the edits that may still arrive, which the next
            // opening offers to recover; without any it goes.
            self->refusedFreshCopyAt_ = self->database_->read([](Database& db) { return BoardDatabase::revision(db); });
        }
        std::rethrow_exception(self->refusal_);
    });
}

void BoardStore::openPackage(const QString& packagePath, bool& madeWorkingCopy, std::shared_future<void>& validation, bool validateNow)
{
    // A save cut short between the renames of the exchange fallback leaves
    // the package under its aside name: put it back before looking at it.
    StagingFolders::restoreInterruptedExchange(packagePath, StagingFolders::AsideLeftover::Remove);
    // Held until the opening's checks end: a package moved meanwhile is
    // checked, and its pictures taken, where it is now.
    openedPackage_ = std::make_shared<const PinnedFolder>(packagePath);
    // Checking a large package reads every element, and so does making and
    // loading its working copy: the two run side by side. A package that
    // fails its check still leaves nothing behind, since a failed open
    // removes the copy it made; a copy that was already there is never
    // removed before the package has passed.
    if (validateNow)
        validation = validateInBackground(openedPackage_, packagePath);
    const BoardManifest manifest = BoardPackage::manifest(packagePath);
    packagePath_ = packagePath;
    // The manifest the working copy is made from: a save that finds it
    // changed refuses to overwrite it. Read here, while the package is
    // surely at this path.
    packageModificationTime_ = manifestModificationTime();
    boardID_ = manifest.boardID;
    savedRevision_ = manifest.lastSavedRevision;
    // Staging folders of this board's interrupted saves; no save of it can
    // be running while it opens.
    StagingFolders::sweepForBoard(QFileInfo(packagePath).absolutePath(), boardID_);

    if (!ensurePrivateFolder(applicationDataFolder()))
        throw FileOperationError(EACCES, applicationDataFolder());
    workingDirectory_ = workingDirectoryFor(boardID_);
    assetDirectory_ = workingDirectory_ + QStringLiteral("/assets");
    const QString workingParent = applicationDataPath(QStringLiteral("Working"));
    if (!PackageFiles::inspectIfPresent(workingParent)) {
        PackageFiles::makePath(workingParent);
        // The working copies below it are relied on after a power cut only
        // if the folder that holds them is there too.
        syncPath(applicationDataFolder());
    }

    madeWorkingCopy = prepareWorkingCopy([&] {
        if (!validation.valid())
            validation = validateInBackground(openedPackage_, packagePath);
        validation.get();
    });
    // A copy made just now holds nothing an earlier process left.
    if (!madeWorkingCopy)
        sweepWorkingTemporaries();
    database_ = DatabaseQueue::open(workingDirectory_ + u'/' + BoardPackage::databaseName, BoardDatabase::workingOptions());
}

std::shared_future<void> BoardStore::validateInBackground(const std::shared_ptr<const PinnedFolder>& package, const QString& openedAt)
{
    // (The last reference to a future of std::async waits for it: on every
    // way out the check ends before the open does.)
    return std::async(std::launch::async, [package, openedAt] { validateWhereItIs(*package, openedAt); }).share();
}

void BoardStore::validateWhereItIs(const PinnedFolder& package, const QString& openedAt)
{
    // A package moved before or while it is checked (its project renamed,
    // the board moved) is checked at its new place: its failure at the old
    // one says nothing about it. A few moves in a row are followed; one
    // that failed where it still is failed.
    constexpr int kMovesFollowed = 8;
    QString at = package.currentPath().value_or(openedAt);
    for (int moves = 0;; ++moves) {
        try {
            BoardPackage::validatePackage(at, false);
            return;
        } catch (...) {
            const std::optional<QString> now = package.currentPath();
            if (!now || *now == at || moves == kMovesFollowed)
                throw;
            qCInfo(lcStore) << "The package" << at << "moved to" << *now << "while it was checked; checking it there";
            at = *now;
        }
    }
}

QString BoardStore::openedPackageLocation() const
{
    if (openedPackage_) {
        if (const std::optional<QString> now = openedPackage_->currentPath())
            return *now;
    }
    return packagePath_;
}

void BoardStore::runOpeningChecks(const QString& packagePath, const std::shared_future<void>& validation, bool& madeWorkingCopy)
{
    // A copy that was there before is written to only once the package
    // has passed.
    if (!madeWorkingCopy)
        validation.get();
    mendAndMigrate(packagePath);
    readElements(false);
    // The board is handed out only from a package that passed.
    validation.get();
    checkPictures(packagePath, madeWorkingCopy);
}

void BoardStore::checkPictures(const QString& packagePath, bool& madeWorkingCopy)
{
    // One look at each picture's file; a second only after a repair.
    QSet<QString> unreadable = unreadableAssets(liveAssetHashes(), assetDirectory_);
    if (!madeWorkingCopy && repairWorkingAssets(packagePath, openedPackageLocation(), unreadable, madeWorkingCopy))
        unreadable = unreadableAssets(liveAssetHashes(), assetDirectory_);
    noteMissingPictures(unreadable);
}

void BoardStore::loadWorkingCopy(const QString& packagePath)
{
    database_ = DatabaseQueue::open(workingDirectory_ + u'/' + BoardPackage::databaseName, BoardDatabase::workingOptions());
    mendAndMigrate(packagePath);
    readElements(false);
}

void BoardStore::mendAndMigrate(const QString& packagePath)
{
    // The quick check that validation runs does not compare indexes with
    // their tables; a damaged key index would make every later save fail
    // (or, in the migrations' records, make a migration run twice). The
    // elements are read past every index, so a board shown before this
    // shows the rows it keeps.
    const QStringList repaired = database_->write([](Database& db) { return BoardDatabase::repairKeyIndexes(db); });
    if (!repaired.isEmpty())
        qCWarning(lcStore) << "Rebuilt the damaged indexes of" << repaired << "in" << packagePath;
    BoardDatabase::migrate(*database_);
}

QList<CanvasElement> BoardStore::readElements(bool listed)
{
    const auto rows = database_->read([](Database& db) { return db.query(QStringLiteral("SELECT id, payload FROM elements WHERE deleted_at IS NULL")); });
    const StoredElement::AssetLocator locator = StoredElementCodec::locator(assetDirectory_);
    struct Decoded {
        std::optional<QUuid> id;
        StoredElement record;
        std::optional<CanvasElement> element;
    };
    std::vector<Decoded> decoded(rows.size());
    inSlices(qsizetype(rows.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const SqlRow& row = rows[size_t(i)];
            Decoded& out = decoded[size_t(i)];
            out.id = parseUuid(row.text(QStringLiteral("id")));
            if (!out.id)
                continue; // such a row cannot be keyed; it stays as it is in the database
            out.record = StoredElement::decode(row.blob(QStringLiteral("payload")));
            out.element = out.record.canvasElement(locator);
        }
    });
    previous_.clear();
    previousCanvas_.clear();
    previous_.reserve(qsizetype(decoded.size()));
    previousCanvas_.reserve(qsizetype(decoded.size()));
    QList<CanvasElement> elements;
    if (listed)
        elements.reserve(qsizetype(decoded.size()));
    for (Decoded& row : decoded) {
        if (!row.id)
            continue;
        previous_.insert(*row.id, std::move(row.record));
        if (row.element) {
            if (listed)
                elements.append(*row.element);
            previousCanvas_.insert(*row.id, std::move(*row.element));
        }
    }
    annotationTally_.rebuild(previousCanvas_);
    canvasDecodedFromStored_ = true;
    std::stable_sort(elements.begin(), elements.end(), lessInStackingOrder);
    return elements;
}

std::optional<QList<CanvasElement>> BoardStore::takeOpeningElements()
{
    std::lock_guard lock(openingMutex_);
    return std::exchange(openingElements_, std::nullopt);
}

std::pair<qint64, qint64> BoardStore::openingRevisions() const
{
    std::lock_guard lock(openingMutex_);
    return {openedWorkingRevision_, openedSavedRevision_};
}

QFuture<void> BoardStore::checked() const
{
    std::lock_guard lock(openingMutex_);
    return checked_;
}

void BoardStore::releaseRefusedCopy(bool keepWrites)
{
    onExecutor([&] {
        if (!refusal_ || !refusedFreshCopyAt_ || !database_)
            return;
        const qint64 revision = database_->read([](Database& db) { return BoardDatabase::revision(db); });
        if (keepWrites && revision > *refusedFreshCopyAt_) {
            qCWarning(lcStore) << "The edits made on" << packagePath_ << "while its checks ran stay in its working copy";
            return;
        }
        database_->close();
        database_.reset();
        PackageFiles::removeTree(workingDirectory_);
        refusedFreshCopyAt_.reset();
    });
}

bool BoardStore::prepareWorkingCopy(const std::function<void()>& beforeRemoving)
{
    const QString workingDatabase = workingDirectory_ + u'/' + BoardPackage::databaseName;
    if (PackageFiles::inspectIfPresent(workingDatabase)) {
        qint64 workingRevision = 0;
        {
            const std::shared_ptr<DatabaseQueue> probe = DatabaseQueue::open(workingDatabase, BoardDatabase::defaultOptions(false));
            workingRevision = probe->read([](Database& db) { return BoardDatabase::revision(db); });
            probe->close();
        }
        if (workingRevision < savedRevision_) {
            if (beforeRemoving)
                beforeRemoving();
            PackageFiles::removeTree(workingDirectory_);
            // A stale copy left in place would be opened as the board and
            // its next save would overwrite the newer package.
            if (PackageFiles::inspectIfPresent(workingDatabase))
                throw FileOperationError(ENOTEMPTY, workingDirectory_);
        }
    }
    if (PackageFiles::inspectIfPresent(workingDatabase))
        return false;

    // A folder without its database is what a copy interrupted by a crash
    // leaves; it holds nothing worth keeping. The database is moved in last,
    // so its presence always means the assets beside it are complete.
    buildWorkingCopy(packagePath_);
    return true;
}

void BoardStore::buildWorkingCopy(const QString& packagePath)
{
    // Every entry is on disk before the entry that relies on it: after a
    // power cut the folder may hold less than was written, never a database
    // beside an asset folder that did not survive.
    const QString workingDatabase = workingDirectory_ + u'/' + BoardPackage::databaseName;
    PackageFiles::removeTree(workingDirectory_);
    PackageFiles::makeDirectory(workingDirectory_);
    syncPath(QFileInfo(workingDirectory_).absolutePath());
    const QString packageAssets = packagePath + u'/' + BoardPackage::assetsName;
    if (PackageFiles::inspectIfPresent(packageAssets)) {
        PackageFiles::linkTree(packageAssets, assetDirectory_); // flushes every folder it fills
    } else {
        PackageFiles::makeDirectory(assetDirectory_);
        syncPath(assetDirectory_);
    }
    syncPath(workingDirectory_); // its "assets" entry
    const QString partial = workingDatabase + QStringLiteral(".partial");
    PackageFiles::copyFile(packagePath + u'/' + BoardPackage::databaseName, partial);
    moveNoReplace(partial, workingDatabase);
    syncPath(workingDirectory_);
}

QSet<QString> BoardStore::unreadableAssets(const QSet<QString>& hashes, const QString& assetDirectory)
{
    const QList<QString> named = hashes.values();
    std::vector<char> readable(static_cast<size_t>(named.size()), 1);
    inSlices(named.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const QString& hash = named[i];
            if (!BoardPackage::isHexHash(hash))
                continue; // names no file; the codec never writes such a name
            const QByteArray path = QFile::encodeName(BoardPackage::assetPath(assetDirectory, hash));
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            struct stat info {};
            readable[size_t(i)] = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
            if (fd >= 0)
                ::close(fd);
        }
    });
    QSet<QString> unreadable;
    for (qsizetype i = 0; i < named.size(); ++i) {
        if (!readable[size_t(i)])
            unreadable.insert(named[i]);
    }
    return unreadable;
}

QSet<QString> BoardStore::liveAssetHashes() const
{
    QSet<QString> hashes;
    for (auto it = previous_.cbegin(); it != previous_.cend(); ++it)
        hashes.unite(it.value().referencedAssets());
    return hashes;
}

bool BoardStore::repairWorkingAssets(const QString& packagePath, const QString& packageNow, const QSet<QString>& damaged, bool& madeWorkingCopy)
{
    // A working copy kept from an earlier run is trusted only as far as it
    // checks out: a power cut may have kept its database and lost pictures
    // (or the whole asset folder) beside it. The package is intact.
    const std::optional<PackageFiles::Entry> folder = PackageFiles::inspectIfPresent(assetDirectory_);
    const bool folderBroken = !folder || !folder->isDirectory || folder->isLink;
    if (!folderBroken && damaged.isEmpty())
        return false;
    const qint64 workingRevision = database_->read([](Database& db) { return BoardDatabase::revision(db); });
    qCWarning(lcStore) << "The working copy of" << packagePath << "lacks" << damaged.size() << "pictures";
    if (workingRevision <= savedRevision_) {
        // Nothing in it that the package lacks: it is made again whole.
        database_->close();
        database_.reset();
        previous_.clear();
        previousCanvas_.clear();
        buildWorkingCopy(packageNow);
        madeWorkingCopy = true;
        loadWorkingCopy(packagePath);
        openingNotices_.append(QStringLiteral("Some files of this board's working copy were missing, so it was made again from the board file."));
        return true;
    }
    // It holds unsaved work: only the pictures are taken from the package.
    if (folderBroken) {
        PackageFiles::removeTree(assetDirectory_);
        PackageFiles::makeDirectory(assetDirectory_);
        syncPath(workingDirectory_);
    }
    const QString packageAssets = packageNow + u'/' + BoardPackage::assetsName;
    SyncBatch flushes;
    QSet<QString> folders;
    int restored = 0;
    for (const QString& hash : damaged) {
        const QString from = BoardPackage::assetPath(packageAssets, hash);
        if (!unreadableAssets({hash}, packageAssets).isEmpty())
            continue;
        const QString to = BoardPackage::assetPath(assetDirectory_, hash);
        PackageFiles::makePath(QFileInfo(to).absolutePath());
        PackageFiles::removeTree(to);
        PackageFiles::linkOrCopy(from, to);
        flushes.add(to);
        folders.insert(QFileInfo(to).absolutePath());
        ++restored;
    }
    for (const QString& path : std::as_const(folders))
        flushes.add(path);
    flushes.add(assetDirectory_);
    flushes.finish();
    if (restored > 0)
        openingNotices_.append(QStringLiteral("Some pictures of this board's unsaved changes were missing; they were taken again from the board file."));
    return true;
}

void BoardStore::noteMissingPictures(const QSet<QString>& missing)
{
    missingAssets_ = missing;
    if (missing.isEmpty())
        return;
    QStringList names;
    for (auto it = previous_.cbegin(); it != previous_.cend(); ++it) {
        if (it.value().referencedAssets().intersects(missing))
            names.append(missingPictureName(it.value()));
    }
    names.sort(Qt::CaseInsensitive);
    qCWarning(lcStore) << "Pictures missing from" << packagePath_ << ":" << names;
    constexpr qsizetype kNamesShown = 5;
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && i < kNamesShown; ++i)
        shown.append(QStringLiteral("\u201C") + names[i] + QStringLiteral("\u201D"));
    QString text = names.size() == 1 ? QStringLiteral("The picture of %1 is missing").arg(shown.first())
                                     : QStringLiteral("The pictures of %1 are missing").arg(shown.join(QStringLiteral(", ")));
    if (names.size() > kNamesShown)
        text += QStringLiteral(" (and %1 more)").arg(names.size() - kNamesShown);
    openingNotices_.append(text + QStringLiteral("; the board shows them as missing."));
}

QString BoardStore::missingPictureName(const StoredElement& record)
{
    if (record.originalFilename && !record.originalFilename->trimmed().isEmpty())
        return record.originalFilename->trimmed();
    return QStringLiteral("an untitled picture");
}

void BoardStore::setRetainedElements(const QString& holder, const QSet<QUuid>& ids)
{
    onExecutor([&] {
        if (ids.isEmpty())
            retainedElements_.remove(holder);
        else
            retainedElements_.insert(holder, ids);
    });
}

QStringList BoardStore::openingNotices()
{
    return onExecutor([&] { return openingNotices_; });
}

void BoardStore::sweepWorkingTemporaries()
{
    // Only this store writes into its working copy, and it has not started:
    // what a kill left half written predates this process. Asset files are
    // named by their hash; any other file in an asset folder is a write that
    // never finished.
    const qint64 start = StagingFolders::processStartNanoseconds();
    const auto removeIfLeftover = [start](const QString& path) {
        const std::optional<PackageFiles::Entry> entry = PackageFiles::inspectIfPresent(path);
        if (entry && entry->isRegular && !entry->isLink && entry->modifiedNanoseconds < start)
            ::unlink(QFile::encodeName(path).constData());
    };
    for (const QString& name : PackageFiles::list(workingDirectory_)) {
        if ((name.startsWith(QStringLiteral(".staging-")) && name.endsWith(QStringLiteral(".tmp"))) || name.endsWith(QStringLiteral(".partial")))
            removeIfLeftover(workingDirectory_ + u'/' + name);
    }
    const std::optional<PackageFiles::Entry> assets = PackageFiles::inspectIfPresent(assetDirectory_);
    if (!assets || !assets->isDirectory || assets->isLink)
        return; // the checks after loading find and mend it
    for (const QString& folder : PackageFiles::list(assetDirectory_)) {
        const QString folderPath = assetDirectory_ + u'/' + folder;
        const PackageFiles::Entry entry = PackageFiles::inspect(folderPath);
        if (!entry.isDirectory || entry.isLink)
            continue;
        for (const QString& name : PackageFiles::list(folderPath)) {
            if (!BoardPackage::isHexHash(name))
                removeIfLeftover(folderPath + u'/' + name);
        }
    }
}

std::optional<qint64> BoardStore::manifestModificationTime() const
{
    try {
        if (const auto entry = PackageFiles::inspectIfPresent(packagePath_ + u'/' + BoardPackage::manifestName))
            return entry->modifiedNanoseconds;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

QString BoardStore::packagePath()
{
    return onExecutor([&] { return packagePath_; });
}

void BoardStore::updatePackagePath(const QString& packagePath)
{
    onExecutor([&] {
        if (BoardPackage::manifest(packagePath).boardID != boardID_)
            throw PersistenceError::invalidPackage(QStringLiteral("Board identity mismatch"));
        packagePath_ = packagePath;
    });
}

qint64 BoardStore::workingRevision()
{
    return onExecutor([&] { return database_->read([](Database& db) { return BoardDatabase::revision(db); }); });
}

std::optional<qint64> BoardStore::workingRevisionIfIdle()
{
    // A reader of the file (a search index reading the board) counts as
    // work too: the caller never waits behind it.
    const std::optional<std::optional<qint64>> revision = executor_.tryRunInline(
        [&] { return database_->tryRead([](Database& db) { return BoardDatabase::revision(db); }); });
    return revision ? *revision : std::nullopt;
}

qint64 BoardStore::savedRevision()
{
    return onExecutor([&] { return savedRevision_; });
}

bool BoardStore::hasUnsavedChanges()
{
    // Commits since the last save count even when the revisions claim the
    // package holds them (a save refuses such a board rather than skip it).
    return onExecutor([&] { return unsavedCommits_; }) || workingRevision() > savedRevision();
}

std::optional<double> BoardStore::firstUnsavedAt()
{
    return onExecutor([&] { return firstUnsavedAt_; });
}

void BoardStore::setStatusHandler(std::function<void(const BoardSaveStatus&)> handler)
{
    onExecutor([&] {
        statusHandler_ = std::move(handler);
        lastReported_.reset();
        report(BoardSaveStatus::saved());
    });
}

void BoardStore::setSaveStepHook(std::function<void(SaveStep)> hook)
{
    onExecutor([&] { saveStepHook_ = std::move(hook); });
}

void BoardStore::rememberReferenceChange(qint64 revision, const QSet<QUuid>& elements)
{
    if (const auto replaced = referenceChangeHistory_.constFind(revision); replaced != referenceChangeHistory_.cend())
        referenceChangeHistoryElements_ -= replaced->size();
    referenceChangeHistory_.insert(revision, elements);
    referenceChangeHistoryElements_ += elements.size();
    while (referenceChangeHistory_.size() > 1
           && (referenceChangeHistory_.firstKey() < revision - changeHistoryRevisions_
               || referenceChangeHistoryElements_ > changeHistoryElements_)) {
        referenceChangeHistoryElements_ -= referenceChangeHistory_.begin()->size();
        referenceChangeHistory_.erase(referenceChangeHistory_.begin());
    }
}

void BoardStore::report(const BoardSaveStatus& status)
{
    if (!statusHandler_ || !QCoreApplication::instance())
        return;
    lastReported_ = status;
    runOnMainThread([handler = statusHandler_, status] { handler(status); });
}

void BoardStore::notifyMetadata(NoticePace pace)
{
    if (!QCoreApplication::instance())
        return;
    const double now = clock_->monotonicSeconds();
    if (pace == NoticePace::Paced) {
        // An announcement already due covers this change too.
        if (metadataNoticeTimer_)
            return;
        if (lastMetadataNoticeAt_ && now < *lastMetadataNoticeAt_ + kMetadataNoticeInterval) {
            const quint64 generation = ++metadataNoticeGeneration_;
            metadataNoticeTimer_ = scheduleOnActor(*lastMetadataNoticeAt_ + kMetadataNoticeInterval - now,
                                                   &BoardStore::runPacedMetadataNotice, generation);
            return;
        }
    } else if (metadataNoticeTimer_) {
        // This announcement covers the one that was waiting.
        clock_->cancel(*metadataNoticeTimer_);
        metadataNoticeTimer_.reset();
    }
    lastMetadataNoticeAt_ = now;
    postMetadataNotice();
}

void BoardStore::runPacedMetadataNotice(quint64 generation)
{
    if (!metadataNoticeTimer_ || generation != metadataNoticeGeneration_)
        return; // sent or replaced after it fired
    metadataNoticeTimer_.reset();
    lastMetadataNoticeAt_ = clock_->monotonicSeconds();
    postMetadataNotice();
}

void BoardStore::postMetadataNotice()
{
    // One announcement waiting on the main thread covers every change made
    // before it runs; commits in between need not queue their own.
    if (metadataNoticePending_->exchange(true))
        return;
    runOnMainThread([boardID = boardID_, pending = metadataNoticePending_] {
        pending->store(false);
        Q_EMIT BoardNotifications::instance().metadataChanged(boardID);
    });
}

void BoardStore::discardWorkingCopy()
{
    onExecutor([&] {
        cancelPendingSave();
        discarded_ = true;
        if (database_)
            database_->close();
        database_.reset();
        PackageFiles::removeTree(workingDirectory_);
        if (PackageFiles::inspectIfPresent(workingDirectory_))
            throw FileOperationError(ENOTEMPTY, workingDirectory_);
    });
}

QList<CanvasElement> BoardStore::loadElements()
{
    return onExecutor([&] {
        QList<CanvasElement> elements;
        elements.reserve(previous_.size());
        if (canvasDecodedFromStored_) {
            // Nothing was committed since loading: the elements decoded then
            // are exactly what decoding again would give.
            for (auto it = previousCanvas_.cbegin(); it != previousCanvas_.cend(); ++it)
                elements.append(it.value());
        } else {
            const StoredElement::AssetLocator locator = StoredElementCodec::locator(assetDirectory_);
            for (auto it = previous_.cbegin(); it != previous_.cend(); ++it) {
                if (std::optional<CanvasElement> element = it.value().canvasElement(locator))
                    elements.append(std::move(*element));
            }
        }
        std::stable_sort(elements.begin(), elements.end(), lessInStackingOrder);
        return elements;
    });
}

QHash<QUuid, StoredElement> BoardStore::storedElements()
{
    return onExecutor([&] { return previous_; });
}

QMap<qint64, QSet<QUuid>> BoardStore::referenceChangeHistory()
{
    return onExecutor([&] { return referenceChangeHistory_; });
}

void BoardStore::commit(const QList<CanvasElement>& elements, qint64 serial, const QUuid& actorID, const std::optional<Receipt>& receipt,
                        const std::optional<CommitBase>& base)
{
    // A commit creates no thread-bound objects: when the store is idle the
    // caller runs it, sparing two thread hand-offs per edit.
    executor_.runSyncInline([&] {
        try {
            commitImpl(elements, serial, actorID, receipt, base);
        } catch (const std::exception& error) {
            // Media and rows go into the private working copy, wherever the
            // data folder lies: a full disk there is the board's failure and
            // names the board, not the hidden folder (the log keeps it).
            qCWarning(lcStore) << "Committing to" << packagePath_ << "failed:" << error.what();
            std::rethrow_exception(PackageFiles::failureNamingPackage(error, packagePath_));
        }
    });
}

void BoardStore::commitImpl(const QList<CanvasElement>& elements, qint64 serial, const QUuid& actorID, const std::optional<Receipt>& receipt,
                            const std::optional<CommitBase>& base)
{
    if (lastSerial_ >= serial)
        return;
    lastSerial_ = serial;
    if (!database_) {
        if (refusal_)
            std::rethrow_exception(refusal_);
        throw PersistenceError::workspaceUnavailable();
    }

    // The elements that may differ from the last commit and the ids that left.
    // A diff from the snapshot this store last took names them at the cost of
    // the edit; without one (or after a failed commit, or while stored forms
    // without an element wait to be removed) every element is looked at.
    QList<const CanvasElement*> candidates;
    QList<QUuid> removed;
    // A list naming one id twice (no caller sends one) cannot be tallied
    // element by element: it is checked whole and the tally rebuilt.
    bool repeatedIDs = false;
    const bool fromDiff = base && base->serial == committedSerial_ && previous_.size() == previousCanvas_.size();
    if (fromDiff) {
        candidates.reserve(base->diff.added.size() + base->diff.updated.size());
        for (const ElementDiff::Placed& placed : base->diff.added)
            candidates.append(&placed.element);
        for (const ElementDiff::Update& update : base->diff.updated)
            candidates.append(&update.after);
        for (const ElementDiff::Placed& placed : base->diff.removed) {
            if (previous_.contains(placed.element.id))
                removed.append(placed.element.id);
        }
    } else {
        candidates.reserve(elements.size());
        QSet<QUuid> listed;
        listed.reserve(elements.size());
        for (const CanvasElement& element : elements) {
            listed.insert(element.id);
            candidates.append(&element);
        }
        repeatedIDs = listed.size() != elements.size();
        for (auto it = previous_.cbegin(); it != previous_.cend(); ++it) {
            if (!listed.contains(it.key()))
                removed.append(it.key());
        }
    }

    // The board-wide annotation rules. Elements outside the candidates equal
    // what the last commit received, so the board after this commit is the
    // tallied one with the changed annotation lists swapped in and the
    // removed elements taken out: only those are looked at.
    AnnotationTally::Change annotationChange;
    annotationChange.removed = removed;
    for (const CanvasElement* element : std::as_const(candidates)) {
        const auto it = previousCanvas_.constFind(element->id);
        if (it == previousCanvas_.cend() || it->annotations != element->annotations)
            annotationChange.replaced.insert(element->id, AnnotationTally::Share::of(element->annotations));
    }
    if (!elements.isEmpty() && !annotationChange.replaced.isEmpty()) {
        const bool keepsRules = repeatedIDs ? AnnotationTally::boardValid(elements, annotationTally_.byteLimit()) : annotationTally_.accepts(annotationChange);
        if (!keepsRules)
            throw PersistenceError::invalidElement();
    }

    const double now = unixSeconds(clock_->now());

    // Only the records that really change are built; `previous_` is updated
    // in place after the write, so the stored forms of the other elements
    // are neither copied nor compared.
    QHash<QUuid, StoredElement> changedRecords;
    QList<PreparedAsset> assets;
    QList<const CanvasElement*> differing; // received values that may differ from previousCanvas_
    StoredImageFiles written;               // image bytes this commit wrote as files
    for (const CanvasElement* candidate : std::as_const(candidates)) {
        const CanvasElement& element = *candidate;
        const auto canvas = previousCanvas_.constFind(element.id);
        const auto stored = previous_.constFind(element.id);
        std::optional<StoredElement> record;
        if (canvas != previousCanvas_.cend() && stored != previous_.cend() && canvas->kind == element.kind) {
            if (!withinStoredBounds(element))
                throw PersistenceError::invalidElement();
            if (storedFormMatches(*stored, element) && !changedRecords.contains(element.id))
                continue;
            differing.append(candidate);
            record = *stored;
            record->x = element.position.x();
            record->y = element.position.y();
            record->width = element.size.width();
            record->height = element.size.height();
            record->rotation = element.rotation;
            record->zIndex = element.zIndex;
            record->noteStyle = element.noteStyle;
            record->originalFilename = element.originalFilename;
            record->pasteOrigin = element.pasteOrigin;
            record->annotations = element.annotations.isEmpty() ? std::nullopt : std::optional(element.annotations);
            record->capture = element.capture;
            record->labels = element.labels.isEmpty() ? std::nullopt : std::optional(element.labels);
            record->provenance = element.provenance;
        } else {
            differing.append(candidate);
            StoredElementCodec::Encoded encoded = StoredElementCodec::encode(element, assetDirectory_);
            noteWrittenImageFile(written, element, encoded, assetDirectory_);
            record = std::move(encoded.element);
            assets.append(encoded.assets);
        }
        if (stored != previous_.cend() && *stored == *record) {
            changedRecords.remove(element.id);
            continue;
        }
        changedRecords.insert(element.id, std::move(*record));
    }
    const QList<QUuid> changed = changedRecords.keys();

    if (changed.isEmpty() && removed.isEmpty() && !receipt) {
        committedSerial_ = serial;
        return;
    }

    const auto previousOf = [this](const QUuid& id) -> const StoredElement* {
        const auto it = previous_.constFind(id);
        return it == previous_.cend() ? nullptr : &*it;
    };
    const QString board = uuidText(boardID_);
    const QString actor = uuidText(actorID);
    const qint64 revision = database_->write([&](Database& db) {
        for (const PreparedAsset& asset : assets) {
            db.execute(QStringLiteral("INSERT OR IGNORE INTO assets (hash, mime_type, pixel_width, pixel_height, byte_count, role) VALUES (?, ?, ?, ?, ?, ?)"),
                       {asset.hash, asset.mimeType, asset.pixelWidth, asset.pixelHeight, asset.byteCount, asset.role});
        }
        QHash<QUuid, QByteArray> encoded;
        for (const QUuid& id : changed) {
            const StoredElement& record = *changedRecords.constFind(id);
            const StoredElement* before = previousOf(id);
            const QByteArray json = record.encoded();
            encoded.insert(id, json);
            db.execute(QStringLiteral("INSERT INTO elements (id, payload, deleted_at) VALUES (?, ?, NULL) ON CONFLICT(id) DO UPDATE SET payload=excluded.payload, deleted_at=NULL"),
                       {uuidText(id), json});
            if (bindingChanged(before, record))
                MetadataRepository::bind(record, db);
            const std::optional<QList<ElementAnnotation>> oldList = before ? before->annotations : std::nullopt;
            if (record.annotations && (!oldList || *oldList != *record.annotations))
                AnnotationRepository::replace(id, *record.annotations, db);
            else if (!record.annotations && oldList)
                AnnotationRepository::replace(id, {}, db);
        }
        for (const QUuid& id : removed) {
            db.execute(QStringLiteral("UPDATE elements SET deleted_at=? WHERE id=?"), {now, uuidText(id)});
            AnnotationRepository::replace(id, {}, db);
        }
        if (receipt) {
            db.execute(QStringLiteral("INSERT INTO transfer_receipts(id,payload) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET payload=excluded.payload"),
                       {receipt->id, receipt->payload});
        }
        const QString group = uuidText(makeUuid());
        for (const QUuid& id : changed) {
            const StoredElement* before = previousOf(id);
            db.execute(QStringLiteral("INSERT INTO changes (id, board_id, actor_id, group_id, kind, element_id, payload, inverse_payload, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       {uuidText(makeUuid()), board, actor, group, changeKind(before, *changedRecords.constFind(id)), uuidText(id), encoded[id],
                        before ? QVariant(before->encoded()) : QVariant(), now});
        }
        for (const QUuid& id : removed) {
            db.execute(QStringLiteral("INSERT INTO changes (id, board_id, actor_id, group_id, kind, element_id, payload, inverse_payload, created_at) VALUES (?, ?, ?, ?, 'delete', ?, NULL, ?, ?)"),
                       {uuidText(makeUuid()), board, actor, group, uuidText(id), previousOf(id)->encoded(), now});
        }
        db.execute(QStringLiteral("UPDATE board SET revision=revision+1, updated_at=?"), {now});
        return BoardDatabase::revision(db);
    });

    QSet<QUuid> history(changed.cbegin(), changed.cend());
    history.unite(QSet<QUuid>(removed.cbegin(), removed.cend()));
    rememberReferenceChange(revision, history);

    canvasDecodedFromStored_ = false;
    for (const QUuid& id : removed) {
        previous_.remove(id);
        previousCanvas_.remove(id);
    }
    for (auto it = changedRecords.begin(); it != changedRecords.end(); ++it)
        previous_.insert(it.key(), std::move(it.value()));
    for (const CanvasElement* element : std::as_const(differing)) {
        CanvasElement kept = *element;
        written.apply(kept); // the file, not the bytes
        previousCanvas_.insert(element->id, std::move(kept));
    }
    writtenImageFiles_.merge(written);
    // Every element whose annotations changed is among `differing`: its
    // stored annotations changed with them.
    if (repeatedIDs)
        annotationTally_.rebuild(previousCanvas_);
    else
        annotationTally_.apply(annotationChange);
    committedSerial_ = serial;

    markCommitted();
    if (refusal_) {
        // Kept in the working copy only: the package is never saved into.
        report(BoardSaveStatus::failed(describeFailure(refusal_)));
        return;
    }
    report(BoardSaveStatus::saving());
    scheduleSaveImpl();
    notifyMetadata();
    wakeMetadataWorker();
}

StoredImageFiles BoardStore::takeWrittenImageFiles()
{
    return onExecutor([&] {
        StoredImageFiles taken;
        taken.files = std::exchange(writtenImageFiles_.files, {});
        return taken;
    });
}

void BoardStore::markUnsaved()
{
    if (!firstUnsavedAt_)
        firstUnsavedAt_ = clock_->monotonicSeconds();
}

void BoardStore::markCommitted()
{
    markUnsaved();
    unsavedCommits_ = true;
    structureChanged_ = true;
    // Bindings may move between sources: every item is read again.
    recordMetadataChange(std::nullopt);
}

} // namespace quorvel
