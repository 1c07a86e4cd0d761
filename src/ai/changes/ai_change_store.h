#pragma once

#include "ai/changes/ai_change_records.h"
#include "ai/bridge/quorvel_mcp_response.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorvel {

class DatabaseQueue;

// A cached asset could not be kept for undo.
class AIAssetCacheError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One workspace's journal of AI work: change sets and their operations,
// request-key receipts, proposals, filing suggestions and draft boards, one
// JSON payload per row, plus a cache of asset files that undo needs. Calls
// are synchronous on the store's one serial connection and throw the
// database or coding error.
class AIChangeStore {
public:
    static constexpr double kChangeSetAgeLimit = 2'592'000; // 30 days
    static constexpr int kChangeSetsKept = 200;
    static constexpr double kReceiptAgeLimit = 604'800; // 7 days

    // Folder for every store of the process; set once at start-up (the
    // "--mcp-test-app" workspace's ".quorvel-ai").
    static void setStorageRoot(const std::optional<QString>& root);
    static std::optional<QString> storageRoot();
    // The root a store opened with `root` uses: `root`, the storage root,
    // else "AI" in the application data folder.
    static QString resolvedRoot(const std::optional<QString>& root);

    // Creates the root (0700), the key's asset cache, the database and its
    // schema, then prunes with `now`.
    AIChangeStore(const QString& workspaceKey, const std::optional<QString>& root = std::nullopt,
                  const QDateTime& now = QDateTime::currentDateTimeUtc());
    ~AIChangeStore();
    AIChangeStore(const AIChangeStore&) = delete;
    AIChangeStore& operator=(const AIChangeStore&) = delete;

    QString databasePath() const { return databasePath_; }
    QString assetCache() const { return assetCache_; }

    void save(const AIChangeSet& set);
    void save(const AIChangeOp& op);
    void save(const AIProposal& proposal);
    // Saves `proposal` only while the stored record is still in state `from`,
    // in one transaction: of two callers racing to settle one proposal, one
    // wins. False (nothing written) when the record is missing or has moved on.
    bool transition(const AIProposal& proposal, AIProposal::State from);
    void save(const AISuggestion& suggestion);
    void save(const AIDraftBoard& draft);
    void saveReceipt(const QString& key, const QString& hash, const QuorvelMCPResponse& response,
                     const QDateTime& now = QDateTime::currentDateTimeUtc());
    void deleteChangeset(const QUuid& id);
    // An op written ahead of work that never happened, and the draft record
    // of a board that was never made.
    void deleteOp(const QUuid& id);
    void deleteDraft(const QUuid& boardID);

    std::optional<AIChangeSet> changeset(const QUuid& id);
    QList<AIChangeSet> recentChangesets(int limit);
    // At most `limit` change sets made by one connection, newest first.
    QList<AIChangeSet> recentChangesets(const QString& owner, int limit);
    // At most `limit` change sets made under one client name, newest first.
    QList<AIChangeSet> recentChangesetsOfClient(const QString& client, int limit);
    // The ops of one change set in journal order (creation time, then
    // insertion order), and the ids of its op rows that no longer decode.
    // Those are never dropped in silence: an undo that cannot read a step
    // must not report the set as undone.
    struct JournalOps {
        QList<AIChangeOp> ops;
        QStringList unreadable;
    };
    JournalOps journalOps(const QUuid& changesetID);
    // The readable ops alone, for readers that only look at them.
    QList<AIChangeOp> ops(const QUuid& changesetID) { return journalOps(changesetID).ops; }
    // By board: the elements the ops of these change sets removed that the
    // ops' undo would bring back (ops not undone yet). An op row is decoded
    // once while its stored form stays the same: the answer is asked for on
    // every change of the journal, and the open sets' ops grow with it.
    // Rows that no longer decode count for nothing.
    QHash<QUuid, QSet<QUuid>> removals(const QList<QUuid>& changesetIDs);
    // How many op rows removals() has decoded so far.
    quint64 removalDecodes() const;
    // A stored reply that no longer decodes counts as no receipt.
    std::optional<std::pair<QString, QuorvelMCPResponse>> receipt(const QString& key);
    std::optional<AIProposal> proposal(const QString& id);
    QList<AIProposal> proposals();
    // The pending proposals of one connection, newest first.
    QList<AIProposal> pendingProposals(const QString& owner);
    QList<AISuggestion> suggestions();
    QList<AIDraftBoard> drafts();

    // Copies each named asset from a board's asset folder into the cache,
    // never replacing a cached file. A hash that is not 64 lower-case hex
    // digits names no file and is passed over; an asset that is not in the
    // folder is passed over too. A file that is there but cannot be copied
    // throws AIAssetCacheError: the edit that removes it must not go ahead,
    // or its undo would bring back an element without its file.
    void preserveAssets(const QSet<QString>& hashes, const QString& assetDirectory);

    void prune(const QDateTime& now);

private:
    // What one op row removed, with the digest of the row it was read from.
    struct OpRemovals {
        QByteArray digest;
        QUuid board;
        QSet<QUuid> removed;
    };

    QString databasePath_;
    QString assetCache_;
    std::shared_ptr<DatabaseQueue> database_;
    mutable std::mutex removalsMutex_;
    QHash<QString, OpRemovals> removals_;
    quint64 removalDecodes_ = 0;
};

} // namespace quorvel
