#pragma once

#include "ai/write/quorvel_write_service.h"
#include "inbox/reference_transfer_service.h"
#include "store/inbox_error.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// Files Waiting Room items into boards: creates the boards asked for as AI
// drafts, moves the items in journalled transfers of at most 64 through the
// reference transfer service, then places them under their sections in one
// edit transaction per transfer. Every step is recorded in the call's change
// set as it completes (created board, transfer, placement), so a revert can
// take back exactly what was done, and a stop anywhere leaves each item in
// one place. Each step goes on when the boards, the workspace or the
// transfer answer; nothing waits. Main thread only.
class QuorvelWaitingRoomFiling {
public:
    using Assignment = QuorvelWriteService::FilingAssignment;

    struct Options {
        // Told after each durable step of the filing: "boardIntended" (a new
        // board's records), "boardCreated", "boardRecorded",
        // "transferIntended" (the move's op, ahead of the move),
        // "transferred" (both boards hold the move), "transferRecorded" (its
        // op is complete) and "placed".
        std::function<void(const QString&)> afterStep;
        // The transfer service's own options (its write hook among them).
        ReferenceTransferService::Options transfer;
    };

    static constexpr qsizetype kChunk = ReferenceTransferService::kMaxReferences;
    // A board package is its name, a number the workspace may append and the
    // extension: the name keeps to the workspace's own limit for board names
    // (180 UTF-8 bytes), well inside a file name with " 99.quorvel" added.
    static constexpr qsizetype kMaxTitleBytes = 180;
    static_assert(kMaxTitleBytes + qsizetype(sizeof(" 99.quorvel") - 1) < 255);

    explicit QuorvelWaitingRoomFiling(QuorvelWriteService& service, Options options = {});

    // The tool's reply once every step has ended; `call` must outlive the
    // future (the engine need not).
    QFuture<QuorvelMCPResponse> apply(QuorvelWriteService::Call& call, const BoardInfo& inbox, const QList<Assignment>& assignments,
                                      const JsonArray& skipped);

    // A new board's title cut at a character boundary to kMaxTitleBytes.
    static QString cappedTitle(const QString& title);

    // The filing the application's Accept of suggestions runs (the
    // coordinator's filing operation).
    using Operation = std::function<QFuture<QuorvelMCPResponse>(QuorvelWriteService&, QuorvelWriteService::Call&, const BoardInfo&,
                                                       const QList<Assignment>&)>;
    static Operation acceptOperation();

private:
    struct Item {
        QUuid element;
        QString ref;
        std::optional<QString> section;
        QStringList labels;
    };
    struct Group {
        BoardInfo board;
        QList<Item> items;
    };

    struct Run;

    QFuture<BoardInfo> createDestination(QuorvelWriteService::Call& call, const QString& title);
    QFuture<void> place(QuorvelWriteService::Call& call, const Group& group, const QList<Item>& chunk,
                        const QHash<QUuid, QUuid>& copies);
    AIChangeOp intendedTransfer(const QuorvelWriteService::Call& call, const BoardInfo& inbox, const BoardInfo& destination,
                                const ReferenceTransferService::ChosenIds& chosen);
    // The steps of a run: the items grouped by destination (new boards
    // made on the way), then each group moved in chunks, each move placed.
    static QFuture<void> groupItems(const std::shared_ptr<Run>& run);
    static void grouped(Run& run, const Assignment& assignment, const BoardInfo& destination);
    static QFuture<void> file(const std::shared_ptr<Run>& run);
    // The current chunk's move; none when none of its items could move.
    static QFuture<std::optional<ReferenceTransfer>> moveChunk(const std::shared_ptr<Run>& run);
    static QFuture<std::optional<ReferenceTransfer>> refused(const std::shared_ptr<Run>& run, const QSet<QUuid>& ids,
                                                             const InboxError& error);
    // What a refused move leaves to report, once its op has gone.
    static QFuture<std::optional<ReferenceTransfer>> skipRefused(const std::shared_ptr<Run>& run, const QSet<QUuid>& ids,
                                                                 const InboxError& error);
    static QFuture<void> moved(const std::shared_ptr<Run>& run, const ReferenceTransfer& transfer);
    static QuorvelMCPResponse answered(const std::shared_ptr<Run>& run, const QFuture<void>& settled);
    void step(const QString& name) const;

    QuorvelWriteService& service_;
    Options options_;
};

} // namespace quorvel
