#include "search/index/reference_index.h"

#include "platform/future_support.h"
#include "platform/main_thread.h"
#include "platform/process_pools.h"
#include "platform/serial_executor.h"
#include "platform/uuid_text.h"
#include "search/index/index_support.h"
#include "search/index/reference_projection.h"
#include "store/board_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>

#include <sys/stat.h>

namespace quorvel {

namespace {

// Runs `work(BoardStore&)` on the store's executor and waits for it.
template <typename F>
auto onStore(const std::shared_ptr<BoardStore>& store, F work) -> std::invoke_result_t<F, BoardStore&>
{
    auto future = store->run(std::move(work));
    const BlockingPoolWait wait;
    if constexpr (std::is_void_v<std::invoke_result_t<F, BoardStore&>>)
        future.waitForFinished();
    else
        return future.result();
}

// How many closed boards are read ahead of the one being written.
constexpr size_t kReadAhead = 3;

// How many references a first fill writes between two commits.
constexpr qsizetype kFillGroupReferences = 25000;

QString joined(const QStringList& parts)
{
    return parts.join(QLatin1Char(':'));
}

// What identifies one version of a closed package's manifest without
// reading it: a save replaces the file (a new inode) or at least moves its
// change time, kept to the nanosecond. Empty when the file cannot be seen.
QString reconcileManifestStamp(const BoardInfo& board, const QString& projectTitle, const QString& projectText)
{
    struct stat info {};
    const QByteArray file = QFile::encodeName(QDir(board.url).filePath(QStringLiteral("manifest.json")));
    if (::stat(file.constData(), &info) != 0)
        return {};
    return joined({QDir::cleanPath(board.url), board.title, projectTitle, projectText,
        QString::number(quint64(info.st_dev)), QString::number(quint64(info.st_ino)), QString::number(qint64(info.st_size)),
        QString::number(qint64(info.st_mtim.tv_sec)), QString::number(qint64(info.st_mtim.tv_nsec)),
        QString::number(qint64(info.st_ctim.tv_sec)), QString::number(qint64(info.st_ctim.tv_nsec))});
}

// What an open board is indexed as: its revision and where it stands.
QString reconcileLiveFingerprint(qint64 revision, const QString& path, const BoardInfo& board, const QString& projectTitle,
                                 const QString& projectText)
{
    return QStringLiteral("live:") + joined({QString::number(revision), path, board.title, projectTitle, projectText});
}

} // namespace

QFuture<ReconcileReport> ReferenceIndex::refreshThen(std::function<void()> work)
{
    return refreshThen(std::move(work), {});
}

bool ReferenceIndex::listingUnchanged(const ReferenceWorkspace& workspace, bool hasSource)
{
    if (!hasSource)
        return true;
    try {
        return unchangedSince(workspace);
    } catch (const std::exception& error) {
        index_support::ignoreFailure(QStringLiteral("A refresh that cannot tell what changed runs in full"), error);
    }
    return false;
}

bool ReferenceIndex::runQuickIfUnchanged(const ReferenceWorkspace& workspace, bool hasSource,
                                         const std::function<bool()>& quick, QPromise<ReconcileReport>& promise)
{
    // Only with nothing under way: no refresh between its short steps (it
    // may be reading a board's file), no task on the index, nobody on the
    // index's file (a related search reads it off the index).
    if (!runs_->enterIfIdle())
        return false;
    const auto leave = qScopeGuard([this] { runs_->leave(); });
    try {
        const std::optional<std::optional<bool>> ran = executor_.tryRunInline([&] {
            return database_->tryRead([&](Database&) {
                if (!listingUnchanged(workspace, hasSource))
                    return false;
                try {
                    if (!quick())
                        return false;
                    promise.addResult(ReconcileReport {});
                } catch (...) {
                    promise.setException(std::current_exception());
                }
                promise.finish();
                return true;
            });
        });
        return ran && *ran && **ran;
    } catch (const std::exception& error) {
        // The queued run meets the same failure and reports it.
        index_support::ignoreFailure(QStringLiteral("A search that cannot run at once is queued"), error);
    }
    return false;
}

QFuture<ReconcileReport> ReferenceIndex::refreshThen(std::function<void()> work, std::function<bool()> quick)
{
    WorkspaceSource source;
    {
        const std::lock_guard lock(sourceMutex_);
        source = source_;
    }
    auto promise = std::make_shared<QPromise<ReconcileReport>>();
    QFuture<ReconcileReport> result = promise->future();
    promise->start();
    QFuture<ReferenceWorkspace> listing;
    try {
        // Without a source there is nothing to refresh: an empty listing
        // changes nothing, and `work` runs alone.
        listing = source ? source() : QtFuture::makeReadyFuture(ReferenceWorkspace {});
    } catch (...) {
        promise->setException(std::current_exception());
        promise->finish();
        return result;
    }
    if (!listing.isFinished() || listing.resultCount() < 1) {
        // The listing comes later (or not at all): the whole run, as
        // refreshAsync's, reports what became of it.
        if (isMainThread())
            listing = settledOnMainThread(listing);
        listing.then(QtFuture::Launch::Async, [this, gate = runs_, promise, work = std::move(work)](QFuture<ReferenceWorkspace> done) {
            runRefresh(this, gate, promise, done, work);
        });
        return result;
    }
    const bool hasSource = static_cast<bool>(source);
    if (quick && runQuickIfUnchanged(listing.result(), hasSource, quick, *promise))
        return result;
    executor_.run([this, gate = runs_, promise, hasSource, workspace = listing.result(), work = std::move(work)] {
        if (!gate->enter()) {
            promise->setException(std::make_exception_ptr(ReconcileCancelled()));
            promise->finish();
            return;
        }
        if (!listingUnchanged(workspace, hasSource)) {
            gate->leave();
            // Something changed: the run leaves the index's strand, which it
            // takes only for its short steps.
            ProcessPools::background()->start([this, gate, promise, workspace, work] {
                runRefresh(this, gate, promise, QtFuture::makeReadyFuture(workspace), work);
            });
            return;
        }
        try {
            work();
            promise->addResult(ReconcileReport {});
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
        gate->leave();
    });
    return result;
}

void ReferenceIndex::runRefresh(ReferenceIndex* index, const std::shared_ptr<RunGate>& gate,
                                const std::shared_ptr<QPromise<ReconcileReport>>& promise,
                                const QFuture<ReferenceWorkspace>& listing, const std::function<void()>& work)
{
    // The index is reached only through an open gate: a closed one means
    // it is shutting down or gone.
    if (!gate->enter()) {
        promise->setException(std::make_exception_ptr(ReconcileCancelled()));
        promise->finish();
        return;
    }
    try {
        QFuture<ReferenceWorkspace> settled = listing;
        settled.waitForFinished(); // rethrows the listing's failure
        // A listing dropped without an answer (its owner went away).
        if (settled.resultCount() < 1)
            throw ReconcileCancelled();
        const ReferenceWorkspace workspace = settled.result();
        promise->setProgressRange(0, static_cast<int>(workspace.boards.size()));
        ReconcileReport report = index->reconcileImpl(workspace, [promise] { return promise->isCanceled(); },
            [promise](int visited, int) { promise->setProgressValue(visited); });
        if (work)
            index->onIndex(work);
        promise->addResult(std::move(report));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
    gate->leave();
}

bool ReferenceIndex::unchangedSince(const ReferenceWorkspace& workspace)
{
    QSet<QUuid> listed;
    for (const BoardInfo& board : workspace.boards) {
        listed.insert(board.id);
        const auto known = fingerprints_.constFind(board.id);
        if (known == fingerprints_.cend())
            return false;
        const QString projectTitle = board.projectID ? workspace.projectTitles.value(*board.projectID) : QString();
        const QString projectText = board.projectID ? uuidText(*board.projectID) : QString();
        if (const std::shared_ptr<BoardStore> store = workspace.openStores.value(board.id)) {
            const std::optional<qint64> revision = store->workingRevisionIfIdle();
            if (!revision
                || *known != reconcileLiveFingerprint(*revision, QDir::cleanPath(board.url), board, projectTitle, projectText))
                return false;
            continue;
        }
        const QString stamp = reconcileManifestStamp(board, projectTitle, projectText);
        const auto closed = closedStamps_.constFind(board.id);
        if (stamp.isEmpty() || closed == closedStamps_.cend() || closed->first != stamp || closed->second != *known)
            return false;
    }
    for (const QUuid& board : indexedBoardIDs()) {
        if (!listed.contains(board))
            return false;
    }
    return true;
}

void ReferenceIndex::countRecord(const QUuid& boardID, int change)
{
    qsizetype& count = boardRecordCounts_[boardID];
    count += change;
    if (count > 0) {
        indexedBoards_.insert(boardID);
        return;
    }
    boardRecordCounts_.remove(boardID);
    indexedBoards_.remove(boardID);
}

// The run holds the index only for its short steps (comparing fingerprints,
// writing a board): the waits for a board's store and the reads of a closed
// board's package happen between them, so searches and other calls go on
// while a busy store or a slow disk holds one board back. Interleaved runs
// at worst rewrite a board twice: every board is written by one replace and
// its bookkeeping is recorded only after that.
ReconcileReport ReferenceIndex::reconcileImpl(const ReferenceWorkspace& workspace, const std::function<bool()>& cancelled,
                                              const ReconcileProgress& progress)
{
    ReconcileReport report;
    bool deferred = false;
    // Runs last, after the reads started below are waited for.
    const auto restoreIndexes = qScopeGuard([&] {
        if (!deferred)
            return;
        try {
            onIndex([&] { restoreDeferredIndexes(); });
        } catch (const std::exception& error) {
            index_support::ignoreFailure(QStringLiteral("The indexes left out of a first fill are built at the next open"), error);
        }
    });
    // A fill that stops early keeps the boards it wrote. Runs before the
    // indexes are restored.
    const auto endGroup = qScopeGuard([&] {
        if (!deferred)
            return;
        try {
            onIndex([&] { commitFillGroup(); });
        } catch (const std::exception& error) {
            index_support::ignoreFailure(QStringLiteral("The boards of a stopped fill that could not be committed are written by the next run"), error);
        }
    });
    const auto titlesOf = [&](const BoardInfo& board) {
        return std::pair(board.projectID ? workspace.projectTitles.value(*board.projectID) : QString(),
                         board.projectID ? uuidText(*board.projectID) : QString());
    };
    // The closed packages' file stamps, taken here and compared with what
    // was indexed in the same step as the listing: an unchanged package
    // costs one file status and no further trip to the index.
    std::vector<QString> stamps(workspace.boards.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        const BoardInfo& board = workspace.boards[i];
        if (workspace.openStores.value(board.id))
            continue;
        const auto [projectTitle, projectText] = titlesOf(board);
        stamps[i] = reconcileManifestStamp(board, projectTitle, projectText);
    }
    std::vector<std::optional<QString>> knownFingerprints(workspace.boards.size());
    onIndex([&] {
        for (size_t i = 0; i < stamps.size(); ++i) {
            if (stamps[i].isEmpty())
                continue;
            const QUuid& id = workspace.boards[i].id;
            const auto known = closedStamps_.constFind(id);
            if (known != closedStamps_.cend() && known->first == stamps[i] && fingerprints_.value(id) == known->second)
                knownFingerprints[i] = known->second;
        }
        // Only a run with boards to write defers the indexes: with nothing
        // changed, an index that holds no references (boards that are all
        // empty) would otherwise drop and rebuild them on every refresh.
        deferred = workspace.boards.size() > 1 && !unchangedSince(workspace) && deferIndexesForFill();
        QSet<QUuid> listed;
        for (const BoardInfo& board : workspace.boards)
            listed.insert(board.id);
        const QSet<QUuid> indexed = indexedBoardIDs();
        for (const QUuid& board : indexed) {
            if (listed.contains(board))
                continue;
            replaceImpl(board, {}, std::nullopt);
            fingerprints_.remove(board);
            closedStamps_.remove(board);
        }
    });
    const int listed = static_cast<int>(workspace.boards.size());
    // Closed boards are read a few boards ahead, so the next packages are
    // read while this one is written; every board is still written in turn.
    std::vector<std::optional<QFuture<ClosedBoardRead>>> reads(workspace.boards.size());
    const auto startRead = [&](size_t i) {
        if (i >= reads.size() || workspace.openStores.value(workspace.boards[i].id))
            return;
        // An unchanged package needs no read, nor a thread to read it.
        if (knownFingerprints[i]) {
            ClosedBoardRead unchanged;
            unchanged.fingerprint = *knownFingerprints[i];
            reads[i] = QtFuture::makeReadyFuture(std::move(unchanged));
            return;
        }
        const BoardInfo board = workspace.boards[i];
        const auto [projectTitle, projectText] = titlesOf(board);
        reads[i] = runInBackground([this, board, projectTitle, projectText] { return readClosedBoard(board, projectTitle, projectText); });
    };
    // A run that stops early still waits for the reads it started.
    const auto waitForReads = qScopeGuard([&] {
        const BlockingPoolWait wait;
        for (std::optional<QFuture<ClosedBoardRead>>& read : reads) {
            if (!read)
                continue;
            try {
                read->waitForFinished();
            } catch (const std::exception& error) {
                index_support::ignoreFailure(QStringLiteral("A board read ahead was not written"), error);
            }
        }
    });
    for (size_t i = 0; i < std::min(reads.size(), kReadAhead); ++i)
        startRead(i);
    int visited = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const BoardInfo& board = workspace.boards[i];
        if (cancelled && cancelled())
            throw ReconcileCancelled();
        startRead(i + kReadAhead);
        if (deferred) {
            onIndex([&] {
                if (fillGroupReferences_ >= kFillGroupReferences)
                    commitFillGroup();
                beginFillGroup();
            });
        }
        const auto [projectTitle, projectText] = titlesOf(board);
        // One board that cannot be read must not make the boards after it
        // unsearchable: it keeps its old rows and fingerprint and is tried
        // again by the next run.
        try {
            if (reads[i]) {
                ClosedBoardRead read;
                {
                    const BlockingPoolWait wait;
                    // Taken, not copied: the board's rows are let go once
                    // written instead of all being held to the end of the run.
                    read = reads[i]->takeResult();
                }
                reads[i].reset();
                writeClosedBoard(board, std::move(read), report);
            } else {
                reconcileBoard(board, projectTitle, projectText, workspace.openStores.value(board.id), report);
            }
        } catch (const std::exception& error) {
            report.failures.insert(board.id, QString::fromUtf8(error.what()));
            index_support::ignoreFailure(QStringLiteral("Board %1 stays as last indexed").arg(uuidText(board.id)), error);
        }
        if (progress)
            progress(++visited, listed);
    }
    if (deferred)
        onIndex([&] { commitFillGroup(); });
    return report;
}

void ReferenceIndex::reconcileBoard(const BoardInfo& board, const QString& projectTitle, const QString& projectText,
                                    const std::shared_ptr<BoardStore>& store, ReconcileReport& report)
{
    const QString path = QDir::cleanPath(board.url);
    if (store) {
        const qint64 revision = onStore(store, [](BoardStore& s) { return s.workingRevision(); });
        const QString fingerprint = reconcileLiveFingerprint(revision, path, board, projectTitle, projectText);
        const QString context = joined({path, board.title, projectTitle, projectText,
            QString::number(reinterpret_cast<quintptr>(store.get()), 16)});
        const std::optional<std::optional<qint64>> plan = onIndex([&]() -> std::optional<std::optional<qint64>> {
            if (fingerprints_.value(board.id) == fingerprint)
                return std::nullopt;
            if (liveContexts_.value(board.id) == context && liveRevisions_.contains(board.id))
                return std::optional<qint64>(liveRevisions_.value(board.id));
            return std::optional<qint64>();
        });
        if (!plan)
            return;
        std::optional<ReferenceProjection::ChangedElements> delta;
        if (*plan) {
            const qint64 previous = **plan;
            delta = onStore(store, [&](BoardStore& s) { return ReferenceProjection::changedSince(s, previous); });
        }
        // The rows are read on this thread through the store's database, not
        // as the store's own work: the store's thread would otherwise spend
        // on every refresh what reading and decoding the changed elements
        // costs, and a board just opened would keep its first edits and its
        // save waiting behind a read of every element.
        QList<ReferenceRecord> records;
        if (delta) {
            records = ReferenceProjection::deltaRecords(*delta, board, projectTitle);
        } else {
            const auto [database, assets] = onStore(store, [](BoardStore& s) { return std::pair(s.database(), s.assetDirectory()); });
            if (!database)
                return; // the board was refused or discarded meanwhile
            records = ReferenceProjection::read(*database, board, projectTitle, assets, std::nullopt);
        }
        onIndex([&] {
            replaceImpl(board.id, std::move(records), delta ? std::optional(delta->ids) : std::nullopt);
            liveContexts_.insert(board.id, context);
            liveRevisions_.insert(board.id, revision);
            fingerprints_.insert(board.id, fingerprint);
        });
        report.rewritten.append(board.id);
        return;
    }

    writeClosedBoard(board, readClosedBoard(board, projectTitle, projectText), report);
}

ReferenceIndex::ClosedBoardRead ReferenceIndex::readClosedBoard(const BoardInfo& board, const QString& projectTitle,
                                                                const QString& projectText)
{
    ClosedBoardRead read;
    // Taken before the manifest is read: a save in between leaves a stamp
    // that the next run no longer finds, so it reads the package again.
    read.stamp = reconcileManifestStamp(board, projectTitle, projectText);
    if (const std::optional<QString> known = knownClosedFingerprint(board, read.stamp)) {
        read.fingerprint = *known;
        return read;
    }
    const QString path = QDir::cleanPath(board.url);
    const BoardManifest manifest = BoardStore::manifest(board.url);
    // The manifest's size and change time join the saved revision: a closed
    // package replaced from outside at the same revision is still re-read.
    const QFileInfo manifestFile(QDir(board.url).filePath(QStringLiteral("manifest.json")));
    read.fingerprint = QStringLiteral("saved:")
        + joined({QString::number(manifest.lastSavedRevision), path, board.title, projectTitle, projectText,
            QString::number(manifestFile.size()), QString::number(manifestFile.lastModified().toMSecsSinceEpoch())});
    if (onIndex([&] {
            if (fingerprints_.value(board.id) != read.fingerprint)
                return false;
            if (!read.stamp.isEmpty())
                closedStamps_.insert(board.id, {read.stamp, read.fingerprint});
            return true;
        }))
        return read;
    DatabaseOptions options;
    options.readOnly = true;
    options.create = false;
    options.prepareStatements = {};
    const auto queue = DatabaseQueue::open(QDir(board.url).filePath(QStringLiteral("canvas.sqlite")), options);
    const QString assets = QDir(board.url).filePath(QStringLiteral("assets"));
    read.records = ReferenceProjection::read(*queue, board, projectTitle, assets, std::nullopt);
    queue->close();
    // Worked out here, off the index, so the write only binds rows.
    read.prepared = prepareRows(board.id, *read.records);
    read.edges = ReferenceLabelGraph::edges(*read.records);
    return read;
}

void ReferenceIndex::writeClosedBoard(const BoardInfo& board, ClosedBoardRead read, ReconcileReport& report)
{
    if (!read.records)
        return;
    const bool written = onIndex([&] {
        // Read ahead, the board may have been written by another run since.
        if (fingerprints_.value(board.id) == read.fingerprint)
            return false;
        replaceImpl(board.id, std::move(*read.records), std::nullopt, std::move(read.prepared), std::move(read.edges));
        fingerprints_.insert(board.id, read.fingerprint);
        if (read.stamp.isEmpty())
            closedStamps_.remove(board.id);
        else
            closedStamps_.insert(board.id, {read.stamp, read.fingerprint});
        return true;
    });
    if (written)
        report.rewritten.append(board.id);
}

std::optional<QString> ReferenceIndex::knownClosedFingerprint(const BoardInfo& board, const QString& stamp)
{
    if (stamp.isEmpty())
        return std::nullopt;
    return onIndex([&]() -> std::optional<QString> {
        const auto known = closedStamps_.constFind(board.id);
        if (known == closedStamps_.cend() || known->first != stamp || fingerprints_.value(board.id) != known->second)
            return std::nullopt;
        return known->second;
    });
}

} // namespace quorvel
