#pragma once

#include "platform/file_stamp.h"
#include "workspace/board_info.h"
#include "workspace/duplicate_conflict.h"
#include "workspace/project_info.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class BoardPackageAccess;
class BoardSessions;
class UserDefaults;
class WorkspaceWatcher;
class ManifestIdentityCache;

// A board package the last scan could not read; the rest of the tree is
// published without it.
struct PackageProblem {
    QString path;
    QString message;
    bool operator==(const PackageProblem&) const = default;
};

// What the workspace store works through; anything left empty gets the
// application's own.
struct WorkspaceServices {
    std::shared_ptr<BoardPackageAccess> packages;
    std::shared_ptr<BoardSessions> sessions;
    UserDefaults* defaults = nullptr;
    // Moves an item to the user's Trash; UserTrash::moveToTrash by default.
    std::function<bool(const QString&)> moveToTrash;
};

// The model of the open workspace folder: its tree of projects, boards and
// the Waiting Room board, kept current by scanning the folder. Main thread
// only; `changed` is emitted whenever published state changes.
class WorkspaceStore : public QObject {
    Q_OBJECT

public:
    using Services = WorkspaceServices;

    static constexpr const char* pathKey = "quorvel.workspace.path";
    static constexpr const char* recoveryProjectName = "Recovered Boards";
    static constexpr const char* untitledProjectName = "Untitled Project";
    static constexpr const char* inboxTitle = "Waiting Room";

    // Opens the remembered workspace, else the default "Quorvel/Library";
    // failures become `errorMessage`.
    explicit WorkspaceStore(Services services = {}, QObject* parent = nullptr);
    // Opens exactly `folder` without remembering it; throws when it cannot.
    static std::unique_ptr<WorkspaceStore> openFolder(const QString& folder, Services services = {});
    ~WorkspaceStore() override;

    // Published state.
    std::optional<QString> inboxError() const { return inboxError_; }
    std::optional<BoardInfo> inbox() const { return inbox_; }
    QList<BoardInfo> rootBoards() const { return rootBoards_; }
    QList<ProjectInfo> projects() const { return projects_; }
    QString workspaceURL() const { return workspaceURL_; }
    qint64 treeRevision() const { return treeRevision_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    std::optional<DuplicateConflict> duplicateConflict() const { return duplicateConflict_; }
    QList<PackageProblem> packageProblems() const { return packageProblems_; }

    // The boards of every project in published order, then the Waiting Room.
    QList<BoardInfo> referenceContainers() const;

    // The folder scan: the only writer of the tree. Never throws. The tree's
    // revision grows, and `changed` is emitted, only when the scan finds a
    // listing that differs from the published one.
    void refresh();
    // Number of scans run so far (diagnostics and benchmarks).
    qint64 scanCount() const { return scanCount_; }

    // Board operations. Errors reach the caller unchanged through the future.
    // `id` is the board's id when given: a caller that records its intent
    // before the board exists names the board the record will find.
    QFuture<BoardInfo> createBoard(const QString& name, std::optional<QUuid> projectID, std::optional<QUuid> id = std::nullopt);
    QFuture<BoardInfo> importBoard(const QString& source, std::optional<QUuid> projectID);
    QFuture<BoardInfo> duplicateBoard(const QUuid& id);
    QFuture<void> renameBoard(const QUuid& id, const QString& name);
    QFuture<void> moveBoard(const QUuid& id, std::optional<QUuid> projectID);
    QFuture<void> shareBoard(const QUuid& id, const QString& destination);
    QFuture<void> deleteBoard(const QUuid& id);

    // Project operations.
    QFuture<ProjectInfo> createProject(const QString& name);
    QFuture<void> renameProject(const QUuid& id, const QString& name);
    QFuture<void> deleteProject(const QUuid& id);
    QFuture<void> resolveDuplicateAsCopy();

    // Trims and checks a board or project name; throws the refusal.
    static QString validName(const QString& proposed);

Q_SIGNALS:
    void changed();

private:
    WorkspaceStore(Services services, bool restore, QObject* parent);

    void restoreWorkspace();
    void setWorkspace(const QString& folder, bool remember);
    QString requireWorkspace() const;

    // Waiting Room.
    void ensureInbox(const QString& folder);
    BoardInfo discoverInbox(const QString& folder);
    // The Waiting Room's identity the workspace file names.
    std::optional<QUuid> inboxIdentity(const QString& folder);

    // Everything a listener sees; a scan notifies only when it differs.
    struct Published {
        std::optional<QString> inboxError;
        std::optional<BoardInfo> inbox;
        QList<BoardInfo> rootBoards;
        QList<ProjectInfo> projects;
        QString workspaceURL;
        qint64 treeRevision = 0;
        std::optional<QString> errorMessage;
        std::optional<DuplicateConflict> duplicateConflict;
        QList<PackageProblem> packageProblems;
        bool operator==(const Published&) const = default;
    };
    Published published() const;

    // Scan.
    struct ScanResult;
    void scanOnce(int depth);
    QString recoveryProject(const QString& folder, const QList<ProjectInfo>& found);
    void updateWatchers(const QStringList& paths);
    void requestRefresh();
    QUuid manifestID(const QString& packagePath);

    // Operation helpers.
    const BoardInfo& lookupBoard(const QUuid& id) const;
    void guardInbox(const QUuid& id) const;
    void guardInboxCopy(const QUuid& id) const;
    const ProjectInfo& lookupProject(const QUuid& id) const;
    QFuture<ProjectInfo> boardProject(std::optional<QUuid> projectID);
    QFuture<void> writeShareCopy(const BoardInfo& board, const QString& destination);
    QFuture<void> holdingSaves(const QList<QUuid>& ids, std::function<QFuture<void>()> work);

    Services services_;
    std::unique_ptr<ManifestIdentityCache> manifests_;

    std::optional<QString> inboxError_;
    struct MetadataRead {
        QString file;
        FileStamp stamp;
        std::optional<QUuid> inbox;
    };
    std::optional<MetadataRead> metadataRead_;
    std::optional<BoardInfo> inbox_;
    QList<BoardInfo> rootBoards_;
    QList<ProjectInfo> projects_;
    QString workspaceURL_;
    qint64 treeRevision_ = 0;
    std::optional<QString> errorMessage_;
    std::optional<DuplicateConflict> duplicateConflict_;
    QList<PackageProblem> packageProblems_;

    std::unique_ptr<WorkspaceWatcher> watcher_;
    QSet<QString> watchedPaths_;
    QHash<QUuid, QString> knownBoardPaths_;
    QHash<QUuid, QString> knownProjectPaths_;
    bool refreshQueued_ = false;
    qint64 scanCount_ = 0;
};

} // namespace quorvel
