// Project operations of the workspace store and the resolution of duplicate
// identities.
#include "workspace/workspace_store.h"

#include "platform/atomic_file.h"
#include "platform/main_thread.h"
#include "workspace/background_task.h"
#include "workspace/board_package_access.h"
#include "workspace/board_sessions.h"
#include "workspace/package_identity.h"
#include "workspace/project_metadata.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_folder.h"

#include <QDir>

#include <cerrno>

namespace quorvel {

// Searches the published list, so a project the last scan did not publish counts as unavailable.
// The reference points into projects_, which a later scan may rewrite; callers therefore copy the
// result before starting asynchronous work.
const ProjectInfo& WorkspaceStore::lookupProject(const QUuid& id) const
{
    for (const ProjectInfo& project : projects_) {
        if (project.id == id)
            return project;
    }
    throwWorkspaceUnavailable();
}

// Decides where a board goes. A given id must match a published project, and an unknown one fails
// rather than falling back to another project. Without an id the first published project is used,
// and a workspace with no projects gets one created first, so a board always ends up inside a
// project.
QFuture<ProjectInfo> WorkspaceStore::boardProject(std::optional<QUuid> projectID)
{
    return attemptFuture<ProjectInfo>([&] {
        if (projectID)
            return QtFuture::makeReadyFuture(lookupProject(*projectID));
        if (!projects_.isEmpty())
            return QtFuture::makeReadyFuture(projects_.first());
        return createProject(QString::fromLatin1(untitledProjectName));
    });
}

QFuture<ProjectInfo> WorkspaceStore::createProject(const QString& name)
{
    return attemptFuture<ProjectInfo>([&] {
        const QString workspace = requireWorkspace();
        const QString valid = validName(name);
        // The folder found here may differ from the requested name when that one is taken, which
        // is why the returned ProjectInfo takes its name from the folder and not from `valid`.
        const QString folder = WorkspaceFolder::numberedFreePath(workspace, valid, {});
        const ProjectMetadata metadata = ProjectMetadata::makeNew();
        return settledOnMainThread(runInBackground([folder, metadata] {
            // mkdir also fails when the folder already exists, so one that appeared after the free
            // path was chosen is not adopted. That case is reported as EEXIST, and every other
            // cause as EACCES.
            if (!QDir().mkdir(folder))
                throw FileOperationError(WorkspaceFolder::exists(folder) ? EEXIST : EACCES, folder);
            metadata.write(folder);
        })).then(this, [this, folder, id = metadata.projectID] {
            refresh();
            return ProjectInfo{id, WorkspaceFolder::lastPathComponent(folder), folder, {}};
        });
    });
}

QFuture<void> WorkspaceStore::renameProject(const QUuid& id, const QString& name)
{
    return attemptFuture<void>([&] {
        const ProjectInfo project = lookupProject(id);
        const QString valid = validName(name);
        // Unlike createProject, this looks for no free numbered name: the target is exactly the
        // checked name beside the old folder. An unchanged path returns before any save is held or
        // file touched.
        const QString target = WorkspaceFolder::parentFolder(project.url) + u'/' + valid;
        if (target == project.url)
            return QtFuture::makeReadyFuture();
        QList<QUuid> ids;
        for (const BoardInfo& board : project.boards)
            ids.append(board.id);
        std::shared_ptr<BoardSessions> sessions = services_.sessions;
        // Moving the folder moves every package in it, so saves are held for all of the project's
        // boards and not just one.
        return holdingSaves(ids, [=, this] {
            return settledOnMainThread(runInBackground([=] { WorkspaceFolder::moveItem(project.url, target); }))
                .then(this, [=, this] {
                    // Starting from a finished future lets a project without boards pass straight
                    // on to the refresh.
                    QFuture<void> chain = QtFuture::makeReadyFuture();
                    for (const BoardInfo& board : project.boards) {
                        // Only the parent folder changes: with Alpha renamed to Beta,
                        // Alpha/x.quorvel becomes Beta/x.quorvel.
                        const QString moved = target + u'/' + WorkspaceFolder::lastPathComponent(board.url);
                        chain = settledOnMainThread(chain).then(this, [=, this] { return settledOnMainThread(sessions->updateURL(board.id, moved)); }).unwrap();
                    }
                    return settledOnMainThread(chain);
                })
                .unwrap()
                .then(this, [this] { refresh(); });
        });
    });
}

// The order matters: metadata work stops for all boards, then open boards are saved, and only then
// does the folder go to the Trash, so the trashed packages hold the latest edits.
QFuture<void> WorkspaceStore::deleteProject(const QUuid& id)
{
    return attemptFuture<void>([&] {
        const ProjectInfo project = lookupProject(id);
        QList<QUuid> ids;
        for (const BoardInfo& board : project.boards)
            ids.append(board.id);
        std::shared_ptr<BoardSessions> sessions = services_.sessions;
        auto trash = services_.moveToTrash;
        return holdingSaves(ids, [=, this] {
            QFuture<void> work = QtFuture::makeReadyFuture();
            for (const QUuid& board : ids)
                work = settledOnMainThread(work).then(this, [=, this] { return settledOnMainThread(sessions->stopMetadata(board)); }).unwrap();
            for (const QUuid& board : ids)
                work = settledOnMainThread(work).then(this, [=, this] { return settledOnMainThread(sessions->saveIfOpen(board)); }).unwrap();
            work = settledOnMainThread(work).then(this, [=, this] {
                           return settledOnMainThread(runInBackground([=] {
                               // A false result becomes an exception, so that it takes the failure
                               // path below and skips the cleanup.
                               if (!trash(project.url))
                                   throw FileOperationError(EACCES, project.url);
                           }));
                       })
                       .unwrap();
            // After a failure at any earlier step the boards are still in use, so metadata work
            // resumes for each of them.
            work = onFailureThen(work, this, [=, this] {
                QFuture<void> resume = QtFuture::makeReadyFuture();
                for (const QUuid& board : ids)
                    resume = settledOnMainThread(resume).then(this, [=, this] { return settledOnMainThread(sessions->resumeMetadata(board)); }).unwrap();
                return resume;
            });
            // This continuation is skipped when `work` failed, so sessions and local state are
            // dropped only once the folder is in the Trash.
            return settledOnMainThread(work).then(this, [=, this] {
                for (const QUuid& board : ids) {
                    sessions->remove(board);
                    sessions->discardLocalState(board);
                }
                refresh();
            });
        });
    });
}

QFuture<void> WorkspaceStore::resolveDuplicateAsCopy()
{
    return attemptFuture<void>([&] {
        if (!duplicateConflict_)
            return QtFuture::makeReadyFuture();
        // The background task works on its own copy, because the member belongs to the main thread
        // and a scan may change it meanwhile.
        const DuplicateConflict conflict = *duplicateConflict_;
        std::shared_ptr<BoardPackageAccess> packages = services_.packages;
        return settledOnMainThread(runInBackground([conflict, packages] {
            if (conflict.kind == DuplicateConflict::Kind::Board) {
                PackageIdentity::rekey(conflict.copyURL, *packages);
                return;
            }
            ProjectMetadata::makeNew().write(conflict.copyURL);
            // A copied project folder also duplicates the identities of its boards, so a new
            // project id alone is not enough. With a.quorvel, .b.quorvel and notes.txt inside,
            // only a.quorvel is rekeyed.
            for (const WorkspaceFolder::Entry& entry : WorkspaceFolder::listAll(conflict.copyURL)) {
                // Hidden entries are packages under construction or saves in
                // flight; they are not boards of the project.
                if (entry.name.startsWith(u'.') || !WorkspaceFolder::hasPackageExtension(entry.name))
                    continue;
                // A link leads out of the copy, possibly to the original:
                // the scan never lists it, and nothing outside the copy may
                // change.
                if (entry.kind == WorkspaceFolder::EntryKind::SymbolicLink)
                    continue;
                PackageIdentity::rekey(entry.path, *packages);
            }
        })).then(this, [this] { refresh(); });
    });
}

} // namespace quorvel
