// Board operations of the workspace store: create, import, duplicate,
// rename, move, share and delete.
#include "workspace/workspace_store.h"

#include "platform/atomic_file.h"
#include "platform/main_thread.h"
#include "platform/uuid_text.h"
#include "store/board_package.h"
#include "store/package_files.h"
#include "store/staging_folders.h"
#include "workspace/background_task.h"
#include "workspace/board_package_access.h"
#include "workspace/board_sessions.h"
#include "workspace/package_identity.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_folder.h"

#include <algorithm>
#include <cerrno>

namespace quorvel {

namespace {

const QString packageSuffix = QStringLiteral(".quorvel");

QString titleOf(const QString& packagePath)
{
    return WorkspaceFolder::baseName(WorkspaceFolder::lastPathComponent(packagePath));
}

// Removes a staged package after a failed step; the step's own error is what
// the caller reports, so a failure to remove is not.
void discardStaged(const QString& path)
{
    WorkspaceFolder::removeItem(path);
}

// Copies a package from outside the workspace entry by entry. The database
// goes through SQLite rather than byte for byte, so whatever lies in the file
// beyond its pages never enters the workspace.
void copyForeignPackage(const QString& source, const QString& staged)
{
    PackageFiles::makeDirectory(staged);
    for (const QString& name : PackageFiles::list(source)) {
        const QString from = source + u'/' + name;
        const QString to = staged + u'/' + name;
        if (name == BoardPackage::databaseName)
            BoardPackage::copyDatabase(from, to);
        else if (name == BoardPackage::assetsName)
            PackageFiles::copyTree(from, to);
        else
            PackageFiles::copyFile(from, to);
    }
    syncPath(staged);
}

// Moves a finished package to its visible name and flushes the folder's
// listing, so a power loss cannot drop a board the user was told exists.
void placeDurably(const QString& staged, const QString& destination)
{
    moveNoReplace(staged, destination);
    syncPath(WorkspaceFolder::parentFolder(destination));
}

// Gives a staged copy its own identity, checks the result and only then
// moves it to its visible name, so the workspace never lists a half-made
// copy or two packages with one identity.
QUuid rekeyAndPlace(BoardPackageAccess& packages, const QString& staged, const QString& destination)
{
    try {
        const QUuid id = PackageIdentity::rekey(staged, packages);
        packages.validate(staged, false);
        placeDurably(staged, destination);
        return id;
    } catch (...) {
        discardStaged(staged);
        throw;
    }
}

} // namespace

void WorkspaceStore::guardInbox(const QUuid& id) const
{
    if (inbox_ && inbox_->id == id)
        throwInboxImmovable();
}

void WorkspaceStore::guardInboxCopy(const QUuid& id) const
{
    if (inbox_ && inbox_->id == id)
        throw WorkspaceRefusal(QStringLiteral("The Waiting Room can't be duplicated."));
}

const BoardInfo& WorkspaceStore::lookupBoard(const QUuid& id) const
{
    for (const ProjectInfo& project : projects_) {
        for (const BoardInfo& board : project.boards) {
            if (board.id == id)
                return board;
        }
    }
    if (inbox_ && inbox_->id == id)
        return *inbox_;
    throwWorkspaceUnavailable();
}

QFuture<void> WorkspaceStore::holdingSaves(const QList<QUuid>& ids, std::function<QFuture<void>()> work)
{
    // A board's debounced save must not land between the steps that move or
    // trash its package.
    std::shared_ptr<BoardSessions> sessions = services_.sessions;
    for (const QUuid& id : ids)
        sessions->holdSaves(id);
    return whenDone(attemptFuture<void>(work), this, [sessions, ids] {
        for (const QUuid& id : ids)
            sessions->releaseSaves(id);
    });
}

QFuture<BoardInfo> WorkspaceStore::createBoard(const QString& name, std::optional<QUuid> projectID, std::optional<QUuid> chosenID)
{
    return attemptFuture<BoardInfo>([&] {
        const QString valid = validName(name);
        if (chosenID) {
            // An id the workspace already holds would make two boards of one
            // identity.
            const QList<BoardInfo> boards = referenceContainers();
            if (chosenID->isNull()
                || std::any_of(boards.cbegin(), boards.cend(), [&](const BoardInfo& b) { return b.id == *chosenID; }))
                throw WorkspaceRefusal(QStringLiteral("A board with this identity is already in the workspace."));
        }
        return settledOnMainThread(boardProject(projectID))
            .then(this, [this, valid, chosenID](const ProjectInfo& project) {
                const QString destination = WorkspaceFolder::numberedFreePath(project.url, valid, packageSuffix);
                const StagingFolders::Claim claim = StagingFolders::claimNew(project.url);
                const QUuid id = chosenID.value_or(makeUuid());
                std::shared_ptr<BoardPackageAccess> packages = services_.packages;
                return settledOnMainThread(runInBackground([packages, claim, destination, id, valid] {
                    const QString& staged = claim.path();
                    packages->createEmpty(staged, id, valid);
                    try {
                        placeDurably(staged, destination);
                    } catch (...) {
                        discardStaged(staged);
                        throw;
                    }
                })).then(this, [this, id, destination, projectID = project.id] {
                    refresh();
                    return BoardInfo{id, titleOf(destination), destination, projectID, false};
                });
            })
            .unwrap();
    });
}

QFuture<BoardInfo> WorkspaceStore::importBoard(const QString& source, std::optional<QUuid> projectID)
{
    return attemptFuture<BoardInfo>([&] {
        const QString valid = validName(titleOf(source));
        return settledOnMainThread(boardProject(projectID))
            .then(this, [this, valid, source](const ProjectInfo& project) {
                const QString destination = WorkspaceFolder::numberedFreePath(project.url, valid, packageSuffix);
                const StagingFolders::Claim claim = StagingFolders::claimNew(project.url);
                std::shared_ptr<BoardPackageAccess> packages = services_.packages;
                return settledOnMainThread(runInBackground([packages, source, claim, destination] {
                    const QString& staged = claim.path();
                    // Only a valid board package is copied at all. The cheap
                    // checks run on the source first: any other folder (the
                    // workspace itself, a home folder) would be copied whole,
                    // a named pipe would stall the copy, a link or a huge
                    // file would be refused only after copying.
                    packages->validate(source, false);
                    try {
                        copyForeignPackage(source, staged);
                        // A key index that disagrees with its table is rebuilt
                        // in the private copy, as opening a board does in its
                        // working copy (after refusing code in the schema).
                        packages->repairKeyIndexes(staged);
                        // The copy is what enters the workspace, so the copy is
                        // what is checked, deeply and (being foreign) for code in
                        // its schema, before anything else writes to its database.
                        packages->validate(staged, true);
                    } catch (...) {
                        discardStaged(staged);
                        throw;
                    }
                    return rekeyAndPlace(*packages, staged, destination);
                })).then(this, [this, destination, projectID = project.id](const QUuid& id) {
                    refresh();
                    return BoardInfo{id, titleOf(destination), destination, projectID, false};
                });
            })
            .unwrap();
    });
}

QFuture<BoardInfo> WorkspaceStore::duplicateBoard(const QUuid& id)
{
    return attemptFuture<BoardInfo>([&] {
        guardInboxCopy(id);
        const BoardInfo board = lookupBoard(id);
        const QString folder = WorkspaceFolder::parentFolder(board.url);
        const QString destination = WorkspaceFolder::numberedFreePath(folder, board.title + QStringLiteral(" Copy"), packageSuffix);
        const StagingFolders::Claim claim = StagingFolders::claimNew(folder);
        const QString staged = claim.path();
        std::shared_ptr<BoardPackageAccess> packages = services_.packages;
        return settledOnMainThread(writeShareCopy(board, staged))
            .then(this, [packages, claim, staged, destination] {
                return settledOnMainThread(runInBackground([packages, claim, staged, destination] { return rekeyAndPlace(*packages, staged, destination); }));
            })
            .unwrap()
            .then(this, [this, destination, projectID = board.projectID](const QUuid& newID) {
                refresh();
                return BoardInfo{newID, titleOf(destination), destination, projectID, false};
            });
    });
}

QFuture<void> WorkspaceStore::writeShareCopy(const BoardInfo& board, const QString& target)
{
    if (services_.sessions->isOpen(board.id)) {
        return onFailureThen(services_.sessions->share(board.id, target), this, [target] {
            discardStaged(target);
            return QtFuture::makeReadyFuture();
        });
    }
    std::shared_ptr<BoardPackageAccess> packages = services_.packages;
    const QString source = board.url;
    return settledOnMainThread(runInBackground([packages, source, target] {
        try {
            packages->validate(source, false);
            PackageFiles::copyTree(source, target);
            // A shared copy never carries the transfer history, whether the
            // board happened to be open or not.
            packages->stripTransferHistory(target);
            packages->prepareForExport(target);
        } catch (...) {
            discardStaged(target);
            throw;
        }
    }));
}

QFuture<void> WorkspaceStore::renameBoard(const QUuid& id, const QString& name)
{
    return attemptFuture<void>([&] {
        guardInbox(id);
        const BoardInfo board = lookupBoard(id);
        const QString valid = validName(name);
        const QString target = WorkspaceFolder::parentFolder(board.url) + u'/' + valid + packageSuffix;
        if (target == board.url)
            return QtFuture::makeReadyFuture();
        std::shared_ptr<BoardSessions> sessions = services_.sessions;
        std::shared_ptr<BoardPackageAccess> packages = services_.packages;
        return holdingSaves({id}, [=, this] {
            return settledOnMainThread(sessions->saveIfOpen(id))
                .then(this, [=, this] { return settledOnMainThread(runInBackground([=] { WorkspaceFolder::moveItem(board.url, target); })); })
                .unwrap()
                .then(this, [=, this] { return settledOnMainThread(sessions->updateURL(id, target)); })
                .unwrap()
                .then(this, [=, this] {
                    if (sessions->isOpen(id))
                        return settledOnMainThread(sessions->renameTitle(id, valid));
                    return settledOnMainThread(runInBackground([=] { PackageIdentity::setTitle(valid, target, *packages); }));
                })
                .unwrap()
                .then(this, [this] { refresh(); });
        });
    });
}

QFuture<void> WorkspaceStore::moveBoard(const QUuid& id, std::optional<QUuid> projectID)
{
    return attemptFuture<void>([&] {
        guardInbox(id);
        const BoardInfo board = lookupBoard(id);
        return settledOnMainThread(boardProject(projectID))
            .then(this, [this, board](const ProjectInfo& project) {
                if (board.projectID == project.id)
                    return QtFuture::makeReadyFuture();
                const QString destination = WorkspaceFolder::numberedFreePath(project.url, board.title, packageSuffix);
                std::shared_ptr<BoardSessions> sessions = services_.sessions;
                const QUuid id = board.id;
                return settledOnMainThread(holdingSaves({id}, [=, this] {
                    return settledOnMainThread(sessions->saveIfOpen(id))
                        .then(this, [=, this] { return settledOnMainThread(runInBackground([=] { WorkspaceFolder::moveItem(board.url, destination); })); })
                        .unwrap()
                        .then(this, [=, this] { return settledOnMainThread(sessions->updateURL(id, destination)); })
                        .unwrap()
                        .then(this, [this] { refresh(); });
                }));
            })
            .unwrap();
    });
}

QFuture<void> WorkspaceStore::shareBoard(const QUuid& id, const QString& destinationPath)
{
    return attemptFuture<void>([&] {
        const BoardInfo board = lookupBoard(id);
        const QString destination = WorkspaceFolder::resolvedPath(destinationPath);
        if (!WorkspaceFolder::hasPackageExtension(WorkspaceFolder::lastPathComponent(destination)))
            throwInvalidPackage(QStringLiteral("Choose a name that ends in .quorvel"));
        // Nothing inside the workspace may be replaced by a share, and a
        // destination that holds the workspace would swallow it.
        const QString workspace = WorkspaceFolder::resolvedPath(workspaceURL_);
        if (!workspaceURL_.isEmpty()
            && (destination == workspace || destination.startsWith(workspace + u'/') || workspace.startsWith(destination + u'/')))
            throwInvalidPackage(shareDestinationReason());
        std::shared_ptr<BoardPackageAccess> packages = services_.packages;
        auto checkReplaceable = [packages](const QString& path) {
            if (!WorkspaceFolder::isDirectory(path))
                return;
            try {
                packages->manifestBoardID(path);
            } catch (const std::exception&) {
                throwInvalidPackage(QStringLiteral("Choose a destination that is not an existing folder"));
            }
        };
        checkReplaceable(destination);
        const StagingFolders::Claim claim = StagingFolders::claimNew(WorkspaceFolder::parentFolder(destination));
        const QString staged = claim.path();
        auto trash = services_.moveToTrash;
        return settledOnMainThread(writeShareCopy(board, staged))
            .then(this, [=, this] {
                return settledOnMainThread(runInBackground([=] {
                    const StagingFolders::Claim held = claim;
                    try {
                        packages->validate(staged, false);
                        if (WorkspaceFolder::exists(destination)) {
                            checkReplaceable(destination);
                            // The replaced package stays recoverable.
                            if (!trash(destination))
                                throw FileOperationError(EACCES, destination);
                        }
                        placeDurably(staged, destination);
                    } catch (...) {
                        discardStaged(staged);
                        throw;
                    }
                }));
            })
            .unwrap();
    });
}

QFuture<void> WorkspaceStore::deleteBoard(const QUuid& id)
{
    return attemptFuture<void>([&] {
        guardInbox(id);
        const BoardInfo board = lookupBoard(id);
        std::shared_ptr<BoardSessions> sessions = services_.sessions;
        auto trash = services_.moveToTrash;
        return holdingSaves({id}, [=, this] {
            QFuture<void> work = settledOnMainThread(sessions->stopMetadata(id))
                                     .then(this, [=, this] { return settledOnMainThread(sessions->saveIfOpen(id)); })
                                     .unwrap()
                                     .then(this, [=, this] {
                                         return settledOnMainThread(runInBackground([=] {
                                             if (!trash(board.url))
                                                 throw FileOperationError(EACCES, board.url);
                                         }));
                                     })
                                     .unwrap();
            return settledOnMainThread(onFailureThen(work, this, [=] { return sessions->resumeMetadata(id); })).then(this, [=, this] {
                sessions->remove(id);
                sessions->discardLocalState(id);
                refresh();
            });
        });
    });
}

} // namespace quorvel
