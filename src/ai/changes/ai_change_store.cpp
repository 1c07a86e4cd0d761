/*
 * Writes AI change records to a per-workspace SQLite database and reads them back. A record is
 * encoded to JSON, stored as a payload beside the few columns that SQL looks up or sorts by, and
 * decoded again on reading. The constructor prepares the folders, schema and connection that the
 * other methods rely on, then prunes old rows. Readers differ in how they treat a payload that no
 * longer decodes: single lookups of a change set or proposal throw, lists skip it, and
 * journalOps() reports its id. The memo behind removals() has its own mutex, apart from the
 * database connection.
 */
#include "ai/changes/ai_change_store.h"

#include "platform/app_paths.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "ai/bridge/json_value.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <mutex>

namespace quorvel {

namespace {

// Guards storeRootOverride, which every store in the process shares. It is not recursive, so
// storageRoot() must not be called while it is held.
std::mutex storeRootMutex;
std::optional<QString> storeRootOverride;

// Runs on every open, so each statement has to leave an existing table alone. For the same reason,
// editing a column here does not change a database that already has the table. Owner, client and
// state have no column of their own; queries on them look inside the payload.
const QString kChangeStoreSchema = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS changesets(id TEXT PRIMARY KEY, updated_at REAL NOT NULL, payload BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS ops(id TEXT PRIMARY KEY, changeset_id TEXT NOT NULL, created_at REAL NOT NULL, payload BLOB NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS ops_changeset ON ops(changeset_id, created_at);\n"
    "CREATE TABLE IF NOT EXISTS requests(key TEXT PRIMARY KEY, payload_hash TEXT NOT NULL, response BLOB NOT NULL, created_at REAL NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS proposals(id TEXT PRIMARY KEY, created_at REAL NOT NULL, payload BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS suggestions(element_id TEXT PRIMARY KEY, created_at REAL NOT NULL, payload BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS draft_boards(board_id TEXT PRIMARY KEY, payload BLOB NOT NULL);");

// Throws when the bytes are not a readable JSON object or when the record rejects its members.
// Callers decide whether that ends the read or costs one row.
template <typename Record>
Record changeStoreDecode(const QByteArray& payload)
{
    return Record::fromJson(decodeStoredJsonObject(payload));
}

// List reads leave out rows that no longer decode.
template <typename Record>
QList<Record> changeStoreDecodeAll(const std::vector<SqlRow>& rows)
{
    // Skipping happens after SQL has applied its LIMIT, so a list can be shorter than asked for:
    // with a limit of 10 and one unreadable row among the ten, nine records come back.
    QList<Record> records;
    records.reserve(static_cast<qsizetype>(rows.size()));
    for (const SqlRow& row : rows) {
        try {
            records.append(changeStoreDecode<Record>(row.blob(QStringLiteral("payload"))));
        } catch (const std::exception&) {
            continue; // an unreadable record is not shown; the rest are
        }
    }
    return records;
}

} // namespace

// Affects stores opened afterwards. A store that is already open keeps the paths its constructor
// worked out.
void AIChangeStore::setStorageRoot(const std::optional<QString>& root)
{
    std::lock_guard lock(storeRootMutex);
    storeRootOverride = root;
}

std::optional<QString> AIChangeStore::storageRoot()
{
    std::lock_guard lock(storeRootMutex);
    return storeRootOverride;
}

QString AIChangeStore::resolvedRoot(const std::optional<QString>& root)
{
    // Presence decides here, not content: a root that is passed in wins over the shared one,
    // whatever its text.
    if (root)
        return *root;
    if (const auto shared = storageRoot())
        return *shared;
    return applicationDataPath(QStringLiteral("AI"));
}

AIChangeStore::AIChangeStore(const QString& workspaceKey, const std::optional<QString>& root, const QDateTime& now)
{
    const QString folder = resolvedRoot(root);
    if (!ensurePrivateFolder(folder))
        throw DatabaseError(14, QStringLiteral("Could not create the AI records folder ") + folder);
    // Both names carry the workspace key, so several workspaces can share one root: key "k1" gives
    // the folder "k1-assets" and the file "k1.sqlite".
    assetCache_ = QDir(folder).filePath(workspaceKey + QStringLiteral("-assets"));
    if (!QDir().mkpath(assetCache_))
        throw DatabaseError(14, QStringLiteral("Could not create the AI asset cache ") + assetCache_);
    databasePath_ = QDir(folder).filePath(workspaceKey + QStringLiteral(".sqlite"));
    DatabaseOptions options;
    // A write outlives the process as soon as it returns (WAL); only a
    // power loss may take back the newest ones, which the journal's users
    // redo or report. Waiting for the disk on every op would double the
    // cost of each step of an undo.
    options.prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL")};
    database_ = DatabaseQueue::open(databasePath_, options);
    // Must come before prune(), which queries these tables and would fail on a new database.
    database_->write([](Database& db) { db.executeScript(kChangeStoreSchema); });
    prune(now);
}

AIChangeStore::~AIChangeStore()
{
    if (database_)
        database_->close();
}

// The updated_at column sets both the place in the recent lists and the age that prune() measures,
// so a set that is changed without a new updatedAt gains neither.
void AIChangeStore::save(const AIChangeSet& set)
{
    const QByteArray payload = encodeStoredJson(set.toJson());
    database_->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO changesets(id,updated_at,payload) VALUES(?,?,?)"),
                   {uuidText(set.id), unixSeconds(set.updatedAt), payload});
    });
}

// Saving an op again also keeps its rowid, which journalOps() uses to break ties. If op A was
// first saved at 100.7 and op B at 100.2, the order is B, A; writing A's reloaded date of 100 into
// the column would put A first and change the order of the steps.
void AIChangeStore::save(const AIChangeOp& op)
{
    const QByteArray payload = encodeStoredJson(op.toJson());
    database_->write([&](Database& db) {
        // Updated in place: an op keeps its place in the journal's order
        // when it is saved again (completed, or marked undone), although
        // its stored date, read back, has lost the fraction of a second the
        // first save ordered it by.
        db.execute(QStringLiteral("INSERT INTO ops(id,changeset_id,created_at,payload) VALUES(?,?,?,?) ON CONFLICT(id) DO UPDATE "
                                  "SET changeset_id=excluded.changeset_id, payload=excluded.payload"),
                   {uuidText(op.id), uuidText(op.changesetID), unixSeconds(op.createdAt), payload});
    });
}

// Overwrites the stored proposal whatever its state. Where another caller may settle the same
// proposal, use transition() instead.
void AIChangeStore::save(const AIProposal& proposal)
{
    const QByteArray payload = encodeStoredJson(proposal.toJson());
    database_->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO proposals(id,created_at,payload) VALUES(?,?,?)"),
                   {proposal.id, unixSeconds(proposal.createdAt), payload});
    });
}

// The proposal passed in already carries its new state; `from` is the state the stored row must
// still have. If two callers both start from Pending, the first stores Approved, and the second
// then reads Approved, which is not Pending, and gets false.
bool AIChangeStore::transition(const AIProposal& proposal, AIProposal::State from)
{
    const QByteArray payload = encodeStoredJson(proposal.toJson());
    return database_->write([&](Database& db) {
        // The check and the write have to stay inside one write call; reading the state beforehand
        // would let another caller change it in between. A stored proposal that cannot be decoded
        // throws here and does not count as false.
        const auto row = db.queryOne(QStringLiteral("SELECT payload FROM proposals WHERE id=?"), {proposal.id});
        if (!row || changeStoreDecode<AIProposal>(row->blob(QStringLiteral("payload"))).state != from)
            return false;
        db.execute(QStringLiteral("INSERT OR REPLACE INTO proposals(id,created_at,payload) VALUES(?,?,?)"),
                   {proposal.id, unixSeconds(proposal.createdAt), payload});
        return true;
    });
}

// The element's id is the key, so an element has at most one suggestion, and a new one replaces
// the old along with its accepted or dismissed state.
void AIChangeStore::save(const AISuggestion& suggestion)
{
    const QByteArray payload = encodeStoredJson(suggestion.toJson());
    database_->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO suggestions(element_id,created_at,payload) VALUES(?,?,?)"),
                   {uuidText(suggestion.elementID), unixSeconds(suggestion.createdAt), payload});
    });
}

void AIChangeStore::save(const AIDraftBoard& draft)
{
    const QByteArray payload = encodeStoredJson(draft.toJson());
    database_->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO draft_boards(board_id,payload) VALUES(?,?)"),
                   {uuidText(draft.boardID), payload});
    });
}

// The hash is stored beside the reply and handed back by receipt(), so the caller can tell whether
// a repeated key came with the same request; no comparison is made here. Saving under a key again
// replaces the reply and restarts its age.
void AIChangeStore::saveReceipt(const QString& key, const QString& hash, const QuorvelMCPResponse& response, const QDateTime& now)
{
    const QByteArray encoded = response.encoded();
    database_->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO requests(key,payload_hash,response,created_at) VALUES(?,?,?,?)"),
                   {key, hash, encoded, unixSeconds(now)});
    });
}

void AIChangeStore::deleteOp(const QUuid& id)
{
    database_->write([&](Database& db) { db.execute(QStringLiteral("DELETE FROM ops WHERE id=?"), {uuidText(id)}); });
}

void AIChangeStore::deleteDraft(const QUuid& boardID)
{
    database_->write([&](Database& db) { db.execute(QStringLiteral("DELETE FROM draft_boards WHERE board_id=?"), {uuidText(boardID)}); });
}

// Removes the set's own row and leaves its ops in place, unlike prune(), which deletes both.
void AIChangeStore::deleteChangeset(const QUuid& id)
{
    database_->write([&](Database& db) { db.execute(QStringLiteral("DELETE FROM changesets WHERE id=?"), {uuidText(id)}); });
}

// An empty result means that no such row exists. A row that exists but cannot be decoded throws,
// so the two cases stay apart.
std::optional<AIChangeSet> AIChangeStore::changeset(const QUuid& id)
{
    const auto row = database_->read(
        [&](Database& db) { return db.queryOne(QStringLiteral("SELECT payload FROM changesets WHERE id=?"), {uuidText(id)}); });
    if (!row)
        return std::nullopt;
    return changeStoreDecode<AIChangeSet>(row->blob(QStringLiteral("payload")));
}

QList<AIChangeSet> AIChangeStore::recentChangesets(int limit)
{
    return changeStoreDecodeAll<AIChangeSet>(database_->read([&](Database& db) {
        return db.query(QStringLiteral("SELECT payload FROM changesets ORDER BY updated_at DESC LIMIT ?"), {limit});
    }));
}

QList<AIChangeSet> AIChangeStore::recentChangesets(const QString& owner, int limit)
{
    // The owner is filtered before the limit: a connection's own sets stay
    // visible however busy the other connections are.
    return changeStoreDecodeAll<AIChangeSet>(database_->read([&](Database& db) {
        // The payload is a BLOB, so it is cast to text before json_extract reads it as JSON. The
        // path depends on the member name that toJson() writes; under another name the filter
        // would match nothing.
        return db.query(QStringLiteral("SELECT payload FROM changesets WHERE json_extract(CAST(payload AS TEXT), '$.owner')=? "
                                       "ORDER BY updated_at DESC LIMIT ?"),
                        {owner, limit});
    }));
}

// Matches the client name alone, so sets from different owners appear together when they share
// that name.
QList<AIChangeSet> AIChangeStore::recentChangesetsOfClient(const QString& client, int limit)
{
    return changeStoreDecodeAll<AIChangeSet>(database_->read([&](Database& db) {
        return db.query(QStringLiteral("SELECT payload FROM changesets WHERE json_extract(CAST(payload AS TEXT), '$.client')=? "
                                       "ORDER BY updated_at DESC LIMIT ?"),
                        {client, limit});
    }));
}

// For each op, the removed elements are those in `before` but not in `after`, gathered per board.
// Results are remembered by op id and payload digest, so a repeated call still reads the rows but
// decodes just the new or changed ones.
QHash<QUuid, QSet<QUuid>> AIChangeStore::removals(const QList<QUuid>& changesetIDs)
{
    QHash<QUuid, QSet<QUuid>> removed;
    // Becomes the next memo. It collects the entries used in this call, both reused and newly
    // decoded.
    QHash<QString, OpRemovals> seen;
    for (const QUuid& changesetID : changesetIDs) {
        std::vector<SqlRow> rows;
        try {
            rows = database_->read([&](Database& db) {
                return db.query(QStringLiteral("SELECT id,payload FROM ops WHERE changeset_id=?"), {uuidText(changesetID)});
            });
        } catch (const std::exception&) {
            continue; // a set whose ops cannot be read cannot be undone either
        }
        for (const SqlRow& row : rows) {
            const QString id = row.text(QStringLiteral("id"));
            const QByteArray payload = row.blob(QStringLiteral("payload"));
            // The id alone would not reveal that an op was saved again. Marking an op as reverted
            // changes its payload, hence its digest, and so forces a new decode.
            const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
            std::optional<OpRemovals> known;
            {
                // The entry is copied out and the lock released before any decoding. Two calls at
                // once may therefore decode the same row twice, but they reach the same result.
                std::lock_guard lock(removalsMutex_);
                const auto it = removals_.constFind(id);
                if (it != removals_.constEnd() && it->digest == digest)
                    known = *it;
            }
            if (!known) {
                known.emplace();
                // Set before decoding, so a failed decode is remembered too and is not tried again
                // until the payload changes.
                known->digest = digest;
                try {
                    const AIChangeOp op = changeStoreDecode<AIChangeOp>(payload);
                    known->board = op.boardID;
                    if (!op.reverted) {
                        QSet<QUuid> after;
                        for (const StoredElement& element : op.after)
                            after.insert(element.id);
                        // With A and B before and B and C after, only A counts as removed: B was
                        // kept or edited, and C was added.
                        for (const StoredElement& element : op.before) {
                            if (!after.contains(element.id))
                                known->removed.insert(element.id);
                        }
                    }
                } catch (const std::exception&) {
                    known->removed.clear(); // an op that cannot be read cannot be undone either
                }
                std::lock_guard lock(removalsMutex_);
                // Counts attempts, including those that failed to decode.
                ++removalDecodes_;
            }
            // Without this test, operator[] would add an empty entry for boards that lost nothing,
            // and a null board id for ops that could not be read.
            if (!known->removed.isEmpty())
                removed[known->board].unite(known->removed);
            seen.insert(id, std::move(*known));
        }
    }
    // Only the rows of the sets asked about stay: a set that can no longer
    // be undone is not asked about again.
    std::lock_guard lock(removalsMutex_);
    // Replaces the whole memo. Asking about set A and then about set B alone drops A's entries, so
    // all sets of interest belong in one call.
    removals_ = std::move(seen);
    return removed;
}

quint64 AIChangeStore::removalDecodes() const
{
    std::lock_guard lock(removalsMutex_);
    return removalDecodes_;
}

AIChangeStore::JournalOps AIChangeStore::journalOps(const QUuid& changesetID)
{
    const std::vector<SqlRow> rows = database_->read([&](Database& db) {
        // The column holds fractions of a second that the payload's date lacks, so sorting has to
        // happen here and not on the decoded ops. Equal times fall back to rowid, the order of
        // insertion.
        return db.query(QStringLiteral("SELECT id,payload FROM ops WHERE changeset_id=? ORDER BY created_at, rowid"),
                        {uuidText(changesetID)});
    });
    JournalOps result;
    result.ops.reserve(static_cast<qsizetype>(rows.size()));
    for (const SqlRow& row : rows) {
        try {
            result.ops.append(changeStoreDecode<AIChangeOp>(row.blob(QStringLiteral("payload"))));
        } catch (const std::exception&) {
            // The id comes from its own column, which is why an op can still be named when its
            // payload is unreadable.
            result.unreadable.append(row.text(QStringLiteral("id")));
        }
    }
    return result;
}

std::optional<std::pair<QString, QuorvelMCPResponse>> AIChangeStore::receipt(const QString& key)
{
    const auto row = database_->read([&](Database& db) {
        return db.queryOne(QStringLiteral("SELECT payload_hash,response FROM requests WHERE key=?"), {key});
    });
    if (!row)
        return std::nullopt;
    // Covers decoding alone; a failure of the database query above still reaches the caller.
    try {
        return std::make_pair(row->text(QStringLiteral("payload_hash")),
                              QuorvelMCPResponse::decode(row->blob(QStringLiteral("response"))));
    } catch (const std::exception&) {
        return std::nullopt; // a reply that no longer reads is handled as a new request
    }
}

std::optional<AIProposal> AIChangeStore::proposal(const QString& id)
{
    const auto row = database_->read(
        [&](Database& db) { return db.queryOne(QStringLiteral("SELECT payload FROM proposals WHERE id=?"), {id}); });
    if (!row)
        return std::nullopt;
    return changeStoreDecode<AIProposal>(row->blob(QStringLiteral("payload")));
}

// Returns proposals in any state, up to the newest hundred.
QList<AIProposal> AIChangeStore::proposals()
{
    return changeStoreDecodeAll<AIProposal>(database_->read([](Database& db) {
        return db.query(QStringLiteral("SELECT payload FROM proposals ORDER BY created_at DESC LIMIT 100"));
    }));
}

// Goes by the stored state alone. expiresAt is not consulted, so a proposal past its expiry is
// still listed while its record says pending.
QList<AIProposal> AIChangeStore::pendingProposals(const QString& owner)
{
    return changeStoreDecodeAll<AIProposal>(database_->read([&](Database& db) {
        return db.query(QStringLiteral("SELECT payload FROM proposals WHERE json_extract(CAST(payload AS TEXT), '$.owner')=? "
                                       "AND json_extract(CAST(payload AS TEXT), '$.state')='pending' ORDER BY created_at DESC"),
                        {owner});
    }));
}

QList<AISuggestion> AIChangeStore::suggestions()
{
    return changeStoreDecodeAll<AISuggestion>(database_->read(
        [](Database& db) { return db.query(QStringLiteral("SELECT payload FROM suggestions ORDER BY created_at DESC")); }));
}

QList<AIDraftBoard> AIChangeStore::drafts()
{
    return changeStoreDecodeAll<AIDraftBoard>(
        database_->read([](Database& db) { return db.query(QStringLiteral("SELECT payload FROM draft_boards")); }));
}

// Stops at the first asset that cannot be copied. Copies made before that stay in the cache, and a
// later call passes over them.
void AIChangeStore::preserveAssets(const QSet<QString>& hashes, const QString& assetDirectory)
{
    for (const QString& hash : hashes) {
        if (!isSha256Hex(hash))
            continue;
        // Board folder and cache share one layout, a subfolder named after the first two digits: a
        // hash starting "ab12" is found under "ab/". The check above guarantees that the hash is a
        // plain file name.
        const QString relative = hash.left(2) + u'/' + hash;
        const QString source = QDir(assetDirectory).filePath(relative);
        const QString target = QDir(assetCache_).filePath(relative);
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.exists() || QFileInfo::exists(target))
            continue;
        QFile in(source);
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a target that
        // exists is a complete copy. The exists() test above relies on this.
        QSaveFile out(target);
        // The order matters: the subfolder must exist before `out` can open, and the byte count is
        // compared before commit(), so a short read or write leaves no file in the cache.
        const bool copied = QDir().mkpath(QFileInfo(target).path()) && sourceInfo.isFile() && in.open(QIODevice::ReadOnly)
            && out.open(QIODevice::WriteOnly) && out.write(in.readAll()) == sourceInfo.size() && out.commit();
        if (!copied)
            throw AIAssetCacheError("Could not keep a copy of the asset " + hash.toStdString() + " for undo.");
    }
}

// A change set stays only if it is among the newest kChangeSetsKept and was updated within
// kChangeSetAgeLimit. Of 250 sets with 30 past the age limit, the 50 oldest go, those 30 among
// them; of 150 sets with 10 past it, just the 10 go. Status plays no part. Suggestions, draft
// boards and cached assets are not pruned here.
void AIChangeStore::prune(const QDateTime& now)
{
    const double seconds = unixSeconds(now);
    database_->write([&](Database& db) {
        QSet<QString> keep;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT id FROM changesets ORDER BY updated_at DESC LIMIT ?"), {kChangeSetsKept}))
            keep.insert(row.text(QStringLiteral("id")));
        QSet<QString> doomed;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT id FROM changesets WHERE updated_at < ?"), {seconds - kChangeSetAgeLimit}))
            doomed.insert(row.text(QStringLiteral("id")));
        for (const SqlRow& row : db.query(QStringLiteral("SELECT id FROM changesets"))) {
            const QString id = row.text(QStringLiteral("id"));
            if (!keep.contains(id))
                doomed.insert(id);
        }
        // The ops go in the same write as their set, so no reader finds a set whose steps have
        // been pruned away.
        for (const QString& id : doomed) {
            db.execute(QStringLiteral("DELETE FROM ops WHERE changeset_id=?"), {id});
            db.execute(QStringLiteral("DELETE FROM changesets WHERE id=?"), {id});
        }
        // Receipts and proposals age from their creation, and a proposal goes whatever its state.
        // A row exactly at the limit stays until the next prune.
        db.execute(QStringLiteral("DELETE FROM requests WHERE created_at < ?"), {seconds - kReceiptAgeLimit});
        db.execute(QStringLiteral("DELETE FROM proposals WHERE created_at < ?"), {seconds - kReceiptAgeLimit});
    });
}

} // namespace quorvel
