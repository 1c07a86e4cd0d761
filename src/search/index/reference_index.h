#pragma once

#include "platform/database.h"
#include "platform/serial_executor.h"
#include "search/index/note_text_buffer.h"
#include "search/index/reference_row_facts.h"
#include "search/signals/reference_clusterer.h"
#include "search/signals/reference_features.h"
#include "search/signals/reference_label_graph.h"
#include "search/types/parsed_reference_query.h"
#include "search/types/reference_query.h"
#include "search/types/reference_record.h"
#include "workspace/board_info.h"

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QObject;

namespace quorvel {

class BoardStore;

// Every reference container of the workspace with the stores of the boards
// open right now. The index is always reconciled from the complete listing;
// what a caller may see is decided by its query's board ids.
struct ReferenceWorkspace {
    QList<BoardInfo> boards;
    QHash<QUuid, QString> projectTitles;
    QHash<QUuid, std::shared_ptr<BoardStore>> openStores;
};

// What one reconciliation did. A board that cannot be read keeps its old
// rows and fingerprint and is tried again by the next run; the others go on.
struct ReconcileReport {
    QList<QUuid> rewritten;
    QHash<QUuid, QString> failures;
};

// The reconciliation was cancelled between two boards.
class ReconcileCancelled : public std::runtime_error {
public:
    ReconcileCancelled() : std::runtime_error("The search index update was cancelled.") {}
};

// The search index of one workspace: one SQLite file (full-text, spatial,
// colour and label tables, stored features and dismissals) and the
// in-memory records the queries rank. An actor: every operation runs on its
// own serial executor; the public members hop onto it and wait.
class ReferenceIndex {
public:
    static constexpr int kSchemaVersion = 10;

    // Opens or creates the file (":memory:" for a private database), brings
    // it to the current schema and loads the in-memory state. Throws
    // DatabaseError.
    explicit ReferenceIndex(const QString& path, std::shared_ptr<ReferenceIntelligence> intelligence = {});
    ~ReferenceIndex();
    ReferenceIndex(const ReferenceIndex&) = delete;
    ReferenceIndex& operator=(const ReferenceIndex&) = delete;

    QString path() const { return path_; }

    // Finishes the queued work and closes the file; later operations that
    // need the file throw DatabaseError. Runs by itself for every live index
    // when the application object goes away, so an index that outlives it
    // (held in a static) leaves no work for threads that are gone.
    void shutdown();

    // The one writer of reference rows: brings the rows of a board (or of
    // the named elements) in line with `records`.
    void replace(const QUuid& boardID, QList<ReferenceRecord> records,
                 const std::optional<QSet<QUuid>>& replacing = std::nullopt);

    // How far a reconciliation has come: boards visited of those listed.
    using ReconcileProgress = std::function<void(int visited, int listed)>;

    // The single owner's listing is the only way boards enter the index:
    // every caller (search panels, Waiting Room, AI services) refreshes
    // through it, so no caller that sees fewer boards can drop the rows of
    // the others. Set by whoever owns the workspace; the source is called on
    // the thread that asks for the refresh and may answer later.
    using WorkspaceSource = std::function<QFuture<ReferenceWorkspace>()>;
    void setWorkspaceSource(WorkspaceSource source);
    void setWorkspaceSource(std::function<ReferenceWorkspace()> source);
    bool hasWorkspaceSource();
    // Brings the index up to date with the owner's listing: vanished boards
    // are removed, boards whose fingerprint changed are rewritten (open
    // boards from their stores, closed ones from their packages). Without a
    // source nothing happens. refresh() waits; do not call it on a thread
    // the source needs.
    ReconcileReport refresh(const std::function<bool()>& cancelled = {});
    // The same off the calling thread; the future's progress is the number
    // of boards visited out of its range, the boards listed.
    QFuture<ReconcileReport> refreshAsync();

    // A refresh, then `work` on the index (it may call the index's members).
    // When the listing is at hand and nothing it names changed since the
    // last refresh, the check and `work` are one task on the index: one
    // hand-off from the calling thread and the future's one back. Otherwise
    // the refresh runs as refreshAsync() does and `work` follows it. `work`
    // does not run when the refresh fails.
    QFuture<ReconcileReport> refreshThen(std::function<void()> work);
    // The same, except that when nothing changed and no refresh, search or
    // other reader holds the index, `quick` runs first on the calling
    // thread, at once: when it returns true it did the work and the future
    // is finished on return. When it returns false, or the index is busy,
    // or anything changed, all goes as above (the calling thread never waits
    // for the index). For short work that would spend less time than two
    // hand-offs between threads.
    QFuture<ReconcileReport> refreshThen(std::function<void()> work, std::function<bool()> quick);

    ReferencePage search(const ReferenceQuery& query);
    // The element ids of the best `limit` hits of `query` (its own offset
    // and limit aside), in no order: for a caller that narrows a list of its
    // own and needs no page. Stops early, with what it has, once
    // `cancelled` says so.
    QSet<QUuid> hitElementIDs(const ReferenceQuery& query, int limit, const std::function<bool()>& cancelled = {});
    // The same for a one-word text search with hits, which its candidates
    // answer at once; nothing for any other search (it needs the pages),
    // nor once more than `cap` rows match (for a caller that would rather
    // hand a long read to another thread).
    std::optional<QSet<QUuid>> textHitElementIDs(const ReferenceQuery& query, int limit, qsizetype cap = -1);
    // search() on the calling thread while the index is idle; nothing while
    // another operation holds it, so the caller never waits for that work
    // and can hand the query over instead.
    std::optional<ReferencePage> searchIfIdle(const ReferenceQuery& query);
    QFuture<ReferencePage> searchAsync(ReferenceQuery query);
    // The same, handing the page (or what stopped it) to `done` on the main
    // thread while `receiver` lives: one queued call straight from the
    // executor, with no future to watch. Call it on the main thread.
    using SearchDone = std::function<void(ReferencePage page, std::exception_ptr failure)>;
    void searchAsync(ReferenceQuery query, QObject* receiver, SearchDone done);

    QList<ReferenceHit> related(const QString& seed, RelationshipMode mode,
                                const std::optional<QSet<QUuid>>& boardIDs, int limit,
                                const ReferenceQuery& filters = {});
    // Remembers that `candidate` is not related to `seed`; written before it
    // is believed.
    void dismiss(const QString& seed, const QString& candidate);
    std::pair<bool, bool> relationshipFeatureAvailability(const QString& seed, const QSet<QUuid>& boardIDs);

    // The records of one board in ascending reference-id order, taken in
    // one step on the index (the keys that begin with the board's id and
    // whose record names that board).
    QList<ReferenceRecord> boardRecords(const QUuid& boardID);
    // The (reference id, "quorvel.labels" text) of every labelled record
    // (of the given boards, or of all), in ascending reference-id order.
    QList<std::pair<QString, QString>> labelFields(const std::optional<QSet<QUuid>>& boardIDs);
    // Changes whenever records, features or labels change: what a caller
    // derives from the answers above holds while it is unchanged.
    quint64 writeCount();
    // The feature analyser (stateless; callable from any thread).
    std::shared_ptr<ReferenceIntelligence> intelligence() const { return intelligence_; }
    QList<ReferenceCluster> clusters(const QSet<QUuid>& boardIDs);
    QList<ReferenceLabelGraph::Edge> labelEdges(const QUuid& boardID);
    std::pair<QStringList, int> enrichmentBatch(const QSet<QUuid>& boardIDs, int limit);
    // Computes and stores the missing features of the given references, in
    // order, on the calling thread (the index only lends the records);
    // returns how many got features.
    int enrich(const QStringList& ids, const std::function<bool()>& cancelled = {});
    // The ids of records whose feature identity has no features, ascending.
    QStringList unenrichedIDs();

    QStringList corrected(const QStringList& words);

    // Pure helpers shared with the search panel and the AI tools.
    static int editDistance(const QString& a, const QString& b);
    static bool matches(const ReferenceRecord& record, const ReferenceQuery& query, const ParsedReferenceQuery& parsed,
                        bool ignoringKinds);
    static QSet<QString> contentWords(const ReferenceRecord& record);
    static double proximity(const ReferenceRecord& a, const ReferenceRecord& b);

    // Read access for callers and tests.
    std::optional<ReferenceRecord> record(const QString& id);
    // The keys of the in-memory records, in ascending text order.
    QStringList recordKeys();
    int recordCount();
    QHash<QUuid, QString> fingerprints();
    // How many `refs` rows the in-memory row facts were read from since the
    // index opened: a write costs the rows it wrote, not its board's.
    qint64 rowFactsRead();
    // SQLite's count of rows changed on this connection since it opened.
    qint64 totalChanges();

    // How many bytes of folded note text a board may hold for the one-word
    // search to look for a word in its notes in memory; the notes of a board
    // with more are searched through the trigram table. The answer is the
    // same either way. Reads the notes again.
    static constexpr qsizetype kNoteScanLimit = qsizetype(2) << 20;
    void setNoteScanLimit(qsizetype bytes);
    std::shared_ptr<DatabaseQueue> database() const { return database_; }

private:
    struct Condition {
        QString text;
        QVariantList values;
    };
    struct ParseResult;
    struct RunGate;

    template <typename F>
    auto onIndex(F&& work) -> std::invoke_result_t<F>
    {
        return executor_.runSync(std::forward<F>(work));
    }

    void load();
    // While a first fill writes every board into an empty file, the
    // secondary indexes that the writes themselves never read are left out
    // and built once at the end, sorted in one pass, instead of being kept
    // in step row by row. The next open builds any a stopped run left out.
    bool deferIndexesForFill();
    void restoreDeferredIndexes();
    void deriveState();
    // A first fill commits the boards it writes a group at a time rather
    // than one by one: each commit writes the pages of the growing tables
    // and indexes again, and most of them are touched by the next board
    // too. Every board still writes in a savepoint of its own, so one that
    // fails leaves the others of its group. Other writes to the file
    // commit the open group before their own, so what they store is kept
    // as soon as they return. Run on the index.
    void beginFillGroup();
    void commitFillGroup();
    // After rows that memory already held were lost (a group that could not
    // be committed), memory is read again from what the file holds and
    // every board counts as not yet indexed.
    void reloadFromFile();
    void readRowFacts(Database& db, const QString& where, const QVariantList& values);
    // Reads the row facts (and note texts) of a whole board again: after a
    // write that replaced the board as a whole.
    void refreshRowFacts(const QUuid& boardID);
    // After a write of some references of a board: forgets the facts of the
    // removed rows and reads those of the written ids again, so the work
    // follows the references written, not the board. The board's note texts
    // are read again only when `notesChanged`.
    void refreshRowFacts(const QUuid& boardID, const std::vector<qint64>& removedRows, const QStringList& writtenIDs,
                         bool notesChanged);
    // The note texts of every board (or of one) as the trigram table holds
    // them, for boards within the scan limit; read after their row facts.
    void readNoteTexts(Database& db, const std::optional<QUuid>& boardID);
    // True when every one of `boards` has its notes in memory.
    bool notesInMemory(const QSet<QUuid>& boards) const;

    // Writing (runs on the index).
    // The texts, payload and colour rows a record is written with. They
    // depend on the record alone, so a board read ahead has them worked out
    // before the write and the serial writer only binds them.
    struct PreparedRow {
        QByteArray payload;
        QString body;
        QString metadata;
        QString searchText;
        QString title;
        QString author;
        QVariant aspect;
        // The colour rows of the record, without the columns every row of
        // a reference shares (its id, board and kind).
        struct Family {
            int family = 0;
            double mass = 0, score = 0;
            int pending = 0;
        };
        struct Point {
            QByteArray hex;
            double x = 0, y = 0, z = 0, coverage = 0;
        };
        std::vector<Family> families; // color_families
        std::vector<Point> points; // color_points
        // The colour boxes of the record (color_boxes): each covers one or
        // more of its points, which lie close together, and takes the id of
        // the first of them (the index of that point in `points`). The
        // edges are those stored, and `cell` the grid cell of the low
        // corner (ColourBoxGrid).
        struct Box {
            size_t firstPoint = 0;
            double minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
            qint64 cell = 0;
        };
        std::vector<Box> boxes;
        // Whether the colour rows above were worked out: not for a record
        // whose colours the index already holds as they are.
        bool coloursPrepared = false;
        QString identity; // the key of the record's stored features
        // The texts a full rewrite binds, as SQLite takes them.
        struct Utf8 {
            QByteArray id, board, kind, domain, title, author, body, metadata, searchText, rawTitle, source;
            std::optional<QByteArray> note; // only a note with text has a row
        } utf8;
    };
    // Groups a record's colour points into the boxes of its `color_boxes`
    // rows. A hex search takes the references whose boxes meet its cube as
    // candidates and keeps those whose colours score (a score needs a point
    // within the radius), so a box that covers several near points finds
    // every reference one box a point would, while the table takes fewer
    // rows: most pictures' points crowd into a few tones. Points are taken
    // in order of their first coordinate and each joins the first box it
    // fits in.
    static std::vector<PreparedRow::Box> colourBoxes(const std::vector<PreparedRow::Point>& points);
    // Completes `records` for `boardID` (ids, estimated palettes) and
    // prepares their rows, one per record in order; the colour rows only of
    // the records `coloursHeld` (called from several threads, on records
    // before and after their completion) does not name. A record it names
    // before completion is taken as complete.
    static std::vector<PreparedRow> prepareRows(const QUuid& boardID, QList<ReferenceRecord>& records,
                                                const std::function<bool(const ReferenceRecord&)>& coloursHeld = {});
    // The colour rows of a record, less the columns shared by all of them.
    static void prepareColourRows(const ReferenceRecord& record, PreparedRow& row);
    // `edges`, when given, are the label edges of `records` as a whole
    // board (used only when no `replacing` set narrows the write).
    void replaceImpl(const QUuid& boardID, QList<ReferenceRecord> records, const std::optional<QSet<QUuid>>& replacing,
                     std::vector<PreparedRow> prepared = {},
                     std::optional<QList<ReferenceLabelGraph::Edge>> edges = std::nullopt);
    // The write statements of the connection, kept between writes.
    struct WriteStatements;
    // Sets the columns of a held reference's `refs` row that `record`
    // changes, and only those: every index on a column that is set has its
    // entry deleted and inserted again, and a new result mostly changes none
    // of them. Returns the row's rowid.
    static std::optional<qint64> updateHeldRow(WriteStatements& statements, Database& db, const ReferenceRecord& held,
                                               const ReferenceRecord& record, const PreparedRow& row);
    std::shared_ptr<WriteStatements> writeStatements_;
    WriteStatements& writeStatements();
    // The colour rows of one board's written records, gathered so that they
    // go in together by multi-row statements once its records are written.
    // They point into the board's prepared rows.
    struct ColourRows {
        template <typename Value>
        struct Row {
            const PreparedRow* reference;
            qint64 referenceRow; // the rowid of the reference's row in `refs`
            const Value* value;
        };
        std::vector<Row<PreparedRow::Family>> families;
        std::vector<std::pair<qint64, Row<PreparedRow::Point>>> points; // with the id each point takes
        std::vector<std::pair<qint64, Row<PreparedRow::Box>>> boxes; // with the id of their first point
        void insert(WriteStatements& statements, Database& db) const;
    };
    static void insertColors(WriteStatements& statements, qint64 referenceRow, const PreparedRow& row, Database& db, bool fresh,
                             qint64& nextPoint, ColourRows& pending);
    // Clears the colour rows of the reference whose row in `refs` has this rowid.
    static void removeColor(WriteStatements& statements, qint64 referenceRow, Database& db);
    // Makes the colour boxes of every reference again from the colour points
    // the file holds, as the writes that stored those points made them.
    void fillColourBoxes(Database& db);
    void refreshLabelMaps(const QUuid& boardID);

    // Reconciling, from the owner's listing only.
    ReconcileReport reconcileImpl(const ReferenceWorkspace& workspace, const std::function<bool()>& cancelled,
                                  const ReconcileProgress& progress = {});
    // A closed board's fingerprint and, when that changed, its records.
    struct ClosedBoardRead {
        QString fingerprint;
        // The package's file stamp taken before its manifest was read.
        QString stamp;
        std::optional<QList<ReferenceRecord>> records;
        std::vector<PreparedRow> prepared;
        std::optional<QList<ReferenceLabelGraph::Edge>> edges;
    };
    ClosedBoardRead readClosedBoard(const BoardInfo& board, const QString& projectTitle, const QString& projectText);
    // The fingerprint a closed board was last indexed with when its
    // manifest file is, by inode, size and change times, the very file that
    // was read then; nothing when it may have changed.
    std::optional<QString> knownClosedFingerprint(const BoardInfo& board, const QString& stamp);
    void writeClosedBoard(const BoardInfo& board, ClosedBoardRead read, ReconcileReport& report);
    void reconcileBoard(const BoardInfo& board, const QString& projectTitle, const QString& projectText,
                        const std::shared_ptr<BoardStore>& store, ReconcileReport& report);

    // Runs a whole refresh off the index's strand, then `work` on it; the
    // index is reached only once the gate lets the run in.
    static void runRefresh(ReferenceIndex* index, const std::shared_ptr<RunGate>& gate,
                           const std::shared_ptr<QPromise<ReconcileReport>>& promise, const QFuture<ReferenceWorkspace>& listing,
                           const std::function<void()>& work);
    // On the index: true when every board of the listing is indexed as it
    // is now and no other board has rows, so a refresh would change nothing.
    // Closed packages cost one file status each; an open board's revision is
    // read only while its store is idle (a busy store answers false).
    bool unchangedSince(const ReferenceWorkspace& workspace);
    // unchangedSince, or true without a source; a listing it cannot judge
    // counts as changed.
    bool listingUnchanged(const ReferenceWorkspace& workspace, bool hasSource);
    // refreshThen's `quick` on the calling thread when the index is idle
    // and nothing changed; false when it did not settle the promise.
    bool runQuickIfUnchanged(const ReferenceWorkspace& workspace, bool hasSource, const std::function<bool()>& quick,
                             QPromise<ReconcileReport>& promise);
    // The boards that have records, kept up to date as records come and go.
    const QSet<QUuid>& indexedBoardIDs() const { return indexedBoards_; }
    // Counts a record in or out of its board's tally (records_ changed).
    void countRecord(const QUuid& boardID, int change);

    // Conditions and SQL pages.
    Condition conditions(const ReferenceQuery& query, const ParsedReferenceQuery& parsed, bool ignoringKinds) const;
    QStringList filteredIDs(const ReferenceQuery& query, const ParsedReferenceQuery& parsed);
    int pendingCount(const ReferenceQuery& query, const ParsedReferenceQuery& parsed);
    ReferencePage browse(const ReferenceQuery& query, const ParsedReferenceQuery& parsed);
    QStringList lexicalCandidates(const QString& expression, const ReferenceQuery& query,
                                  const ParsedReferenceQuery& parsed);
    // The candidates of a one-word text search, one per reference: every
    // full-text match and every note that mentions the word on the query's
    // boards, with the references those notes label. `filtered` holds the
    // ones of the asked kinds, pointing into `all`.
    struct TextCandidate {
        qint64 rowid = 0;
        const ReferenceRowFacts* facts = nullptr;
        double score = 0;
        bool direct = false;
        std::optional<double> rank;
    };
    struct TextCandidates {
        std::vector<TextCandidate> all;
        std::vector<const TextCandidate*> filtered;
        std::array<int, ReferenceRowFacts::kFacetCount> facets {};
        qint64 pendingTotal = 0;
    };
    // Nothing when the query is not a one-word text search, or when more
    // than a non-negative `cap` of rows match. Unranked, the matches carry
    // no bm25 rank, for a caller that takes them all.
    std::optional<TextCandidates> textCandidates(const ReferenceQuery& query, const ParsedReferenceQuery& parsed,
                                                 bool ranked = true, qsizetype cap = -1);
    std::optional<QSet<QUuid>> textHitIDs(const ReferenceQuery& query, const ParsedReferenceQuery& parsed, int limit,
                                          qsizetype cap = -1);
    static void orderTextCandidates(std::vector<const TextCandidate*>& filtered, qsizetype end, ReferenceSort sort);
    std::optional<ReferencePage> textPage(const ReferenceQuery& query, const ParsedReferenceQuery& parsed);
    ReferenceHit browseHit(const ReferenceRecord& record, const ReferenceQuery& query,
                           const ParsedReferenceQuery& parsed) const;

    // Search.
    ReferencePage searchImpl(const ReferenceQuery& query);
    std::optional<ReferencePage> basicColorPage(const ReferenceQuery& query, const ParsedReferenceQuery& parsed);
    QSet<QString> colorCandidates(const ReferenceColorIntent& intent, const ReferenceQuery& query,
                                  const ParsedReferenceQuery& parsed);
    // The references of a lone colour-family target with the score the
    // index stored for that family; nothing for any other intent.
    std::optional<std::vector<std::pair<QString, double>>> familyScores(const ReferenceColorIntent& intent,
                                                                        const ReferenceQuery& query,
                                                                        const ParsedReferenceQuery& parsed);
    QStringList correctedImpl(const QStringList& words);

    // What a related search reads, taken on the index in one short step:
    // Qt's containers share their data until the index next writes, so the
    // copy costs next to nothing and the scoring runs off the index while
    // searches and writes go on.
    struct RelatedView {
        QHash<QString, ReferenceRecord> records;
        QHash<QString, QString> featureKeys;
        QHash<QString, ReferenceFeatures> features;
        QSet<QString> dismissed;
        QHash<QString, ReferenceLabelGraph::Edge> labelByReference;
        QHash<QString, QList<ReferenceLabelGraph::Edge>> labelMembers;
        QHash<QString, QSet<QString>> copiesOf;
        bool hasSemanticFeatures = false;
        quint64 writes = 0;
        const ReferenceFeatures* featuresOf(const QString& id) const;
    };
    // The content words of each record (contentWords() as sorted word
    // hashes), kept between related searches. Whatever rewrites a record
    // forgets its entry; a search stores what it computed only when nothing
    // was written since its view was taken.
    struct ContentWordCache {
        std::shared_mutex mutex;
        std::atomic<quint64> writes = 0;
        QHash<QString, std::shared_ptr<const std::vector<quint64>>> words;
        void forget(const QStringList& ids);
    };

    // Candidate sources.
    QStringList canvasTextCandidates(const ParsedReferenceQuery& parsed, const std::optional<QSet<QUuid>>& boardIDs,
                                     bool anyTerm);
    QSet<QString> spatialCandidates(const RelatedView& view, const ReferenceRecord& seed, bool labels);
    QSet<QString> contentCandidates(const RelatedView& view, const ReferenceRecord& seed, const QSet<QString>& words,
                                    bool labels);
    static std::optional<std::pair<double, QString>> labelSignal(const RelatedView& view, const ReferenceRecord& seed,
                                                                 const ReferenceRecord& candidate);
    static void widenByLabels(const RelatedView& view, const QString& seedID, QSet<QString>& ids);
    RelatedView relatedView() const;

    QList<ReferenceHit> relatedImpl(const RelatedView& view, const QString& seed, RelationshipMode mode,
                                    const std::optional<QSet<QUuid>>& boardIDs, int limit,
                                    const ReferenceQuery& filters);

    const ReferenceFeatures* featuresOf(const QString& id) const;

    // What a search ranked by its words alone, kept for the one query that
    // last ran: the semantic pass that follows the lexical answer adds its
    // meaning scores to these instead of ranking the words again.
    struct LexicalStage {
        quint64 writes = 0;
        ReferenceQuery query;
        QMap<QString, int> candidateKinds;
        QHash<QString, double> scores;
        QHash<QString, QStringList> reasons;
        QHash<QString, SearchEvidence> labelEvidence;
        std::optional<QString> correction;
        std::optional<int> pending;
    };
    // One reference of a semantic listing: its text vector (inside the
    // listing's feature table) and the vector's squared length, summed once
    // when the listing is made so that each pass reads the row only for its
    // dot product with the query.
    struct SemanticRow {
        QString id;
        const float* vector = nullptr;
        size_t size = 0;
        double squaredLength = 0;
    };
    // The references a filter lets through that have a text vector of some
    // length, in the listing's order; kept while nothing is written, so the
    // semantic pass of each keystroke is the dot-product loop alone. Holds
    // the feature table it points into.
    struct SemanticListing {
        quint64 writes = 0;
        QString conditions;
        QVariantList values;
        QHash<QString, ReferenceFeatures> features;
        std::vector<SemanticRow> rows;
    };
    const SemanticListing& semanticListing(const ReferenceQuery& query, const ParsedReferenceQuery& parsed);

    // Refreshes that run off the caller's thread: shutdown waits for those
    // under way, and one whose listing arrives after it does not start. Shared
    // with the refreshes, so a listing that arrives after the index is gone
    // finds the gate closed instead of a dangling index.
    struct RunGate {
        std::mutex mutex;
        std::condition_variable idle;
        bool closed = false;
        int active = 0;
        bool enter();
        // Enters only while no other run is under way.
        bool enterIfIdle();
        void leave();
        void closeAndWait();
    };

    QString path_;
    std::atomic<bool> closed_ = false;
    std::shared_ptr<RunGate> runs_ = std::make_shared<RunGate>();
    SerialExecutor executor_;
    std::shared_ptr<DatabaseQueue> database_;
    std::shared_ptr<ReferenceIntelligence> intelligence_;
    WorkspaceSource source_;
    std::mutex sourceMutex_;

    QHash<QString, ReferenceRecord> records_;
    // Digests of the rows last written for the records held (their payload,
    // and once compared, the payload without annotations and time): a new
    // write of a record is compared with them rather than by encoding the
    // held record again. A record without them is encoded as before.
    struct WrittenDigests {
        QByteArray payload; // empty when written without one (surely changed)
        QByteArray withoutAnnotationsAndTime; // empty until first compared
    };
    QHash<QString, WrittenDigests> writtenDigests_;
    ReferenceRowFactsTable rowFacts_;
    QHash<QUuid, NoteTextBuffer> noteTexts_;
    // Boards whose notes are over the scan limit, searched in the table.
    QSet<QUuid> unscannedNoteBoards_;
    qsizetype noteScanLimit_ = kNoteScanLimit;
    QHash<QUuid, QList<ReferenceCluster>> clusterCache_;
    QHash<QString, QString> featureKeys_;
    QHash<QUuid, QString> fingerprints_;
    // Per closed board: the manifest file stamp and the fingerprint read
    // from that file, so an unchanged package is not parsed again.
    QHash<QUuid, std::pair<QString, QString>> closedStamps_;
    // How many records each board has in memory, and the boards with any.
    QHash<QUuid, qsizetype> boardRecordCounts_;
    QSet<QUuid> indexedBoards_;
    // How many `refs` rows the row facts were read from since the open.
    qint64 rowFactsRead_ = 0;
    // Per board, as of a count of writes: its record keys and its labelled
    // records' (key, labels), each in ascending key order, and its label
    // edges, so that reading one board costs that board, not the workspace.
    struct BoardKeys {
        quint64 writes = 0;
        QHash<QUuid, QStringList> keys;
        QHash<QUuid, QList<std::pair<QString, QString>>> labels;
        QHash<QUuid, QList<ReferenceLabelGraph::Edge>> edges;
        // The records of the boards read since, shared with the callers
        // (an AI application pages through a board one call at a time).
        QHash<QUuid, QList<ReferenceRecord>> records;
    };
    std::optional<BoardKeys> boardKeys_;
    BoardKeys& boardKeys();
    QHash<QUuid, qint64> liveRevisions_;
    QHash<QUuid, QString> liveContexts_;
    QHash<QString, ReferenceFeatures> features_;
    QSet<QString> dismissed_;
    QSet<QString> classifiedIDs_;
    bool hasSemanticFeatures_ = false;
    QHash<QString, ReferenceLabelGraph::Edge> labelByReference_;
    QHash<QString, QList<ReferenceLabelGraph::Edge>> labelMembers_;
    QSet<QString> noteIDs_;
    QHash<QString, QSet<QString>> copiesOf_;
    std::shared_ptr<ContentWordCache> wordCache_ = std::make_shared<ContentWordCache>();
    // Counts every change to records, features or labels; what a search
    // keeps is good only while it is unchanged.
    quint64 stateWrites_ = 0;
    std::optional<LexicalStage> lexicalStage_;
    std::optional<SemanticListing> semanticListing_;
    // The last answer of unenrichedIDs(): the panel asks after every
    // search, and the scan of every record is needed only after a change.
    std::optional<std::pair<quint64, QStringList>> unenriched_;
    // The open group of a first fill and how many references it holds.
    bool fillGroupOpen_ = false;
    qsizetype fillGroupReferences_ = 0;
};

// At most one live index per database path, shared by every caller and held
// only weakly: the last holder to let go closes the file.
class ReferenceIndexPool {
public:
    ReferenceIndexPool() = delete;

    static std::shared_ptr<ReferenceIndex> index(const QString& path);
    // The index of a workspace folder: "Search/<sha256 of the path>.sqlite"
    // in the application data folder.
    static std::shared_ptr<ReferenceIndex> workspaceIndex(const QString& workspacePath);
    static QString workspaceIndexPath(const QString& workspacePath);
};

} // namespace quorvel
