#pragma once

#include "platform/user_defaults.h"
#include "support/test_support.h"
#include "support/held_metadata.h"
#include "workspace/board_package_access.h"
#include "workspace/board_sessions.h"
#include "workspace/workspace_store.h"

#include <QFuture>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel::testing {

QString errorMessageOf(const std::exception& failure);

// Waits (spinning the event loop) for an operation and returns its result;
// rethrows its failure.
template <typename T>
T awaitResult(QFuture<T> future)
{
    processEventsUntil([&] { return future.isFinished(); });
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// The message of an operation's failure, or nothing when it succeeded.
template <typename T>
std::optional<QString> failureOf(QFuture<T> future)
{
    try {
        awaitResult(future);
    } catch (const std::exception& failure) {
        return errorMessageOf(failure);
    }
    return std::nullopt;
}

// The store's package services, with any step made to fail on request.
class FaultyPackages : public BoardPackageAccess {
public:
    QUuid manifestBoardID(const QString& packagePath) override;
    void createEmpty(const QString& packagePath, const QUuid& id, const QString& title) override;
    void validate(const QString& packagePath, bool deep) override;
    void stripTransferHistory(const QString& packagePath) override;
    void prepareForExport(const QString& packagePath) override;

    // The step names: "createEmpty", "validate", "strip", "export".
    QString failing;
    // Counts calls per step.
    QStringList calls;

private:
    void maybeFail(const QString& step);
    std::shared_ptr<BoardPackageAccess> real_ = BoardPackageAccess::standard();
};

// Open-board sessions that record what the workspace asked of them.
class RecordingSessions : public BoardSessions {
public:
    bool isOpen(const QUuid& id) const override { return open.contains(id); }
    QFuture<void> saveIfOpen(const QUuid& id) override;
    QFuture<void> updateURL(const QUuid& id, const QString& packagePath) override;
    QFuture<void> renameTitle(const QUuid& id, const QString& title) override;
    QFuture<void> share(const QUuid& id, const QString& target) override;
    QFuture<void> stopMetadata(const QUuid& id) override;
    QFuture<void> resumeMetadata(const QUuid& id) override;
    void remove(const QUuid& id) override;
    void holdSaves(const QUuid& id) override;
    void releaseSaves(const QUuid& id) override;
    void discardLocalState(const QUuid& id) override;

    QSet<QUuid> open;
    QHash<QUuid, QString> locations;
    bool failSave = false;
    QStringList log;
    int holds = 0;

private:
    void record(const QString& what, const QUuid& id);
};

// A workspace in a temporary folder with its own user defaults and Trash.
class WorkspaceFixture {
public:
    WorkspaceFixture();
    ~WorkspaceFixture();

    QString root() const { return folder_.path() + QStringLiteral("/Workspace"); }
    QString path(const QString& relative) const { return root() + u'/' + relative; }
    QString outside(const QString& relative) const { return folder_.path() + QStringLiteral("/Outside/") + relative; }

    WorkspaceStore& open();
    WorkspaceStore& store() { return *store_; }
    void reopen();

    // Makes a project folder with its metadata file; returns its id.
    QUuid makeProject(const QString& name);
    // Makes a real, empty board package.
    QUuid makeBoard(const QString& packagePath, const QString& title = QStringLiteral("Board"));

    std::shared_ptr<FaultyPackages> packages = std::make_shared<FaultyPackages>();
    std::shared_ptr<RecordingSessions> sessions = std::make_shared<RecordingSessions>();
    std::unique_ptr<UserDefaults> defaults;
    QStringList trashed;
    bool trashRefuses = false;

    std::optional<ProjectInfo> project(const QString& name) const;
    std::optional<BoardInfo> board(const QString& title) const;

private:
    ScopedDataHome dataHome_;
    TempFolder folder_;
    std::unique_ptr<WorkspaceStore> store_;
};

QString boardTitleInDatabase(const QString& packagePath);
QString boardIdInDatabase(const QString& packagePath);
QStringList changeBoardIds(const QString& packagePath);

// The board ID a package's manifest names.
QUuid manifestID(const QString& package);

} // namespace quorvel::testing
