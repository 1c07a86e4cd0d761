#pragma once

#include <QFuture>
#include <QString>
#include <QUuid>

#include <memory>

namespace quorvel {

// What the workspace asks of the registry of open boards. Every call is made
// on the main thread; a board that is not open is left alone (renameTitle
// and share then fail with the workspace-unavailable error).
class BoardSessions {
public:
    virtual ~BoardSessions() = default;

    virtual bool isOpen(const QUuid& id) const = 0;
    // Flushes pending commits and, for an open board, saves its package now.
    virtual QFuture<void> saveIfOpen(const QUuid& id) = 0;
    // Points an open board's store at its package's new location.
    virtual QFuture<void> updateURL(const QUuid& id, const QString& packagePath) = 0;
    virtual QFuture<void> renameTitle(const QUuid& id, const QString& title) = 0;
    // Writes the open board's share copy (transfer history stripped, fonts
    // prepared, validated) to a path where nothing exists.
    virtual QFuture<void> share(const QUuid& id, const QString& target) = 0;
    virtual QFuture<void> stopMetadata(const QUuid& id) = 0;
    virtual QFuture<void> resumeMetadata(const QUuid& id) = 0;
    // Forgets the board; nothing is saved.
    virtual void remove(const QUuid& id) = 0;
    // Holds back the board's debounced save while its package is moved or
    // trashed, so a save never lands between the workspace's steps. Calls
    // nest; a held save runs when the last hold is released.
    virtual void holdSaves(const QUuid& id) = 0;
    virtual void releaseSaves(const QUuid& id) = 0;

    // Removes what the data folder keeps for a deleted board: its working
    // copy and its remembered camera.
    virtual void discardLocalState(const QUuid& id) = 0;
};

// Sessions where no board is open: the workspace used without the registry
// (automation, tests of closed boards).
class ClosedBoardSessions : public BoardSessions {
public:
    bool isOpen(const QUuid& id) const override;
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
};

} // namespace quorvel
