/*
 * Names, claims, identifies and deletes hidden staging packages, and puts back a package whose
 * exchange was cut short. A process-wide set of claimed paths, guarded by one mutex, marks folders
 * this process is working on; a Claim holds its mark until its last copy is gone. The sweeps list
 * unclaimed staging folders, read a board identity from the manifest or else the database, and
 * weigh it with the folder's age against the process start. Background work goes through one
 * single-threaded pool.
 */
#include "store/staging_folders.h"

#include "platform/atomic_file.h"
#include "platform/process_pools.h"
#include "platform/database.h"
#include "platform/logging.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_manifest.h"
#include "store/board_package.h"
#include "store/package_files.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <ctime>
#include <pthread.h>

namespace quorvel {

namespace {

qint64 realtimeNanoseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Anything modified before this moment cannot be the work of this process.
// A forked child is a process of its own: it starts its own clock.
std::atomic<qint64> processStart = [] {
    ::pthread_atfork(nullptr, nullptr, [] { processStart = realtimeNanoseconds(); });
    return realtimeNanoseconds();
}();

QMutex& claimsMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QString>& claims()
{
    static QSet<QString> paths;
    return paths;
}

QThreadPool* removalPool()
{
    // Removals finish before the process ends; one still running when the
    // process is killed is simply cut short, which removePackage's order
    // makes harmless.
    static QThreadPool* pool = ProcessPools::createPool(
        {.name = QStringLiteral("Quorvel package removal"), .maxThreads = 1, .queued = ProcessPools::Queued::Finished});
    return pool;
}

// Type and size are checked before reading, so an oversized or special file is not loaded. A
// failure answers nothing, which the sweeps treat as an unknown identity once the database has
// none either.
std::optional<QUuid> manifestIdentity(const QString& path)
{
    try {
        const QString file = path + u'/' + BoardPackage::manifestName;
        const std::optional<PackageFiles::Entry> entry = PackageFiles::inspectIfPresent(file);
        if (!entry || !entry->isRegular || entry->size > BoardPackage::kMaxManifestBytes)
            return std::nullopt;
        return BoardManifest::decode(PackageFiles::readAll(file)).boardID;
    } catch (const std::exception& failure) {
        qCDebug(lcStore) << "Staging folder without a readable manifest:" << path << failure.what();
        return std::nullopt;
    }
}

std::optional<QUuid> databaseIdentity(const QString& path)
{
    const QString file = path + u'/' + BoardPackage::databaseName;
    try {
        const std::optional<PackageFiles::Entry> entry = PackageFiles::inspectIfPresent(file);
        // SQLite takes a zero-length file for an empty database, which would have no board table
        // to ask.
        if (!entry || !entry->isRegular || entry->size == 0)
            return std::nullopt;
        const std::shared_ptr<DatabaseQueue> queue = DatabaseQueue::open(file, BoardDatabase::defaultOptions(true));
        const QVariant id = queue->read([](Database& db) { return db.scalar(QStringLiteral("SELECT id FROM board LIMIT 1")); });
        queue->close();
        return id.isValid() ? parseUuid(id.toString()) : std::nullopt;
    } catch (const std::exception& failure) {
        qCDebug(lcStore) << "Staging folder without a readable database:" << path << failure.what();
        return std::nullopt;
    }
}

struct Candidate {
    QString path;
    qint64 modifiedNanoseconds = 0;
};

// Unclaimed staging folders (real folders, not links) directly in `folder`.
QList<Candidate> candidatesIn(const QString& folder)
{
    QList<Candidate> found;
    QStringList names;
    try {
        names = PackageFiles::list(folder);
    } catch (const std::exception& failure) {
        qCWarning(lcStore) << "Cannot look for staging leftovers:" << failure.what();
        return found;
    }
    for (const QString& name : names) {
        if (!StagingFolders::isStagingName(name))
            continue;
        const QString path = folder + u'/' + name;
        try {
            const PackageFiles::Entry entry = PackageFiles::inspect(path);
            if (entry.isDirectory && !StagingFolders::isClaimed(path))
                found.append(Candidate{path, entry.modifiedNanoseconds});
        } catch (const std::exception& failure) {
            qCDebug(lcStore) << "Staging leftover vanished while looked at:" << failure.what();
        }
    }
    return found;
}

} // namespace

// Shared by all copies of one Claim; the last copy to go takes the path out of the set. The
// destructor locks the mutex, so that copy must not be dropped by a thread already holding it.
struct StagingFolders::Claim::State {
    QString path;
    ~State()
    {
        QMutexLocker lock(&claimsMutex());
        claims().remove(path);
    }
};

const QString& StagingFolders::Claim::path() const
{
    return state_->path;
}

// The claim is registered before the caller learns the path and can create the folder, so a sweep
// in this process does not find it unclaimed.
StagingFolders::Claim StagingFolders::claimNew(const QString& folder)
{
    return claim(folder + QStringLiteral("/.") + uuidText(makeUuid()) + QStringLiteral(".quorvel"));
}

bool StagingFolders::isClaimed(const QString& path)
{
    QMutexLocker lock(&claimsMutex());
    return claims().contains(path);
}

bool StagingFolders::isStagingName(const QString& name)
{
    static const QString suffix = QStringLiteral(".quorvel");
    // One dot, 36 UUID characters and the 8 of the suffix: 45 in all. A lower-case UUID is turned
    // down below.
    if (name.size() != 1 + 36 + suffix.size() || !name.startsWith(u'.') || !name.endsWith(suffix))
        return false;
    const QString uuid = name.mid(1, 36);
    return uuid == uuid.toUpper() && parseUuid(uuid).has_value();
}

qint64 StagingFolders::processStartNanoseconds()
{
    return processStart;
}

std::optional<QUuid> StagingFolders::identityOf(const QString& path)
{
    if (std::optional<QUuid> id = manifestIdentity(path))
        return id;
    return databaseIdentity(path);
}

// A matching folder goes at any age, since claimed ones were already left out. One without
// identity goes only if older than this process: modified 5 s before the start it is removed, 5 s
// after it is kept. A folder of another board stays. The count is of removals tried, as
// removePackage reports no failure.
int StagingFolders::sweepForBoard(const QString& folder, const QUuid& boardID)
{
    int removed = 0;
    for (const Candidate& candidate : candidatesIn(folder)) {
        const std::optional<QUuid> identity = identityOf(candidate.path);
        const bool ours = identity == boardID;
        const bool orphan = !identity && candidate.modifiedNanoseconds < processStart;
        if (ours || orphan) {
            removePackage(candidate.path);
            ++removed;
        }
    }
    return removed;
}

// Takes only folders older than this process, and of those the ones with no identity or with one
// outside `boardsInFolder`: with A and B listed, an old folder of A stays and one of C goes.
int StagingFolders::sweepLeftovers(const QString& folder, const QSet<QUuid>& boardsInFolder)
{
    int removed = 0;
    for (const Candidate& candidate : candidatesIn(folder)) {
        if (candidate.modifiedNanoseconds >= processStart)
            continue; // possibly an operation of this process still at work
        const std::optional<QUuid> identity = identityOf(candidate.path);
        if (identity && boardsInFolder.contains(*identity))
            continue; // a board's own save leftover: its store removes it
        removePackage(candidate.path);
        ++removed;
    }
    return removed;
}

void StagingFolders::removePackage(const QString& path)
{
    QStringList names;
    try {
        const std::optional<PackageFiles::Entry> entry = PackageFiles::inspectIfPresent(path);
        if (!entry)
            return;
        if (entry->isDirectory)
            names = PackageFiles::list(path);
    } catch (const std::exception& failure) {
        qCDebug(lcStore) << "Removing without a listing:" << path << failure.what();
    }
    for (const QString& name : names) {
        // The manifest goes last, with the folder itself: a removal cut short still leaves it to
        // identify the rest by.
        if (name != BoardPackage::manifestName)
            PackageFiles::removeTree(path + u'/' + name);
    }
    PackageFiles::removeTree(path);
}

void StagingFolders::removePackageInBackground(const QString& path)
{
    // Claimed before queueing, so a sweep skips the folder while the job waits; the copy in the
    // job keeps the claim until it has run.
    const Claim claim = StagingFolders::claim(path);
    removalPool()->start([claim] { removePackage(claim.path()); });
}

void StagingFolders::sweepLeftoversInBackground(const QString& folder, const QSet<QUuid>& boardsInFolder)
{
    removalPool()->start([folder, boardsInFolder] { sweepLeftovers(folder, boardsInFolder); });
}

// Waits for queued sweeps too, as they share the pool. A job on that pool must not call this: it
// would wait for itself.
void StagingFolders::waitForBackgroundRemovals()
{
    removalPool()->waitForDone();
}

StagingFolders::Claim StagingFolders::claim(const QString& path)
{
    // Declared before the lock so that it is destroyed after it: if the insert throws, State's
    // destructor can take the mutex again.
    Claim claim;
    claim.state_ = std::make_shared<Claim::State>();
    claim.state_->path = path;
    QMutexLocker lock(&claimsMutex());
    claims().insert(path);
    return claim;
}

// True only when the package was put back. No aside: nothing to do. Aside without package: it is
// moved into place. Both: the exchange had succeeded, and the aside is removed if `leftover` asks
// for it.
bool StagingFolders::restoreInterruptedExchange(const QString& packagePath, AsideLeftover leftover)
{
    const QString aside = exchangeAsidePath(packagePath);
    if (isClaimed(aside))
        return false; // an exchange of this process is between its renames
    try {
        if (!PackageFiles::inspectIfPresent(aside))
            return false;
        if (!PackageFiles::inspectIfPresent(packagePath)) {
            moveNoReplace(aside, packagePath);
            syncPath(QFileInfo(packagePath).absolutePath());
            return true;
        }
    } catch (const std::exception& failure) {
        // Opening then reports the missing package as it finds it.
        qCWarning(lcStore) << "Cannot restore" << packagePath << "from its aside copy:" << failure.what();
        return false;
    }
    // The new package reached its place; the aside is the one it replaced.
    if (leftover == AsideLeftover::Remove)
        removePackage(aside);
    return false;
}

} // namespace quorvel
