#pragma once

#include "values/canvas_element.h"
#include "document/stored_element.h"
#include "store/reference_transfer.h"
#include "platform/clock.h"
#include "store/board_session_registry.h"
#include "workspace/board_info.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class UserDefaults;

// Files Waiting Room references into another board, undoes a filing and
// finishes one that a stop interrupted. A filing is journalled in the
// Waiting Room's database before anything else changes and receipted in the
// destination's, so every step can be repeated after a stop with the result
// the uninterrupted run would have had. Runs on the main thread; mutual
// exclusion comes from the registry's reference-mutation lease of both
// boards. Holds no state beyond its collaborators.
class ReferenceTransferService {
public:
    static constexpr int kMaxReferences = 64;

    struct Options {
        UserDefaults* userDefaults = nullptr; // saved cameras; the standard defaults when null
        std::shared_ptr<Clock> clock;         // the system clock when empty
        // Called right after each durable write with its name (crash tests
        // stop the process there). Names: "journalPrepared", "assetsCopied",
        // "destinationCommitted", "metadataAccepted", "originalsRemoved",
        // "journalCompleted", "undoPrepared", "originalsRestored",
        // "undoMetadataAccepted", "insertedRemoved", "journalUndone".
        std::function<void(const QString&)> afterWrite;
    };

    // Ids a filing takes, chosen by its caller before it starts: a record
    // the caller writes ahead of the filing (its intent) then names the
    // journal entry and the copies the filing will make. An original that
    // `copies` does not name gets a new id.
    struct ChosenIds {
        QUuid transfer;
        QHash<QUuid, QUuid> copies; // original id -> id of its copy
        static ChosenIds fresh(const QSet<QUuid>& originals);
    };

    explicit ReferenceTransferService(BoardSessionRegistry& registry);
    ReferenceTransferService(BoardSessionRegistry& registry, Options options);

    // Moves (or copies) 1 to 64 Waiting Room elements into `to`; the record
    // comes back completed.
    QFuture<ReferenceTransfer> file(const QSet<QUuid>& ids, const BoardInfo& from, const BoardInfo& to, bool copy,
                                    const std::optional<ChosenIds>& chosen = std::nullopt);
    // Reverses a filing; the record comes back undone.
    QFuture<ReferenceTransfer> undo(const ReferenceTransfer& transfer, const BoardInfo& inbox, const BoardInfo& destination);
    // Finishes a pending record: a filing is completed, a reversal undone;
    // any other record comes back unchanged. Boards with unsaved working-copy
    // edits are opened keeping them: the interrupted operation may have left
    // its own write there, and no user is asked first.
    QFuture<ReferenceTransfer> recover(const ReferenceTransfer& transfer, const BoardInfo& inbox, const BoardInfo& destination);

    // The same ids with byte-identical stored forms; a link's fetched
    // preview does not count.
    static bool matches(const QList<StoredElement>& a, const QList<StoredElement>& b);
    // The new elements in a grid at `anchor`, stacked above and moved as one
    // block clear of `avoiding`.
    static QList<CanvasElement> position(const QList<CanvasElement>& elements, const QPointF& anchor,
                                         const QList<CanvasElement>& avoiding);

private:
    struct Operation;
    using OperationPtr = std::shared_ptr<Operation>;

    QFuture<ReferenceTransfer> leased(const BoardInfo& inbox, const BoardInfo& destination,
                                      std::function<QFuture<void>(const OperationPtr&)> work, const ReferenceTransfer& transfer,
                                      BoardOpener opener = BoardOpener::Lease);
    QFuture<ReferenceTransfer> undoLeased(const ReferenceTransfer& transfer, const BoardInfo& inbox, const BoardInfo& destination,
                                          BoardOpener opener);
    void prepare(const OperationPtr& op, const QList<QUuid>& ids, bool copy, const std::optional<ChosenIds>& chosen);
    QFuture<void> finish(const OperationPtr& op);
    QFuture<void> finishAfterInsertion(const OperationPtr& op);
    QFuture<void> runUndo(const OperationPtr& op);
    QFuture<void> undoDestination(const OperationPtr& op);
    QPointF anchor(const QUuid& destinationID, const QList<CanvasElement>& existing) const;
    void wrote(const QString& step) const;

    BoardSessionRegistry& registry_;
    Options options_;
};

} // namespace quorvel
