#include "search/index/reference_index.h"

#include "search/index/colour_box_grid.h"
#include "search/index/index_support.h"
#include "platform/app_paths.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace quorvel {

namespace {

const char* const kResetBatch =
    "DROP TABLE IF EXISTS ref_annotation_fts; DROP TABLE IF EXISTS ref_annotations; DROP TABLE IF EXISTS refs_vocab; "
    "DROP TABLE IF EXISTS refs_fts; DROP TABLE IF EXISTS refs_note_fts; DROP TABLE IF EXISTS ref_bounds; "
    "DROP TABLE IF EXISTS label_edges; DROP TABLE IF EXISTS refs; DROP TABLE IF EXISTS refs_content; DROP TABLE IF EXISTS refs_colors; "
    "DROP TABLE IF EXISTS color_families; DROP TABLE IF EXISTS color_points; DROP TABLE IF EXISTS color_rtree; "
    "DROP TABLE IF EXISTS main.color_boxes; PRAGMA user_version=10";

// The file of the schema before: its colour rows' indexes were keyed by the
// reference's text id and its ranking indexes held the pending state, so
// that every written palette touched a leaf of each of those indexes for
// each reference, and the end of a picture's pending state moved its
// entries in both ranking indexes. The colour rows now carry the rowid of
// their reference's row (written after their reference, a batch's rows sit
// together), and only the pending rows have entries of their own. The rows
// stay; the new column is filled from `refs`, and colour rows without a
// reference row, which no write could ever clear, go, and so does the
// R-tree of the colour boxes: they are made again from the points at every
// open (kColourBoxSchema).
const char* const kMigrationFrom8 =
    "DROP INDEX IF EXISTS refs_page; DROP INDEX IF EXISTS family_rank; DROP INDEX IF EXISTS family_board_rank; "
    "DROP INDEX IF EXISTS family_ref; DROP INDEX IF EXISTS points_ref; "
    "ALTER TABLE color_families ADD COLUMN ref_row INTEGER; ALTER TABLE color_points ADD COLUMN ref_row INTEGER; "
    "UPDATE color_families SET ref_row=(SELECT rowid FROM refs WHERE id=color_families.ref); "
    "UPDATE color_points SET ref_row=(SELECT rowid FROM refs WHERE id=color_points.ref); "
    "DELETE FROM color_rtree WHERE id IN (SELECT id FROM color_points WHERE ref_row IS NULL); "
    "DELETE FROM color_points WHERE ref_row IS NULL; DELETE FROM color_families WHERE ref_row IS NULL; "
    "DROP TABLE IF EXISTS color_rtree; PRAGMA user_version=9";

// The file of the schema before kept the colour boxes in a table of its own;
// they now live in the connection's memory (kColourBoxSchema). The rest of
// the file stands as it is.
const char* const kMigrationFrom9 = "DROP TABLE IF EXISTS main.color_boxes; PRAGMA user_version=10";

// `refs` holds only the short columns the queries filter, join and sort on;
// the long texts and the stored record live in `refs_content` under the same
// rowid. Every full-text match joins its `refs` row, and rows of several
// kilobytes would put each match on its own page: small rows keep those
// joins inside the page cache.
const char* const kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS refs(id TEXT PRIMARY KEY,board TEXT,kind TEXT,domain TEXT,title TEXT,updated REAL,pixel_width REAL,duration REAL,aspect REAL,author TEXT,pending INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS refs_content(id INTEGER PRIMARY KEY,body TEXT,metadata TEXT,payload BLOB,search_text TEXT);\n"
    "CREATE TABLE IF NOT EXISTS ref_annotations(ref TEXT NOT NULL,annotation_id TEXT NOT NULL,body TEXT NOT NULL,PRIMARY KEY(ref,annotation_id));\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS ref_annotation_fts USING fts5(body,content='ref_annotations',content_rowid='rowid',tokenize='unicode61 remove_diacritics 2',prefix='2 3');\n"
    "CREATE TRIGGER IF NOT EXISTS ref_annotation_insert AFTER INSERT ON ref_annotations BEGIN\n"
    "    INSERT INTO ref_annotation_fts(rowid,body) VALUES(new.rowid,new.body); END;\n"
    "CREATE TRIGGER IF NOT EXISTS ref_annotation_delete AFTER DELETE ON ref_annotations BEGIN\n"
    "    INSERT INTO ref_annotation_fts(ref_annotation_fts,rowid,body) VALUES('delete',old.rowid,old.body); END;\n"
    "CREATE TRIGGER IF NOT EXISTS ref_annotation_update AFTER UPDATE OF body ON ref_annotations WHEN old.body != new.body BEGIN\n"
    "    INSERT INTO ref_annotation_fts(ref_annotation_fts,rowid,body) VALUES('delete',old.rowid,old.body);\n"
    "    INSERT INTO ref_annotation_fts(rowid,body) VALUES(new.rowid,new.body); END;\n"
    "CREATE TABLE IF NOT EXISTS refs_colors(ref TEXT,hex TEXT,l REAL,a REAL,b REAL,coverage REAL);\n"
    "CREATE INDEX IF NOT EXISTS refs_colors_ref ON refs_colors(ref);\n"
    "CREATE INDEX IF NOT EXISTS refs_updated ON refs(updated);\n"
    "CREATE INDEX IF NOT EXISTS refs_pending ON refs(pending);\n"
    "CREATE INDEX IF NOT EXISTS refs_board_updated ON refs(board,updated);\n"
    "CREATE INDEX IF NOT EXISTS refs_board ON refs(board);\n"
    "CREATE INDEX IF NOT EXISTS refs_kind ON refs(kind);\n"
    "CREATE INDEX IF NOT EXISTS refs_domain ON refs(domain);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS refs_fts USING fts5(title,body,metadata,source, tokenize='unicode61 remove_diacritics 2',prefix='2 3 4');\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS refs_note_fts USING fts5(text, tokenize='trigram');\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS ref_bounds USING rtree(id,minX,maxX,minY,maxY);\n"
    "CREATE TABLE IF NOT EXISTS label_edges(board TEXT,label TEXT,ref TEXT PRIMARY KEY,weight REAL,relation TEXT);\n"
    "CREATE INDEX IF NOT EXISTS label_members ON label_edges(label,weight DESC,ref);\n"
    "CREATE INDEX IF NOT EXISTS label_board ON label_edges(board);\n"
    "CREATE TABLE IF NOT EXISTS color_families(ref TEXT,board TEXT,kind TEXT,family INTEGER,mass REAL,score REAL,pending INTEGER,ref_row INTEGER);\n"
    "CREATE INDEX IF NOT EXISTS family_ranking ON color_families(family,score DESC,ref,kind,board,mass,ref_row);\n"
    "CREATE INDEX IF NOT EXISTS family_board_ranking ON color_families(family,board,score DESC,ref,kind,mass,ref_row);\n"
    "CREATE INDEX IF NOT EXISTS family_pending ON color_families(family,board,kind,mass) WHERE pending=1;\n"
    "CREATE INDEX IF NOT EXISTS family_ref_row ON color_families(ref_row,family,mass);\n"
    "CREATE TABLE IF NOT EXISTS color_points(id INTEGER PRIMARY KEY,ref TEXT,hex TEXT,x REAL,y REAL,z REAL,coverage REAL,ref_row INTEGER);\n"
    "CREATE INDEX IF NOT EXISTS points_ref_row ON color_points(ref_row);\n"
    "CREATE TABLE IF NOT EXISTS features(identity TEXT PRIMARY KEY,payload BLOB);\n"
    "CREATE TABLE IF NOT EXISTS dismissed(edge TEXT PRIMARY KEY);";

// The colour boxes (ReferenceIndex::colourBoxes), in a table of the
// connection's own memory rather than of the file. A palette files a score
// of boxes under cells scattered over the whole colour space, so in the file
// each of them dirtied a page of its own for the log to write at the next
// commit, and the boxes were most of what an analysis's results cost the
// index. They follow from the colour points alone, and are made again from
// the file's points at every open, as a write makes them. The table takes
// part in the connection's transactions like any other: a write that rolls
// back takes its boxes with it.
const char* const kColourBoxSchema =
    "CREATE TEMP TABLE IF NOT EXISTS color_boxes(cell INTEGER,id INTEGER,ref_row INTEGER,minX REAL,maxX REAL,minY REAL,maxY REAL,"
    "minZ REAL,maxZ REAL,PRIMARY KEY(cell,id)) WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS temp.boxes_ref_row ON color_boxes(ref_row);";

// One stored record payload and what decoding it gave.
struct DecodedPayload {
    QByteArray payload;
    std::optional<ReferenceRecord> record;
    QString error;

    void decode()
    {
        try {
            record = ReferenceRecord::decode(payload);
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        }
        payload = {};
    }
};

// The indexes a first fill builds at its end. Kept throughout: the board
// and label indexes, which the writes of each board read.
const char* const kDeferredIndexes[] = {"refs_colors_ref", "refs_updated", "refs_pending", "refs_board_updated",
    "refs_kind", "refs_domain", "family_ranking", "family_board_ranking", "family_pending", "family_ref_row", "points_ref_row"};

constexpr size_t kDecodeBatch = 4096;

// How many segments of one level the full-text index gathers before it
// merges them: its default in use, and a wider one while a first fill
// commits board after board, which would otherwise merge the growing index
// again at nearly every commit. The fill ends with the default again.
constexpr int kTextMergeDefault = 4;
constexpr int kTextMergeDuringFill = 16;

void setTextMerge(Database& db, int segments)
{
    db.execute(QStringLiteral("INSERT INTO refs_fts(refs_fts,rank) VALUES('automerge',?)"), {segments});
}

// A fill that stopped before its end (the process ended) left its wider
// merge setting behind; the open puts the default back.
void restoreTextMerge(Database& db)
{
    const QVariant setting = db.scalar(QStringLiteral("SELECT v FROM refs_fts_config WHERE k='automerge'"));
    if (setting.isValid() && setting.toLongLong() != kTextMergeDefault)
        setTextMerge(db, kTextMergeDefault);
}

// `refs_colors` (a reference's palette swatches, one row each) is read by no
// query: colour searches read the families, points and the colour boxes, and
// a record's palette comes from its payload. The table and its index stay in
// the schema, so a build that still writes them opens the same file, but
// nothing here writes them; the rows such a build left are cleared at open
// rather than kept up to date.
void clearUnreadColourRows(Database& db)
{
    if (db.queryOne(QStringLiteral("SELECT 1 FROM refs_colors LIMIT 1")))
        db.execute(QStringLiteral("DELETE FROM refs_colors"));
}

DatabaseOptions indexOptions()
{
    DatabaseOptions options;
    // The index is a cache rebuilt from the boards: a commit lost with the
    // power is found again by the next reconcile, so its commits go to the
    // write-ahead log without a flush of their own (the log is flushed at
    // its checkpoints). A refresh during analysis then costs no wait on the
    // disk. The log is checkpointed once it holds as much as it may keep
    // (its size limit) rather than every 4 MB: an analysis rewrites the same
    // pages of the colour and text indexes batch after batch, and each
    // checkpoint copies every page the log holds back into the file and
    // flushes both. A commit in the log is kept through a crash all the
    // same; the next open replays it.
    // The connection's own tables (the colour boxes) stay in memory.
    options.prepareStatements = {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
        QStringLiteral("PRAGMA temp_store=MEMORY"),
        QStringLiteral("PRAGMA journal_size_limit=67108864"), QStringLiteral("PRAGMA wal_autocheckpoint=16384")};
    return options;
}

// Every live index, so that the application object's end can close them
// while the thread pool they run on still works.
struct LiveIndexes {
    // Recursive: closing an index can drop the last reference to another
    // one (a finished run's continuation held it), whose destructor then
    // unregisters on this same thread.
    std::recursive_mutex mutex;
    QSet<ReferenceIndex*> indexes;
    bool routineInstalled = false;
};

LiveIndexes& liveIndexes()
{
    // Never destroyed: an index kept in a static object of its own is
    // destroyed at exit, maybe after a static registry would be.
    static LiveIndexes* const live = new LiveIndexes;
    return *live;
}

void shutdownLiveIndexes()
{
    // Held throughout: an index being destroyed on another thread meanwhile
    // waits here. One destroyed on this thread while another closes leaves
    // the set, so each is checked before it is closed.
    LiveIndexes& live = liveIndexes();
    const std::lock_guard lock(live.mutex);
    live.routineInstalled = false;
    const QSet<ReferenceIndex*> indexes = live.indexes;
    for (ReferenceIndex* index : indexes) {
        if (live.indexes.contains(index))
            index->shutdown();
    }
}

void registerLiveIndex(ReferenceIndex* index)
{
    LiveIndexes& live = liveIndexes();
    const std::lock_guard lock(live.mutex);
    live.indexes.insert(index);
    if (!live.routineInstalled && QCoreApplication::instance()) {
        qAddPostRoutine(shutdownLiveIndexes);
        live.routineInstalled = true;
    }
}

void unregisterLiveIndex(ReferenceIndex* index)
{
    LiveIndexes& live = liveIndexes();
    const std::lock_guard lock(live.mutex);
    live.indexes.remove(index);
}

} // namespace

ReferenceIndex::ReferenceIndex(const QString& path, std::shared_ptr<ReferenceIntelligence> intelligence)
    : path_(path)
    , intelligence_(intelligence ? std::move(intelligence) : std::make_shared<ReferenceIntelligence>())
{
    database_ = DatabaseQueue::open(path, indexOptions());
    onIndex([this] { load(); });
    registerLiveIndex(this);
}

ReferenceIndex::~ReferenceIndex()
{
    unregisterLiveIndex(this);
    shutdown();
}

bool ReferenceIndex::RunGate::enter()
{
    const std::lock_guard lock(mutex);
    if (closed)
        return false;
    ++active;
    return true;
}

bool ReferenceIndex::RunGate::enterIfIdle()
{
    const std::lock_guard lock(mutex);
    if (closed || active > 0)
        return false;
    ++active;
    return true;
}

void ReferenceIndex::RunGate::leave()
{
    const std::lock_guard lock(mutex);
    if (--active == 0)
        idle.notify_all();
}

void ReferenceIndex::RunGate::closeAndWait()
{
    std::unique_lock lock(mutex);
    closed = true;
    const BlockingPoolWait wait;
    idle.wait(lock, [this] { return active == 0; });
}

void ReferenceIndex::shutdown()
{
    if (closed_.exchange(true))
        return;
    runs_->closeAndWait();
    executor_.drain();
    // The kept write statements go before their connection closes.
    try {
        database_->read([this](Database&) { writeStatements_.reset(); });
    } catch (const std::exception& error) {
        index_support::ignoreFailure(QStringLiteral("The write statements are let go with the closed file"), error);
        writeStatements_.reset();
    }
    database_->close();
}

bool ReferenceIndex::deferIndexesForFill()
{
    if (!records_.isEmpty())
        return false;
    return database_->write([&](Database& db) {
        if (db.queryOne(QStringLiteral("SELECT 1 FROM refs LIMIT 1")))
            return false;
        for (const char* name : kDeferredIndexes)
            db.execute(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(name)));
        setTextMerge(db, kTextMergeDuringFill);
        return true;
    });
}

void ReferenceIndex::beginFillGroup()
{
    if (fillGroupOpen_)
        return;
    // The group spans many blocks of the connection queue, so it is opened
    // and closed by plain statements; each block inside it nests as a
    // savepoint.
    database_->read([](Database& db) { db.execute(QStringLiteral("BEGIN IMMEDIATE")); });
    fillGroupOpen_ = true;
    fillGroupReferences_ = 0;
}

void ReferenceIndex::commitFillGroup()
{
    if (!fillGroupOpen_)
        return;
    fillGroupOpen_ = false;
    fillGroupReferences_ = 0;
    try {
        database_->read([](Database& db) { db.execute(QStringLiteral("COMMIT")); });
    } catch (...) {
        // Memory already shows the group's boards. SQLite may have rolled
        // back by itself (I/O, full disk) or left the group open (a
        // constraint checked at commit); either way its rows are not in
        // the file, so memory goes back to what is.
        try {
            database_->read([](Database& db) {
                if (db.inTransaction())
                    db.execute(QStringLiteral("ROLLBACK"));
            });
        } catch (const std::exception& error) {
            index_support::ignoreFailure(QStringLiteral("A group that could not be committed is rolled back when the file closes"), error);
        }
        reloadFromFile();
        throw;
    }
}

void ReferenceIndex::reloadFromFile()
{
    wordCache_->forget(records_.keys());
    records_.clear();
    writtenDigests_.clear();
    boardRecordCounts_.clear();
    indexedBoards_.clear();
    rowFacts_ = ReferenceRowFactsTable();
    clusterCache_.clear();
    featureKeys_.clear();
    fingerprints_.clear();
    closedStamps_.clear();
    liveRevisions_.clear();
    liveContexts_.clear();
    features_.clear();
    dismissed_.clear();
    classifiedIDs_.clear();
    hasSemanticFeatures_ = false;
    labelByReference_.clear();
    labelMembers_.clear();
    noteIDs_.clear();
    copiesOf_.clear();
    load();
}

void ReferenceIndex::restoreDeferredIndexes()
{
    // The schema's own statements, so the file ends exactly as an open
    // leaves it.
    database_->write([&](Database& db) {
        db.executeScript(QString::fromLatin1(kSchemaBatch));
        setTextMerge(db, kTextMergeDefault);
    });
}

void ReferenceIndex::load()
{
    QHash<QString, ReferenceRecord> records;
    QHash<QString, ReferenceFeatures> features;
    QSet<QString> dismissed;
    QList<ReferenceLabelGraph::Edge> edges;
    database_->write([&](Database& db) {
        db.execute(QStringLiteral("PRAGMA cache_size=-32768"));
        const QVariant version = db.scalar(QStringLiteral("PRAGMA user_version"));
        const qint64 held = version.isValid() ? version.toLongLong() : 0;
        if (held == 8)
            db.executeScript(QString::fromLatin1(kMigrationFrom8));
        if (held == 8 || held == 9)
            db.executeScript(QString::fromLatin1(kMigrationFrom9));
        else if (held != kSchemaVersion)
            db.executeScript(QString::fromLatin1(kResetBatch));
        db.executeScript(QString::fromLatin1(kSchemaBatch));
        db.executeScript(QString::fromLatin1(kColourBoxSchema));
        restoreTextMerge(db);
        clearUnreadColourRows(db);
        fillColourBoxes(db);
        records.reserve(db.scalar(QStringLiteral("SELECT count(*) FROM refs")).toLongLong());
        // Payloads decode in parallel batches; records are stored in file
        // order, so a later row with the same id still wins.
        std::vector<DecodedPayload> batch;
        auto store = [&] {
            {
                const BlockingPoolWait wait;
                QtConcurrent::blockingMap(batch, [](DecodedPayload& item) { item.decode(); });
            }
            for (DecodedPayload& item : batch) {
                if (item.record) {
                    QString id = item.record->id();
                    records.emplace(std::move(id), std::move(*item.record));
                } else {
                    index_support::ignoreFailure(QStringLiteral("An index row that does not decode stays until its board is rewritten"),
                        std::runtime_error(item.error.toStdString()));
                }
            }
            batch.clear();
        };
        db.forEachRow(QStringLiteral("SELECT payload FROM refs_content"), {}, [&](sqlite3_stmt* row) {
            batch.push_back({Database::columnBlob(row, 0), std::nullopt, QString()});
            if (batch.size() == kDecodeBatch)
                store();
        });
        store();
        for (const SqlRow& row : db.query(QStringLiteral("SELECT identity,payload FROM features"))) {
            try {
                features.insert(row.text(QStringLiteral("identity")),
                    ReferenceFeatures::fromJson(decodeStoredJsonObject(row.blob(QStringLiteral("payload")))));
            } catch (const std::exception& error) {
                index_support::ignoreFailure(QStringLiteral("A stored feature set that does not decode is computed again"), error);
            }
        }
        readRowFacts(db, QString(), {});
        readNoteTexts(db, std::nullopt);
        for (const SqlRow& row : db.query(QStringLiteral("SELECT edge FROM dismissed")))
            dismissed.insert(row.text(QStringLiteral("edge")));
        for (const SqlRow& row : db.query(QStringLiteral("SELECT * FROM label_edges"))) {
            const std::optional<QUuid> board = parseUuid(row.text(QStringLiteral("board")));
            if (!board)
                continue;
            edges.append({*board, row.text(QStringLiteral("label")), row.text(QStringLiteral("ref")),
                row.real(QStringLiteral("weight")), row.text(QStringLiteral("relation"))});
        }
    });
    ++stateWrites_;
    records_ = std::move(records);
    writtenDigests_.clear();
    boardRecordCounts_.clear();
    indexedBoards_.clear();
    for (const ReferenceRecord& record : std::as_const(records_))
        countRecord(record.boardID, 1);
    features_ = std::move(features);
    dismissed_ = std::move(dismissed);
    for (const ReferenceLabelGraph::Edge& edge : edges) {
        labelByReference_.insert(edge.reference, edge);
        labelMembers_[edge.label].append(edge);
    }
    deriveState();
}

void ReferenceIndex::readRowFacts(Database& db, const QString& where, const QVariantList& values)
{
    // Kinds are a handful of texts: share one copy of each.
    QHash<QString, QString> kinds;
    const auto text = &Database::columnText;
    db.forEachRow(QStringLiteral("SELECT r.rowid,r.id,r.board,r.kind,r.title,r.updated,r.pending,lower(f.source) FROM refs r "
                                 "LEFT JOIN refs_fts f ON f.rowid=r.rowid") + where, values, [&](sqlite3_stmt* row) {
        ReferenceRowFacts facts;
        facts.id = text(row, 1);
        facts.board = parseUuid(text(row, 2)).value_or(QUuid());
        const QString kind = text(row, 3);
        facts.kind = *kinds.insert(kind, kinds.value(kind, kind));
        facts.facet = ReferenceRowFacts::facetOf(kind);
        facts.title = text(row, 4);
        facts.updated = sqlite3_column_double(row, 5);
        facts.pending = sqlite3_column_int64(row, 6);
        facts.source = text(row, 7);
        rowFacts_.insert(sqlite3_column_int64(row, 0), std::move(facts));
        ++rowFactsRead_;
    });
}

void ReferenceIndex::refreshRowFacts(const QUuid& boardID)
{
    rowFacts_.removeBoard(boardID);
    database_->read([&](Database& db) {
        readRowFacts(db, QStringLiteral(" WHERE r.board=?"), {uuidText(boardID)});
        readNoteTexts(db, boardID);
    });
}

void ReferenceIndex::refreshRowFacts(const QUuid& boardID, const std::vector<qint64>& removedRows,
                                     const QStringList& writtenIDs, bool notesChanged)
{
    for (const qint64 rowid : removedRows)
        rowFacts_.remove(rowid);
    // A written id keeps its rowid (the row is updated in place) or takes a
    // new one; either way its facts are read again whole.
    constexpr qsizetype kIDsPerRead = 256;
    database_->read([&](Database& db) {
        for (qsizetype from = 0; from < writtenIDs.size(); from += kIDsPerRead) {
            const QStringList part = writtenIDs.mid(from, kIDsPerRead);
            QVariantList values;
            values.reserve(part.size());
            for (const QString& id : part)
                values.append(id);
            readRowFacts(db, QStringLiteral(" WHERE r.id IN (") + index_support::marks(part.size()) + QLatin1Char(')'), values);
        }
        if (notesChanged)
            readNoteTexts(db, boardID);
    });
}

void ReferenceIndex::deriveState()
{
    ++stateWrites_;
    for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
        const ReferenceRecord& record = it.value();
        featureKeys_.insert(it.key(), ReferenceIntelligence::identity(record));
        if (record.noteText())
            noteIDs_.insert(it.key());
        const auto copied = record.fields.constFind(QStringLiteral("copiedFrom"));
        if (copied != record.fields.constEnd())
            copiesOf_[*copied].insert(it.key());
    }
    for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
        const auto found = features_.constFind(featureKeys_.value(it.key()));
        if (found != features_.constEnd() && !found->labels.isEmpty())
            classifiedIDs_.insert(it.key());
    }
    hasSemanticFeatures_ = std::any_of(features_.cbegin(), features_.cend(),
        [](const ReferenceFeatures& features) { return features.vector.has_value(); });
}

const ReferenceFeatures* ReferenceIndex::featuresOf(const QString& id) const
{
    const auto it = features_.constFind(featureKeys_.value(id));
    return it == features_.constEnd() ? nullptr : &*it;
}

void ReferenceIndex::replace(const QUuid& boardID, QList<ReferenceRecord> records,
                             const std::optional<QSet<QUuid>>& replacing)
{
    onIndex([&] { replaceImpl(boardID, std::move(records), replacing); });
}

void ReferenceIndex::setWorkspaceSource(WorkspaceSource source)
{
    const std::lock_guard lock(sourceMutex_);
    source_ = std::move(source);
}

void ReferenceIndex::setWorkspaceSource(std::function<ReferenceWorkspace()> source)
{
    if (!source) {
        setWorkspaceSource(WorkspaceSource());
        return;
    }
    setWorkspaceSource(WorkspaceSource([source = std::move(source)] { return QtFuture::makeReadyFuture(source()); }));
}

bool ReferenceIndex::hasWorkspaceSource()
{
    const std::lock_guard lock(sourceMutex_);
    return static_cast<bool>(source_);
}

ReconcileReport ReferenceIndex::refresh(const std::function<bool()>& cancelled)
{
    WorkspaceSource source;
    {
        const std::lock_guard lock(sourceMutex_);
        source = source_;
    }
    if (!source)
        return {};
    QFuture<ReferenceWorkspace> listing = source();
    {
        const BlockingPoolWait wait;
        listing.waitForFinished();
    }
    const ReferenceWorkspace workspace = listing.result();
    // A listing that matches what was indexed is settled in one step on the
    // index rather than one or two per board.
    if (onIndex([&] { return listingUnchanged(workspace, true); }))
        return {};
    return reconcileImpl(workspace, cancelled);
}

QFuture<ReconcileReport> ReferenceIndex::refreshAsync()
{
    WorkspaceSource source;
    {
        const std::lock_guard lock(sourceMutex_);
        source = source_;
    }
    if (!source)
        return QtFuture::makeReadyFuture(ReconcileReport {});
    QFuture<ReferenceWorkspace> listing;
    try {
        listing = source();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<ReconcileReport>(std::current_exception());
    }
    auto promise = std::make_shared<QPromise<ReconcileReport>>();
    QFuture<ReconcileReport> result = promise->future();
    promise->start();
    // Off the index's own strand: the run takes it only for its short steps.
    // A listing a worker may be ending is first settled here, so the
    // continuation is never attached while that worker finishes it.
    if (isMainThread())
        listing = settledOnMainThread(listing);
    listing.then(QtFuture::Launch::Async, [this, gate = runs_, promise](QFuture<ReferenceWorkspace> done) {
        runRefresh(this, gate, promise, done, {});
    });
    return result;
}

ReferencePage ReferenceIndex::search(const ReferenceQuery& query)
{
    // A search makes no thread-bound objects: when the index is idle the
    // caller runs it itself, sparing the hand-off and a copy of the page.
    return executor_.runSyncInline([&] { return searchImpl(query); });
}

std::optional<ReferencePage> ReferenceIndex::searchIfIdle(const ReferenceQuery& query)
{
    return executor_.tryRunInline([&] { return searchImpl(query); });
}

QFuture<ReferencePage> ReferenceIndex::searchAsync(ReferenceQuery query)
{
    return executor_.run([this, query = std::move(query)] { return searchImpl(query); });
}

void ReferenceIndex::searchAsync(ReferenceQuery query, QObject* receiver, SearchDone done)
{
    // The receiver is tested on the main thread, where it is deleted: tested
    // on the executor, it could go between the test and the post.
    QPointer<QObject> guard(receiver);
    executor_.run([this, query = std::move(query), guard = std::move(guard), done = std::move(done)]() mutable {
        ReferencePage page;
        std::exception_ptr failure;
        try {
            page = searchImpl(query);
        } catch (...) {
            failure = std::current_exception();
        }
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(application,
                [guard = std::move(guard), done = std::move(done), page = std::move(page), failure]() mutable {
                    if (guard)
                        done(std::move(page), failure);
                },
                Qt::QueuedConnection);
        }
    });
}

void ReferenceIndex::dismiss(const QString& seed, const QString& candidate)
{
    onIndex([&] {
        const QString edge = seed + QLatin1Char('>') + candidate;
        commitFillGroup();
        database_->write([&](Database& db) { db.execute(QStringLiteral("INSERT OR IGNORE INTO dismissed VALUES(?)"), {edge}); });
        dismissed_.insert(edge);
    });
}

std::pair<bool, bool> ReferenceIndex::relationshipFeatureAvailability(const QString& seed, const QSet<QUuid>& boardIDs)
{
    return onIndex([&]() -> std::pair<bool, bool> {
        const ReferenceFeatures* own = featuresOf(seed);
        if (!own)
            return {false, false};
        bool otherVector = false;
        bool otherPrint = false;
        for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
            if (it.key() == seed || !boardIDs.contains(it->boardID))
                continue;
            if (const ReferenceFeatures* other = featuresOf(it.key())) {
                otherVector = otherVector || other->vector.has_value();
                otherPrint = otherPrint || other->printData.has_value();
            }
        }
        return {own->vector.has_value() && otherVector, own->printData.has_value() && otherPrint};
    });
}

QList<ReferenceCluster> ReferenceIndex::clusters(const QSet<QUuid>& boardIDs)
{
    return onIndex([&] {
        QList<QUuid> boards(boardIDs.begin(), boardIDs.end());
        std::stable_sort(boards.begin(), boards.end(),
            [](const QUuid& a, const QUuid& b) { return uuidText(a) < uuidText(b); });
        QList<ReferenceCluster> result;
        for (const QUuid& board : boards) {
            if (!clusterCache_.contains(board)) {
                QList<ReferenceRecord> records;
                for (const ReferenceRecord& record : std::as_const(records_)) {
                    if (record.boardID == board)
                        records.append(record);
                }
                QList<ReferenceLabelGraph::Edge> edges;
                for (const ReferenceLabelGraph::Edge& edge : std::as_const(labelByReference_)) {
                    if (edge.board == board)
                        edges.append(edge);
                }
                clusterCache_.insert(board, ReferenceClusterer::clusters(records, edges, 0.8, 2));
            }
            result.append(clusterCache_.value(board));
        }
        return result;
    });
}

QList<ReferenceLabelGraph::Edge> ReferenceIndex::labelEdges(const QUuid& boardID)
{
    return onIndex([&] { return boardKeys().edges.value(boardID); });
}

std::pair<QStringList, int> ReferenceIndex::enrichmentBatch(const QSet<QUuid>& boardIDs, int limit)
{
    return onIndex([&] {
        QStringList ids;
        for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
            if (boardIDs.contains(it->boardID) && !featuresOf(it.key()))
                ids.append(it.key());
        }
        std::sort(ids.begin(), ids.end());
        const int remaining = static_cast<int>(ids.size());
        return std::pair(ids.mid(0, std::max(limit, 0)), remaining);
    });
}

QStringList ReferenceIndex::unenrichedIDs()
{
    return onIndex([&] {
        if (unenriched_ && unenriched_->first == stateWrites_)
            return unenriched_->second;
        QStringList ids;
        for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
            if (!featuresOf(it.key()))
                ids.append(it.key());
        }
        std::sort(ids.begin(), ids.end());
        unenriched_.emplace(stateWrites_, ids);
        return ids;
    });
}

int ReferenceIndex::enrich(const QStringList& ids, const std::function<bool()>& cancelled)
{
    // Analysing decodes pictures: it runs on the caller's thread, a batch at
    // a time, and the index only hands out records and takes the results,
    // so a search never waits behind a decode.
    constexpr qsizetype kEnrichBatch = 16;
    struct Pending {
        QString id;
        QString identity;
        ReferenceRecord record;
    };
    int analysed = 0;
    for (qsizetype from = 0; from < ids.size(); from += kEnrichBatch) {
        const QStringList batch = ids.mid(from, kEnrichBatch);
        std::vector<Pending> pending = onIndex([&] {
            std::vector<Pending> wanted;
            for (const QString& id : batch) {
                const auto it = records_.constFind(id);
                if (it == records_.constEnd())
                    continue;
                QString identity = ReferenceIntelligence::identity(*it);
                const auto stored = features_.constFind(identity);
                if (stored != features_.constEnd()) {
                    if (!stored->labels.isEmpty())
                        classifiedIDs_.insert(id);
                    continue;
                }
                wanted.push_back({id, std::move(identity), *it});
            }
            return wanted;
        });
        std::vector<std::pair<QString, ReferenceFeatures>> computed;
        for (const Pending& item : pending) {
            if (cancelled && cancelled())
                throw ReconcileCancelled();
            computed.emplace_back(item.id, intelligence_->analyze(item.record));
        }
        analysed += onIndex([&] {
            commitFillGroup();
            int stored = 0;
            QList<std::pair<QString, QByteArray>> rows;
            for (size_t i = 0; i < computed.size(); ++i) {
                const QString& identity = pending[i].identity;
                // Written meanwhile by another enrichment: theirs stays.
                if (features_.contains(identity))
                    continue;
                ++stateWrites_;
                const ReferenceFeatures& features = computed[i].second;
                features_.insert(identity, features);
                ++stored;
                if (!features.labels.isEmpty())
                    classifiedIDs_.insert(computed[i].first);
                if (features.vector)
                    hasSemanticFeatures_ = true;
                rows.append({identity, QJsonDocument(features.toJson()).toJson(QJsonDocument::Compact)});
            }
            if (!rows.isEmpty()) {
                database_->write([&](Database& db) {
                    for (const auto& [identity, payload] : rows)
                        db.execute(QStringLiteral("INSERT OR REPLACE INTO features VALUES(?,?)"), {identity, payload});
                });
            }
            return stored;
        });
    }
    return analysed;
}

QStringList ReferenceIndex::corrected(const QStringList& words)
{
    return onIndex([&] { return correctedImpl(words); });
}

QStringList ReferenceIndex::recordKeys()
{
    return onIndex([&] {
        QStringList keys = records_.keys();
        std::sort(keys.begin(), keys.end());
        return keys;
    });
}

std::optional<ReferenceRecord> ReferenceIndex::record(const QString& id)
{
    return onIndex([&]() -> std::optional<ReferenceRecord> {
        const auto it = records_.constFind(id);
        if (it == records_.constEnd())
            return std::nullopt;
        return *it;
    });
}

int ReferenceIndex::recordCount()
{
    return onIndex([&] { return static_cast<int>(records_.size()); });
}

QHash<QUuid, QString> ReferenceIndex::fingerprints()
{
    return onIndex([&] { return fingerprints_; });
}

qint64 ReferenceIndex::rowFactsRead()
{
    return onIndex([&] { return rowFactsRead_; });
}

qint64 ReferenceIndex::totalChanges()
{
    return database_->read([](Database& db) { return static_cast<qint64>(sqlite3_total_changes64(db.handle())); });
}

// The pool.

namespace {

std::mutex& poolMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QString, std::weak_ptr<ReferenceIndex>>& poolIndexes()
{
    static QHash<QString, std::weak_ptr<ReferenceIndex>> indexes;
    return indexes;
}

} // namespace

std::shared_ptr<ReferenceIndex> ReferenceIndexPool::index(const QString& path)
{
    const std::lock_guard lock(poolMutex());
    if (path != QLatin1String(":memory:")) {
        if (std::shared_ptr<ReferenceIndex> live = poolIndexes().value(path).lock())
            return live;
    }
    auto opened = std::make_shared<ReferenceIndex>(path);
    poolIndexes().insert(path, opened);
    return opened;
}

QString ReferenceIndexPool::workspaceIndexPath(const QString& workspacePath)
{
    return applicationDataPath(QStringLiteral("Search/") + sha256Hex(workspacePath.toUtf8()) + QStringLiteral(".sqlite"));
}

std::shared_ptr<ReferenceIndex> ReferenceIndexPool::workspaceIndex(const QString& workspacePath)
{
    const QString folder = applicationDataPath(QStringLiteral("Search"));
    if (!ensurePrivateFolder(folder))
        throw DatabaseError(SQLITE_CANTOPEN, QStringLiteral("The search folder cannot be created: %1").arg(folder));
    return index(workspaceIndexPath(workspacePath));
}

} // namespace quorvel
