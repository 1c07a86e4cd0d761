#include "workspace/workspace_store.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/logging.h"
#include "platform/user_defaults.h"
#include "platform/user_trash.h"
#include "platform/uuid_text.h"
#include "workspace/board_package_access.h"
#include "store/package_files.h"
#include "store/staging_folders.h"
#include "workspace/board_sessions.h"
#include "workspace/manifest_identity_cache.h"
#include "workspace/project_metadata.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_folder.h"
#include "workspace/workspace_metadata.h"
#include "workspace/workspace_watcher.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace quorvel {

namespace {

constexpr const char* creatingName = ".creating.quorvel";
constexpr const char* inboxPackageName = "Inbox.quorvel";

QString systemFolder(const QString& workspace)
{
    return workspace + u'/' + QString::fromLatin1(WorkspaceFolder::systemFolderName);
}

// Waiting Room candidates: visible entries whose extension is exactly
// "quorvel" (letter case matters here, unlike the folder scan). Links are
// not followed.
QStringList inboxCandidates(const QString& system)
{
    QStringList candidates;
    for (const WorkspaceFolder::Entry& entry : WorkspaceFolder::listAll(system)) {
        if (entry.name.startsWith(u'.') || entry.kind == WorkspaceFolder::EntryKind::SymbolicLink)
            continue;
        if (entry.name.endsWith(QStringLiteral(".quorvel")) && entry.name.size() > 8)
            candidates.append(entry.path);
    }
    return candidates;
}

// The order a file browser shows: case ignored, digit runs compared by value.
// The C locale's collator compares code points and ignores both options, so
// a process without a locale sorts as English does.
QCollator fileBrowserCollator()
{
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void sortByName(QList<ProjectInfo>& projects)
{
    const QCollator collator = fileBrowserCollator();
    std::stable_sort(projects.begin(), projects.end(),
        [&](const ProjectInfo& a, const ProjectInfo& b) { return collator.compare(a.name, b.name) < 0; });
    for (ProjectInfo& project : projects) {
        std::stable_sort(project.boards.begin(), project.boards.end(),
            [&](const BoardInfo& a, const BoardInfo& b) { return collator.compare(a.title, b.title) < 0; });
    }
}

// A save cut short inside the exchange fallback leaves a package under its
// aside name ".<name>.exchange" with nothing at its own name: move it back
// before listing, so the board neither vanishes from the tree nor is lost.
void restoreInterruptedExchanges(const QString& folder)
{
    static const QString suffix = QStringLiteral(".exchange");
    QStringList names;
    try {
        names = PackageFiles::list(folder);
    } catch (const std::exception& failure) {
        qCWarning(lcWorkspace) << "Cannot look for interrupted saves in" << folder << failure.what();
        return;
    }
    for (const QString& name : names) {
        if (name.size() > 1 + suffix.size() && name.startsWith(u'.') && name.endsWith(suffix)) {
            const QString package = folder + u'/' + name.mid(1, name.size() - 1 - suffix.size());
            if (WorkspaceFolder::hasPackageExtension(WorkspaceFolder::lastPathComponent(package)))
                StagingFolders::restoreInterruptedExchange(package, StagingFolders::AsideLeftover::Keep);
        }
    }
}

// Leftover staging folders of imports, duplicates and creations that a crash
// interrupted; a board's own save leftovers wait for that board's store.
void sweepLeftoverStaging(const ProjectInfo& project)
{
    QSet<QUuid> boards;
    for (const BoardInfo& board : project.boards)
        boards.insert(board.id);
    StagingFolders::sweepLeftoversInBackground(project.url, boards);
}

} // namespace

WorkspaceStore::WorkspaceStore(Services services, QObject* parent)
    : WorkspaceStore(std::move(services), true, parent)
{
}

WorkspaceStore::WorkspaceStore(Services services, bool restore, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , manifests_(std::make_unique<ManifestIdentityCache>())
{
    if (!services_.packages)
        services_.packages = BoardPackageAccess::standard();
    if (!services_.sessions)
        services_.sessions = std::make_shared<ClosedBoardSessions>();
    if (!services_.defaults)
        services_.defaults = &UserDefaults::standard();
    if (!services_.moveToTrash)
        services_.moveToTrash = &UserTrash::moveToTrash;
    if (restore)
        restoreWorkspace();
}

WorkspaceStore::~WorkspaceStore() = default;

std::unique_ptr<WorkspaceStore> WorkspaceStore::openFolder(const QString& folder, Services services)
{
    std::unique_ptr<WorkspaceStore> store(new WorkspaceStore(std::move(services), false, nullptr));
    store->setWorkspace(folder, false);
    return store;
}

QString WorkspaceStore::validName(const QString& proposed)
{
    return WorkspaceFolder::validName(proposed);
}

QList<BoardInfo> WorkspaceStore::referenceContainers() const
{
    QList<BoardInfo> boards;
    for (const ProjectInfo& project : projects_)
        boards.append(project.boards);
    if (inbox_)
        boards.append(*inbox_);
    return boards;
}

// MARK: opening

void WorkspaceStore::restoreWorkspace()
{
    const QString key = QString::fromLatin1(pathKey);
    if (const std::optional<QString> remembered = services_.defaults->string(key)) {
        if (!remembered->isEmpty() && WorkspaceFolder::exists(*remembered)) {
            try {
                setWorkspace(*remembered, true);
            } catch (const std::exception& failure) {
                errorMessage_ = quorvel::errorMessage(failure);
                Q_EMIT changed();
            }
            return;
        }
    }
    try {
        const QString folder = applicationDataPath(QStringLiteral("Library"));
        if (!QDir().mkpath(folder))
            throw FileOperationError(EACCES, folder);
        setWorkspace(folder, true);
    } catch (const std::exception& failure) {
        errorMessage_ = quorvel::errorMessage(failure);
        Q_EMIT changed();
    }
}

void WorkspaceStore::setWorkspace(const QString& folderPath, bool remember)
{
    if (folderPath.isEmpty())
        throwWorkspaceUnavailable();
    const QString folder = QDir::cleanPath(QDir(folderPath).absolutePath());
    const QString metadataPath = folder + u'/' + QString::fromLatin1(WorkspaceMetadata::fileName);
    if (WorkspaceFolder::exists(metadataPath))
        WorkspaceMetadata::read(folder);
    else
        WorkspaceMetadata::makeNew().write(folder);
    ensureInbox(folder);
    workspaceURL_ = folder;
    if (remember) {
        services_.defaults->setValue(QString::fromLatin1(pathKey), folder);
        services_.defaults->sync();
    }
    Q_EMIT changed();
    refresh();
}

QString WorkspaceStore::requireWorkspace() const
{
    if (workspaceURL_.isEmpty() || !WorkspaceFolder::exists(workspaceURL_))
        throwWorkspaceUnavailable();
    return workspaceURL_;
}

// MARK: Waiting Room

void WorkspaceStore::ensureInbox(const QString& folder)
{
    WorkspaceMetadata metadata = WorkspaceMetadata::read(folder);
    const QString system = systemFolder(folder);
    if (!QDir().mkpath(system))
        throw FileOperationError(EACCES, system);
    if (metadata.inboxBoardID)
        return;

    const QStringList candidates = inboxCandidates(system);
    QUuid identity;
    if (candidates.size() == 1) {
        identity = services_.packages->manifestBoardID(candidates.first());
    } else {
        const QString creating = system + u'/' + QString::fromLatin1(creatingName);
        std::optional<QUuid> leftover;
        if (WorkspaceFolder::exists(creating)) {
            try {
                leftover = services_.packages->manifestBoardID(creating);
            } catch (const std::exception& failure) {
                // A crash during the first creation leaves a half-built
                // package; it holds nothing of the user's, so build anew
                // instead of failing every later opening.
                qCWarning(lcWorkspace) << "removing unreadable" << creating << failure.what();
                if (!WorkspaceFolder::removeItem(creating))
                    throw FileOperationError(EACCES, creating);
            }
        }
        if (leftover) {
            identity = *leftover;
        } else {
            identity = makeUuid();
            services_.packages->createEmpty(creating, identity, QStringLiteral("Inbox"));
        }
        moveNoReplace(creating, system + u'/' + QString::fromLatin1(inboxPackageName));
    }
    metadata.inboxBoardID = identity;
    metadata.write(folder);
}

std::optional<QUuid> WorkspaceStore::inboxIdentity(const QString& folder)
{
    // The workspace file is only ever replaced whole: one that stood still
    // since it was last read names the same Waiting Room. A failed read is
    // not remembered, so a mended file is seen at the next scan.
    const QString file = folder + u'/' + QString::fromLatin1(WorkspaceMetadata::fileName);
    const std::optional<FileStamp> stamp = FileStamp::ofRegularFile(file);
    if (stamp && metadataRead_ && metadataRead_->file == file && metadataRead_->stamp == *stamp)
        return metadataRead_->inbox;
    metadataRead_.reset();
    const WorkspaceMetadata metadata = WorkspaceMetadata::read(folder);
    if (stamp && FileStamp::ofRegularFile(file) == stamp)
        metadataRead_ = MetadataRead{file, *stamp, metadata.inboxBoardID};
    return metadata.inboxBoardID;
}

BoardInfo WorkspaceStore::discoverInbox(const QString& folder)
{
    const std::optional<QUuid> inboxID = inboxIdentity(folder);
    if (!inboxID)
        throwInboxUnavailable();
    QStringList selected;
    for (const QString& candidate : inboxCandidates(systemFolder(folder))) {
        try {
            if (manifestID(candidate) == *inboxID)
                selected.append(candidate);
        } catch (const std::exception&) {
            // An unreadable candidate is simply not the Waiting Room.
        }
    }
    if (selected.size() != 1)
        throwInboxUnavailable();
    return BoardInfo{*inboxID, QString::fromLatin1(inboxTitle), selected.first(), std::nullopt, true};
}

QUuid WorkspaceStore::manifestID(const QString& packagePath)
{
    return manifests_->boardID(packagePath, [this](const QString& path) { return services_.packages->manifestBoardID(path); });
}

// MARK: scan

void WorkspaceStore::refresh()
{
    // A scan that finds what was already published changes nothing: no new
    // revision and no notification, so a caller may rescan as often as it
    // needs to without every listener redoing its work.
    const Published before = published();
    scanOnce(0);
    if (published() != before)
        Q_EMIT changed();
}

WorkspaceStore::Published WorkspaceStore::published() const
{
    return Published{inboxError_, inbox_, rootBoards_, projects_, workspaceURL_, treeRevision_, errorMessage_, duplicateConflict_, packageProblems_};
}

void WorkspaceStore::scanOnce(int depth)
{
    ++scanCount_;
    if (workspaceURL_.isEmpty()) {
        inbox_.reset();
        rootBoards_.clear();
        projects_.clear();
        return;
    }
    const QString folder = workspaceURL_;
    try {
        if (!WorkspaceFolder::exists(folder))
            throwWorkspaceUnavailable();

        const std::optional<BoardInfo> previousInbox = inbox_;
        inbox_.reset();
        try {
            inbox_ = discoverInbox(folder);
            inboxError_.reset();
        } catch (const std::exception& failure) {
            inboxError_ = quorvel::errorMessage(failure);
        }

        QHash<QUuid, QString> boardLocations;
        QHash<QUuid, QString> projectLocations;
        std::optional<DuplicateConflict> conflict;
        QList<ProjectInfo> foundProjects;
        QList<BoardInfo> looseBoards;
        QList<PackageProblem> problems;

        // The Waiting Room's identity takes part in the duplicate rule like
        // any board's: a copy of its package elsewhere is the copy.
        if (inbox_)
            boardLocations.insert(inbox_->id, inbox_->url);

        // True when the item was recorded, false when it is a duplicate.
        auto admit = [&](QHash<QUuid, QString>& locations, const QHash<QUuid, QString>& known, DuplicateConflict::Kind kind,
                         const QUuid& id, const QString& location) {
            const auto earlier = locations.constFind(id);
            if (earlier == locations.cend()) {
                locations.insert(id, location);
                return true;
            }
            if (!conflict) {
                const auto remembered = known.constFind(id);
                // The Waiting Room package never yields: the workspace file
                // names its identity, and giving it a new one would lose the
                // Waiting Room for good.
                const bool earlierIsInbox = inbox_ && *earlier == inbox_->url;
                const bool laterKeeps = !earlierIsInbox && remembered != known.cend() && *remembered == location;
                conflict = DuplicateConflict{id, kind, laterKeeps ? location : *earlier, laterKeeps ? *earlier : location};
            }
            return false;
        };
        auto readBoard = [&](const QString& path, std::optional<QUuid>& id) {
            try {
                id = manifestID(path);
            } catch (const std::exception& failure) {
                // One unreadable package must not hide the whole workspace.
                problems.append(PackageProblem{path, quorvel::errorMessage(failure)});
            }
        };

        restoreInterruptedExchanges(folder);
        for (const WorkspaceFolder::Entry& entry : WorkspaceFolder::listVisible(folder)) {
            if (entry.kind != WorkspaceFolder::EntryKind::Folder)
                continue;
            if (WorkspaceFolder::hasPackageExtension(entry.name)) {
                std::optional<QUuid> id;
                readBoard(entry.path, id);
                if (!id)
                    continue;
                BoardInfo board{*id, WorkspaceFolder::baseName(entry.name), entry.path, std::nullopt, false};
                if (admit(boardLocations, knownBoardPaths_, DuplicateConflict::Kind::Board, board.id, board.url))
                    looseBoards.append(board);
                continue;
            }
            const std::optional<ProjectMetadata> metadata = ProjectMetadata::tryRead(entry.path);
            if (!metadata)
                continue;
            if (!admit(projectLocations, knownProjectPaths_, DuplicateConflict::Kind::Project, metadata->projectID, entry.path))
                continue;
            ProjectInfo project{metadata->projectID, entry.name, entry.path, {}};
            restoreInterruptedExchanges(entry.path);
            for (const WorkspaceFolder::Entry& item : WorkspaceFolder::listVisible(entry.path)) {
                if (!WorkspaceFolder::hasPackageExtension(item.name))
                    continue;
                if (item.kind == WorkspaceFolder::EntryKind::SymbolicLink) {
                    problems.append(PackageProblem{item.path, QStringLiteral("Symbolic links are not followed.")});
                    continue;
                }
                std::optional<QUuid> id;
                readBoard(item.path, id);
                if (!id)
                    continue;
                BoardInfo board{*id, WorkspaceFolder::baseName(item.name), item.path, project.id, false};
                if (admit(boardLocations, knownBoardPaths_, DuplicateConflict::Kind::Board, board.id, board.url))
                    project.boards.append(board);
            }
            foundProjects.append(project);
        }

        duplicateConflict_ = conflict;
        if (conflict) {
            errorMessage_ = QStringLiteral("Two ") + (conflict->kind == DuplicateConflict::Kind::Board ? QStringLiteral("boards") : QStringLiteral("projects"))
                + QStringLiteral(" have the same identity. Choose which copy to import.");
            return;
        }

        if (!looseBoards.isEmpty() && depth < 2) {
            const QString recovery = recoveryProject(folder, foundProjects);
            for (const BoardInfo& board : looseBoards) {
                const QString destination = WorkspaceFolder::numberedFreePath(recovery, board.title, QStringLiteral(".quorvel"));
                WorkspaceFolder::moveItem(board.url, destination);
            }
            scanOnce(depth + 1);
            return;
        }

        sortByName(foundProjects);
        if (inbox_ != previousInbox || rootBoards_ != looseBoards || projects_ != foundProjects || packageProblems_ != problems)
            ++treeRevision_;
        const QList<ProjectInfo> previousProjects = projects_;
        rootBoards_ = looseBoards;
        projects_ = foundProjects;
        packageProblems_ = problems;
        const QHash<QUuid, QString> previousBoardPaths = knownBoardPaths_;
        knownBoardPaths_.clear();
        knownProjectPaths_.clear();
        for (auto it = boardLocations.cbegin(); it != boardLocations.cend(); ++it)
            knownBoardPaths_.insert(it.key(), it.value());
        for (auto it = projectLocations.cbegin(); it != projectLocations.cend(); ++it)
            knownProjectPaths_.insert(it.key(), it.value());

        // Open boards follow packages renamed or moved outside the
        // application. A board found where the last scan found it has
        // nowhere to follow (the application's own moves tell its store
        // themselves), so a rescan of an unchanged folder leaves every open
        // board alone.
        const QList<BoardInfo> boards = referenceContainers();
        for (const BoardInfo& board : boards) {
            const auto previous = previousBoardPaths.constFind(board.id);
            if ((previous == previousBoardPaths.cend() || *previous != board.url) && services_.sessions->isOpen(board.id))
                services_.sessions->updateURL(board.id, board.url);
        }

        QStringList watched{folder, systemFolder(folder)};
        for (const ProjectInfo& project : foundProjects) {
            watched.append(project.url);
            // Leftovers are older than this process: a project listed as it
            // was last time has been swept already.
            if (!previousProjects.contains(project))
                sweepLeftoverStaging(project);
        }
        updateWatchers(watched);
        errorMessage_.reset();
    } catch (const std::exception& failure) {
        errorMessage_ = quorvel::errorMessage(failure);
    }
}

QString WorkspaceStore::recoveryProject(const QString& folder, const QList<ProjectInfo>& found)
{
    const QString name = QString::fromLatin1(recoveryProjectName);
    for (const ProjectInfo& project : found) {
        if (project.name == name)
            return project.url;
    }
    const QString candidate = WorkspaceFolder::numberedFreePath(folder, name, {});
    if (!QDir().mkdir(candidate))
        throw FileOperationError(WorkspaceFolder::exists(candidate) ? EEXIST : EACCES, candidate);
    ProjectMetadata::makeNew().write(candidate);
    return candidate;
}

void WorkspaceStore::updateWatchers(const QStringList& paths)
{
    const QSet<QString> set(paths.cbegin(), paths.cend());
    if (set == watchedPaths_ && watcher_)
        return;
    watchedPaths_ = set;
    if (!watcher_) {
        QPointer<WorkspaceStore> self(this);
        watcher_ = std::make_unique<WorkspaceWatcher>([self] {
            if (self)
                self->requestRefresh();
        });
    }
    watcher_->setFolders(paths);
}

void WorkspaceStore::requestRefresh()
{
    // Events that arrive before the queued scan runs are all answered by it:
    // a save touches a project folder several times in a row.
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

} // namespace quorvel
