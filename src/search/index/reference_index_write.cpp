#include "search/index/reference_index.h"

#include "search/index/colour_box_grid.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "colour/reference_color_metric.h"
#include "search/types/search_text.h"

#include <sqlite3.h>

#include <QtConcurrent/QtConcurrentMap>

#include <cmath>
#include <map>
#include <memory>
#include <numeric>

namespace quorvel {

namespace {

// Whether prepareRows made colour rows of any kind for a record it
// completed: none come from a record without colours or a descriptor.
bool madeColourRows(const ReferenceRecord& record)
{
    return !record.colors.isEmpty() || static_cast<bool>(record.colorDescriptor);
}

// What the label graph of a board reads of a record.
bool sameLabelGraphInputs(const ReferenceRecord& a, const ReferenceRecord& b)
{
    const QString section = QStringLiteral("quorvel.section");
    return a.boardID == b.boardID && a.elementID == b.elementID && a.bounds() == b.bounds()
        && a.isInWaitingRoom() == b.isInWaitingRoom() && a.noteText() == b.noteText()
        && a.fields.contains(section) == b.fields.contains(section) && a.fields.value(section) == b.fields.value(section);
}

// What a record's colour rows are made of (prepareRows): equal inputs make
// equal rows.
bool sameColourInputs(const ReferenceRecord& a, const ReferenceRecord& b)
{
    return a.boardID == b.boardID && a.kind == b.kind && a.pending == b.pending && a.colors == b.colors
        && a.colorDescriptor == b.colorDescriptor;
}

// Equal but for the analysis still pending, which only the family rows
// carry: the colour rows, points and boxes stand.
bool sameColoursButPending(const ReferenceRecord& a, const ReferenceRecord& b)
{
    return a.pending != b.pending && a.boardID == b.boardID && a.kind == b.kind && a.colors == b.colors
        && a.colorDescriptor == b.colorDescriptor;
}

QString authorText(const ReferenceRecord& record)
{
    QStringList values;
    for (auto it = record.fields.cbegin(); it != record.fields.cend(); ++it) {
        const QString key = it.key().toLower();
        if (key.contains(QLatin1String("author")) || key.contains(QLatin1String("artist")))
            values.append(it.value());
    }
    return searchNormalized(values.join(QLatin1Char(' ')));
}

// The record's searchable texts, from its search body and metadata text as
// worked out for its other columns.
QString searchText(const ReferenceRecord& record, const QString& body, const QString& metadata)
{
    return searchNormalized(record.title + QLatin1Char(' ') + body + QLatin1Char(' ') + metadata + QLatin1Char(' ') + record.source);
}

QVariant aspectOf(const ReferenceRecord& record)
{
    const double aspect = record.pixelHeight > 0 ? record.pixelWidth / record.pixelHeight : record.width / record.height;
    // SQLite stores NaN as NULL; an infinity is kept.
    return std::isnan(aspect) ? QVariant() : QVariant(aspect);
}

// Whether two records surely differ in more than their annotations and
// time, told without encoding them: a new metadata result, or a job of the
// analysis that starts or ends, changes the revision of the evidence (it
// covers every result and job state), and often the fields, the colours or
// the pending state too. Records this cannot tell apart are compared by
// their encodings; the full rewrite that follows a "differs" is right for
// any change.
bool differsBeyondAnnotationsAndTime(const ReferenceRecord& a, const ReferenceRecord& b)
{
    return a.pending != b.pending || a.evidenceRevision != b.evidenceRevision || a.fields != b.fields || a.colors != b.colors;
}

QByteArray payloadWithoutAnnotationsAndTime(ReferenceRecord record)
{
    record.annotations.reset();
    record.updatedAt = 0;
    return record.encoded();
}

QByteArray digestOf(QByteArrayView payload)
{
    return sha256Hex(payload).toLatin1();
}

// The one-family intent of each colour family name, built once: every
// written record scores its families against them.
const std::vector<ReferenceColorIntent>& familyIntents()
{
    static const std::vector<ReferenceColorIntent> intents = [] {
        std::vector<ReferenceColorIntent> list;
        for (const QString& name : ReferenceColorMetric::names())
            list.emplace_back(QStringList{name}, std::nullopt, true);
        return list;
    }();
    return intents;
}

qint64 rowidOf(Database& db, const QString& id)
{
    const QVariant rowid = db.scalar(QStringLiteral("SELECT rowid FROM refs WHERE id=?"), {id});
    if (!rowid.isValid())
        throw DatabaseError(SQLITE_CORRUPT, QStringLiteral("The index has no row for %1").arg(id));
    return rowid.toLongLong();
}

constexpr qsizetype kParallelPreparation = 64;

} // namespace

namespace index_write {

// An insert prepared once for the connection and bound directly with
// values worked out beforehand (texts already in UTF-8): a fill runs each
// of these once or several times for every reference, and the general
// statement path (its cache lookup by text, bound variants converted and
// copied) would cost about as much as the row itself.
class IndexRowInsert {
public:
    IndexRowInsert(Database& db, const char* sql)
        : handle_(db.handle())
    {
        const int result = sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
        if (result != SQLITE_OK) {
            sqlite3_finalize(statement_);
            throw DatabaseError(result & 0xff, QString::fromUtf8(sqlite3_errmsg(handle_)));
        }
    }
    ~IndexRowInsert() { sqlite3_finalize(statement_); }
    IndexRowInsert(const IndexRowInsert&) = delete;
    IndexRowInsert& operator=(const IndexRowInsert&) = delete;

    // The bytes must live until run() returns.
    IndexRowInsert& text(int column, const QByteArray& utf8)
    {
        return checked(sqlite3_bind_text64(statement_, column, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
            SQLITE_STATIC, SQLITE_UTF8));
    }
    IndexRowInsert& blob(int column, const QByteArray& bytes)
    {
        // A zero-length blob with a null data pointer would bind NULL.
        if (bytes.isEmpty())
            return checked(sqlite3_bind_zeroblob(statement_, column, 0));
        return checked(sqlite3_bind_blob64(statement_, column, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()), SQLITE_STATIC));
    }
    IndexRowInsert& real(int column, double value) { return checked(sqlite3_bind_double(statement_, column, value)); }
    IndexRowInsert& integer(int column, qint64 value) { return checked(sqlite3_bind_int64(statement_, column, value)); }
    // A number, or NULL when there is none.
    IndexRowInsert& number(int column, const QVariant& value)
    {
        return value.isValid() ? real(column, value.toDouble()) : checked(sqlite3_bind_null(statement_, column));
    }
    IndexRowInsert& box(qint64 id, std::initializer_list<double> edges)
    {
        integer(1, id);
        int column = 2;
        for (const double edge : edges)
            real(column++, edge);
        return *this;
    }

    // Runs the insert; the first column of the row it returns, if any.
    std::optional<qint64> run()
    {
        int stepped = sqlite3_step(statement_);
        std::optional<qint64> returned;
        if (stepped == SQLITE_ROW) {
            returned = sqlite3_column_int64(statement_, 0);
            stepped = sqlite3_step(statement_);
        }
        if (stepped != SQLITE_DONE) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(handle_));
            sqlite3_reset(statement_);
            throw DatabaseError(stepped & 0xff, message);
        }
        sqlite3_reset(statement_);
        // The statement is kept for later writes: it must not hold on to
        // texts bound without a copy.
        sqlite3_clear_bindings(statement_);
        return returned;
    }

private:
    IndexRowInsert& checked(int result)
    {
        if (result != SQLITE_OK)
            throw DatabaseError(result & 0xff, QString::fromUtf8(sqlite3_errmsg(handle_)));
        return *this;
    }

    sqlite3* handle_;
    sqlite3_stmt* statement_ = nullptr;
};

// Statements by their text, each prepared at its first use on one
// connection and finalized with the cache.
class IndexStatementCache {
public:
    IndexRowInsert& statement(Database& db, const QByteArray& sql)
    {
        if (db.handle() != handle_) {
            statements_.clear();
            handle_ = db.handle();
        }
        std::unique_ptr<IndexRowInsert>& held = statements_[sql];
        if (!held)
            held = std::make_unique<IndexRowInsert>(db, sql.constData());
        return *held;
    }

private:
    sqlite3* handle_ = nullptr;
    std::map<QByteArray, std::unique_ptr<IndexRowInsert>> statements_;
};

} // namespace index_write

using index_write::IndexRowInsert;
using index_write::IndexStatementCache;

// The write statements of the index's connection, prepared at their first
// use and kept until the connection closes: an analysis hands the index a
// few references at a time, and preparing the dozen statements of a write
// (the multi-row colour inserts are long) cost about as much as binding and
// running them for those few rows.
struct ReferenceIndex::WriteStatements : IndexStatementCache {
};

ReferenceIndex::WriteStatements& ReferenceIndex::writeStatements()
{
    if (!writeStatements_)
        writeStatements_ = std::make_shared<WriteStatements>();
    return *writeStatements_;
}

namespace {

// Rows go in by multi-row statements of a few fixed sizes, each prepared
// once for the board; `bind` binds one row from the given first column.
constexpr int kRowBatches[] = {32, 8, 1};

template <typename Row, typename Bind>
void insertRowsBatched(IndexStatementCache& statements, Database& db, const char* head, int perRow,
                       const std::vector<Row>& rows, Bind bind)
{
    QByteArray one = "(?";
    for (int i = 1; i < perRow; ++i)
        one += ",?";
    one += ')';
    size_t done = 0;
    for (const int batch : kRowBatches) {
        if (rows.size() - done < size_t(batch))
            continue;
        QByteArray sql = head;
        for (int i = 0; i < batch; ++i)
            sql += (i == 0 ? QByteArray() : QByteArray(",")) + one;
        IndexRowInsert& insert = statements.statement(db, sql);
        while (rows.size() - done >= size_t(batch)) {
            for (int i = 0; i < batch; ++i)
                bind(insert, i * perRow + 1, rows[done + size_t(i)]);
            insert.run();
            done += size_t(batch);
        }
    }
}

// The inserts of a board's rewritten references.
struct IndexReferenceInserts {
    IndexReferenceInserts(IndexStatementCache& statements, Database& db)
        : refs(statements.statement(db, "INSERT INTO refs(id,board,kind,domain,title,updated,pixel_width,duration,aspect,author,pending) "
                   "VALUES(?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET board=excluded.board,kind=excluded.kind,"
                   "domain=excluded.domain,title=excluded.title,updated=excluded.updated,pixel_width=excluded.pixel_width,"
                   "duration=excluded.duration,aspect=excluded.aspect,author=excluded.author,pending=excluded.pending "
                   "RETURNING rowid"))
        , content(statements.statement(db, "INSERT OR REPLACE INTO refs_content(id,body,metadata,payload,search_text) VALUES(?,?,?,?,?)"))
        , text(statements.statement(db, "INSERT INTO refs_fts(rowid,title,body,metadata,source) VALUES(?,?,?,?,?)"))
        , note(statements.statement(db, "INSERT INTO refs_note_fts(rowid,text) VALUES(?,?)"))
        , bounds(statements.statement(db, "INSERT INTO ref_bounds VALUES(?,?,?,?,?)"))
    {
    }
    IndexRowInsert& refs;
    IndexRowInsert& content;
    IndexRowInsert& text;
    IndexRowInsert& note;
    IndexRowInsert& bounds;
};

} // namespace

std::vector<ReferenceIndex::PreparedRow::Box> ReferenceIndex::colourBoxes(const std::vector<PreparedRow::Point>& points)
{
    using Box = PreparedRow::Box;
    std::vector<size_t> order(points.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return points[a].x < points[b].x; });
    std::vector<Box> boxes;
    for (const size_t i : order) {
        const auto& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            boxes.push_back({i, p.x, p.x, p.y, p.y, p.z, p.z, 0});
            continue;
        }
        bool placed = false;
        for (Box& box : boxes) {
            if (!std::isfinite(box.minX) || !std::isfinite(box.minY) || !std::isfinite(box.minZ))
                continue;
            const double minX = std::min(box.minX, p.x), maxX = std::max(box.maxX, p.x);
            const double minY = std::min(box.minY, p.y), maxY = std::max(box.maxY, p.y);
            const double minZ = std::min(box.minZ, p.z), maxZ = std::max(box.maxZ, p.z);
            constexpr double extent = ColourBoxGrid::kBoxExtent;
            if (maxX - minX > extent || maxY - minY > extent || maxZ - minZ > extent)
                continue;
            box = {std::min(box.firstPoint, i), minX, maxX, minY, maxY, minZ, maxZ, 0};
            placed = true;
            break;
        }
        if (!placed)
            boxes.push_back({i, p.x, p.x, p.y, p.y, p.z, p.z, 0});
    }
    for (Box& box : boxes) {
        box.minX = ColourBoxGrid::lowEdge(box.minX), box.maxX = ColourBoxGrid::highEdge(box.maxX);
        box.minY = ColourBoxGrid::lowEdge(box.minY), box.maxY = ColourBoxGrid::highEdge(box.maxY);
        box.minZ = ColourBoxGrid::lowEdge(box.minZ), box.maxZ = ColourBoxGrid::highEdge(box.maxZ);
        box.cell = ColourBoxGrid::cell({box.minX, box.minY, box.minZ});
    }
    return boxes;
}

void ReferenceIndex::prepareColourRows(const ReferenceRecord& record, PreparedRow& row)
{
    row.coloursPrepared = true;
    if (!record.colorDescriptor)
        return;
    const ReferenceColorDescriptor& descriptor = *record.colorDescriptor;
    const QStringList& names = ReferenceColorMetric::names();
    for (int i = 0; i < static_cast<int>(descriptor.families.size()) && i < names.size(); ++i) {
        const double mass = descriptor.families[static_cast<size_t>(i)];
        if (!(mass >= 0.005))
            continue;
        const ReferenceColorIntent& intent = familyIntents().at(static_cast<size_t>(i));
        const double score = intent.targets.empty() ? 0 : intent.score(descriptor, false, false, 0.12);
        row.families.push_back({i, mass, score, record.pending ? 1 : 0});
    }
    std::vector<ReferenceColorDescriptor::Point> points = descriptor.signature;
    if (descriptor.exactColors) {
        for (const MetadataColor& color : *descriptor.exactColors) {
            if (const auto oklab = ReferenceColorMetric::oklab(color.hex))
                points.push_back({color.hex, ReferenceColorMetric::transform(*oklab), color.coverage});
        }
    }
    for (const ReferenceColorDescriptor::Point& point : points)
        row.points.push_back({point.hex.view().toUtf8(), point.z[0], point.z[1], point.z[2], point.weight});
    row.boxes = colourBoxes(row.points);
}

std::vector<ReferenceIndex::PreparedRow> ReferenceIndex::prepareRows(const QUuid& boardID, QList<ReferenceRecord>& records,
                                                                     const std::function<bool(const ReferenceRecord&)>& coloursHeld)
{
    for (ReferenceRecord& record : records) {
        record.cachedID = ReferenceRecord::composeID(boardID, record.elementID);
        // A descriptor and colours equal to those of a record held was
        // completed as that one was: checking every value of the
        // descriptor again (a new result of the text or facts) would come
        // to the same.
        if (coloursHeld && coloursHeld(record))
            continue;
        if (!record.colorDescriptor || !record.colorDescriptor->valid())
            record.colorDescriptor = ReferenceColorDescriptor::palette(record.colors, QStringLiteral("Palette estimate"));
    }
    std::vector<PreparedRow> rows(static_cast<size_t>(records.size()));
    const auto prepare = [&](qsizetype i) {
        const ReferenceRecord& record = records.at(i);
        PreparedRow& row = rows[static_cast<size_t>(i)];
        row.payload = record.encoded();
        row.body = record.searchBody();
        row.metadata = record.metadataText();
        row.searchText = searchText(record, row.body, row.metadata);
        row.title = searchNormalized(record.title);
        row.author = authorText(record);
        row.aspect = aspectOf(record);
        if (!coloursHeld || !coloursHeld(record))
            prepareColourRows(record, row);
        row.identity = ReferenceIntelligence::identity(record);
        row.utf8.id = record.id().toUtf8();
        row.utf8.board = uuidText(record.boardID).toUtf8();
        row.utf8.kind = record.kind.toUtf8();
        row.utf8.domain = record.domain.toUtf8();
        row.utf8.title = row.title.toUtf8();
        row.utf8.author = row.author.toUtf8();
        row.utf8.body = row.body.toUtf8();
        row.utf8.metadata = row.metadata.toUtf8();
        row.utf8.searchText = row.searchText.toUtf8();
        row.utf8.rawTitle = record.title.toUtf8();
        row.utf8.source = record.source.toUtf8();
        const std::optional<QString> note = record.noteText();
        if (note && !note->isEmpty())
            row.utf8.note = searchNormalized(*note).toUtf8();
    };
    if (records.size() < kParallelPreparation) {
        for (qsizetype i = 0; i < records.size(); ++i)
            prepare(i);
        return rows;
    }
    std::vector<qsizetype> indexes(static_cast<size_t>(records.size()));
    std::iota(indexes.begin(), indexes.end(), qsizetype(0));
    const BlockingPoolWait wait;
    QtConcurrent::blockingMap(indexes, [&](qsizetype i) { prepare(i); });
    return rows;
}

void ReferenceIndex::removeColor(WriteStatements& statements, qint64 referenceRow, Database& db)
{
    for (const char* sql : {"DELETE FROM color_boxes WHERE ref_row=?", "DELETE FROM color_points WHERE ref_row=?",
             "DELETE FROM color_families WHERE ref_row=?"})
        statements.statement(db, sql).integer(1, referenceRow).run();
}

void ReferenceIndex::insertColors(WriteStatements& statements, qint64 referenceRow, const PreparedRow& row, Database& db,
                                  bool fresh, qint64& nextPoint, ColourRows& pending)
{
    // A reference that had no rows has nothing to delete. Its new rows are
    // inserted with the board's others, after every deletion.
    if (!fresh)
        removeColor(statements, referenceRow, db);
    for (const PreparedRow::Family& family : row.families)
        pending.families.push_back({&row, referenceRow, &family});
    // Points take their ids here, so their boxes can be inserted together
    // once the board's rows are written.
    const qint64 firstPoint = nextPoint;
    for (const PreparedRow::Point& point : row.points)
        pending.points.push_back({nextPoint++, {&row, referenceRow, &point}});
    for (const PreparedRow::Box& box : row.boxes)
        pending.boxes.push_back({firstPoint + qint64(box.firstPoint), {&row, referenceRow, &box}});
}

void ReferenceIndex::ColourRows::insert(WriteStatements& statements, Database& db) const
{
    insertRowsBatched(statements, db, "INSERT INTO color_families(ref,board,kind,family,mass,score,pending,ref_row) VALUES", 8, families,
        [](IndexRowInsert& insert, int at, const auto& row) {
            const PreparedRow::Family& family = *row.value;
            insert.text(at, row.reference->utf8.id).text(at + 1, row.reference->utf8.board).text(at + 2, row.reference->utf8.kind)
                .integer(at + 3, family.family).real(at + 4, family.mass).real(at + 5, family.score).integer(at + 6, family.pending)
                .integer(at + 7, row.referenceRow);
        });
    insertRowsBatched(statements, db, "INSERT INTO color_points(id,ref,hex,x,y,z,coverage,ref_row) VALUES", 8, points,
        [](IndexRowInsert& insert, int at, const auto& row) {
            const PreparedRow::Point& point = *row.second.value;
            insert.integer(at, row.first).text(at + 1, row.second.reference->utf8.id).text(at + 2, point.hex).real(at + 3, point.x)
                .real(at + 4, point.y).real(at + 5, point.z).real(at + 6, point.coverage).integer(at + 7, row.second.referenceRow);
        });
    insertRowsBatched(statements, db, "INSERT INTO color_boxes(cell,id,ref_row,minX,maxX,minY,maxY,minZ,maxZ) VALUES", 9, boxes,
        [](IndexRowInsert& insert, int at, const auto& row) {
            const PreparedRow::Box& box = *row.second.value;
            insert.integer(at, box.cell).integer(at + 1, row.first).integer(at + 2, row.second.referenceRow).real(at + 3, box.minX)
                .real(at + 4, box.maxX).real(at + 5, box.minY).real(at + 6, box.maxY).real(at + 7, box.minZ).real(at + 8, box.maxZ);
        });
}

void ReferenceIndex::fillColourBoxes(Database& db)
{
    db.execute(QStringLiteral("DELETE FROM temp.color_boxes"));
    // The points of a reference were stored in the order of its prepared
    // row, under consecutive ids, and its boxes took the id of their first
    // point: read back in id order, they make the same boxes again. The
    // boxes go in a few thousand references at a time.
    constexpr size_t kReferencesPerInsert = 2048;
    std::vector<PreparedRow> rows;
    std::vector<std::pair<qint64, qint64>> firsts; // each row's reference row and first point id
    const auto insertGathered = [&] {
        ColourRows colours;
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].boxes = colourBoxes(rows[i].points);
            for (const PreparedRow::Box& box : rows[i].boxes)
                colours.boxes.push_back({firsts[i].second + qint64(box.firstPoint), {&rows[i], firsts[i].first, &box}});
        }
        colours.insert(writeStatements(), db);
        rows.clear();
        firsts.clear();
    };
    qint64 lastID = 0;
    db.forEachRow(QStringLiteral("SELECT ref_row,id,x,y,z FROM color_points WHERE ref_row IS NOT NULL ORDER BY ref_row,id"), {},
        [&](sqlite3_stmt* point) {
            const qint64 referenceRow = sqlite3_column_int64(point, 0);
            const qint64 id = sqlite3_column_int64(point, 1);
            // A break in a reference's ids (rows no write of this index
            // leaves) starts boxes of their own, as the ids they take need.
            if (rows.empty() || firsts.back().first != referenceRow || id != lastID + 1) {
                if (rows.size() == kReferencesPerInsert)
                    insertGathered();
                rows.emplace_back();
                firsts.push_back({referenceRow, id});
            }
            lastID = id;
            const auto coordinate = [&](int column) {
                return sqlite3_column_type(point, column) == SQLITE_NULL ? std::nan("") : sqlite3_column_double(point, column);
            };
            rows.back().points.push_back({QByteArray(), coordinate(2), coordinate(3), coordinate(4), 0});
        });
    insertGathered();
}

std::optional<qint64> ReferenceIndex::updateHeldRow(WriteStatements& statements, Database& db, const ReferenceRecord& held,
                                                    const ReferenceRecord& record, const PreparedRow& row)
{
    enum Column { Board, Kind, Domain, Title, Updated, PixelWidth, Duration, Aspect, Author, Pending, ColumnCount };
    static const char* const names[ColumnCount] = {"board", "kind", "domain", "title", "updated", "pixel_width", "duration",
                                                   "aspect", "author", "pending"};
    const bool changed[ColumnCount] = {held.boardID != record.boardID, held.kind != record.kind, held.domain != record.domain,
        held.title != record.title, held.updatedAt != record.updatedAt, held.pixelWidth != record.pixelWidth,
        held.duration != record.duration, aspectOf(held) != row.aspect,
        held.fields != record.fields && authorText(held) != row.author, held.pending != record.pending};
    QByteArray sql;
    for (int column = 0; column < ColumnCount; ++column) {
        if (changed[column])
            sql += (sql.isEmpty() ? QByteArray("UPDATE refs SET ") : QByteArray(",")) + names[column] + "=?";
    }
    sql = sql.isEmpty() ? QByteArray("SELECT rowid FROM refs WHERE id=?") : sql + " WHERE id=? RETURNING rowid";
    IndexRowInsert& statement = statements.statement(db, sql);
    const PreparedRow::Utf8& utf8 = row.utf8;
    int at = 1;
    for (int column = 0; column < ColumnCount; ++column) {
        if (!changed[column])
            continue;
        switch (Column(column)) {
        case Board: statement.text(at, utf8.board); break;
        case Kind: statement.text(at, utf8.kind); break;
        case Domain: statement.text(at, utf8.domain); break;
        case Title: statement.text(at, utf8.title); break;
        case Updated: statement.real(at, record.updatedAt); break;
        case PixelWidth: statement.real(at, record.pixelWidth); break;
        case Duration: statement.real(at, record.duration); break;
        case Aspect: statement.number(at, row.aspect); break;
        case Author: statement.text(at, utf8.author); break;
        case Pending: statement.integer(at, record.pending ? 1 : 0); break;
        case ColumnCount: break;
        }
        ++at;
    }
    statement.text(at, utf8.id);
    return statement.run();
}

void ReferenceIndex::replaceImpl(const QUuid& boardID, QList<ReferenceRecord> records,
                                 const std::optional<QSet<QUuid>>& replacing, std::vector<PreparedRow> prepared,
                                 std::optional<QList<ReferenceLabelGraph::Edge>> edges)
{
    ++stateWrites_;
    // 1. Prepare (a board read ahead arrives prepared).
    // A record whose colours the index holds as they are (a new result of
    // its text or facts) keeps its colour rows: they are not worked out.
    if (prepared.size() != static_cast<size_t>(records.size())) {
        prepared = prepareRows(boardID, records, [this](const ReferenceRecord& record) {
            const auto held = records_.constFind(record.id());
            return held != records_.constEnd() && (sameColourInputs(*held, record) || sameColoursButPending(*held, record));
        });
    }
    QSet<QString> newIDs;
    for (const ReferenceRecord& record : std::as_const(records))
        newIDs.insert(record.id());
    QList<ReferenceRecord> affected;
    if (!replacing) {
        for (const ReferenceRecord& record : std::as_const(records_)) {
            if (record.boardID == boardID)
                affected.append(record);
        }
    } else {
        for (const QUuid& element : *replacing) {
            const auto it = records_.constFind(ReferenceRecord::composeID(boardID, element));
            if (it != records_.constEnd())
                affected.append(*it);
        }
    }

    // The label graph reads only the records' note text, bounds, place and
    // section: a replacement that changes none of these on any record (new
    // metadata results, for one) keeps the board's edges, which would
    // otherwise be derived again from every record of the board.
    bool edgesKept = replacing.has_value() && !edges;
    for (const ReferenceRecord& old : std::as_const(affected)) {
        if (!edgesKept)
            break;
        edgesKept = newIDs.contains(old.id());
    }
    for (const ReferenceRecord& record : std::as_const(records)) {
        if (!edgesKept)
            break;
        const auto old = records_.constFind(record.id());
        edgesKept = old != records_.constEnd() && sameLabelGraphInputs(*old, record);
    }

    // A write of some references (a delta) costs those references: the
    // ids it holds are looked up one by one and only their row facts are
    // read again. A write of the whole board reads the whole board.
    const bool partial = replacing.has_value();
    std::vector<qint64> removedRows;

    // 2. Write.
    bool rewrite = false;
    QHash<QString, WrittenDigests> newDigests; // of every record written, kept once the write holds
    database_->write([&](Database& db) {
        for (const ReferenceRecord& old : std::as_const(affected)) {
            const QString id = old.id();
            if (newIDs.contains(id))
                continue;
            rewrite = true;
            const QVariant rowid = db.scalar(QStringLiteral("SELECT rowid FROM refs WHERE id=?"), {id});
            if (partial && rowid.isValid())
                removedRows.push_back(rowid.toLongLong());
            db.execute(QStringLiteral("DELETE FROM refs_note_fts WHERE rowid=(SELECT rowid FROM refs WHERE id=?)"), {id});
            db.execute(QStringLiteral("DELETE FROM ref_bounds WHERE id=(SELECT rowid FROM refs WHERE id=?)"), {id});
            db.execute(QStringLiteral("DELETE FROM refs_fts WHERE rowid=(SELECT rowid FROM refs WHERE id=?)"), {id});
            db.execute(QStringLiteral("DELETE FROM refs_content WHERE id=(SELECT rowid FROM refs WHERE id=?)"), {id});
            db.execute(QStringLiteral("DELETE FROM ref_annotations WHERE ref=?"), {id});
            db.execute(QStringLiteral("DELETE FROM refs WHERE id=?"), {id});
            if (rowid.isValid())
                removeColor(writeStatements(), rowid.toLongLong(), db);
        }
        // The ids the file holds rows for on this board, whether or not
        // memory has them (a row that did not decode at open is only here).
        QSet<QString> held;
        if (!records.isEmpty() && !partial) {
            db.forEachRow(QStringLiteral("SELECT id FROM refs WHERE board=?"), {uuidText(boardID)}, [&](sqlite3_stmt* row) {
                held.insert(Database::columnText(row, 0));
            });
        }
        newDigests.clear();
        qint64 nextPoint = db.scalar(QStringLiteral("SELECT coalesce(max(id),0)+1 FROM color_points")).toLongLong();
        ColourRows colours;
        std::optional<IndexReferenceInserts> inserts;
        WriteStatements& statements = writeStatements();
        for (qsizetype index = 0; index < records.size(); ++index) {
            const ReferenceRecord& record = records.at(index);
            PreparedRow& row = prepared[static_cast<size_t>(index)];
            const QString id = record.id();
            const QByteArray& payload = row.payload;
            const auto existing = records_.constFind(id);
            const bool known = existing != records_.constEnd();
            // A record written again is compared by digest, unless it surely
            // changed (a new result, say): then it is written without one,
            // and digested only if a later write needs to compare with it.
            // One written for the first time is not digested either, so a
            // whole board's first write costs nothing more.
            const auto heldDigests = writtenDigests_.constFind(id);
            const bool digested = known && heldDigests != writtenDigests_.constEnd() && !heldDigests->payload.isEmpty();
            WrittenDigests* digests = known ? &newDigests[id] : nullptr;
            const bool surelyChanged = known && differsBeyondAnnotationsAndTime(*existing, record);
            if (digests && !surelyChanged) {
                digests->payload = digestOf(payload);
                if ((digested ? heldDigests->payload : digestOf(existing->encoded())) == digests->payload) {
                    digests->withoutAnnotationsAndTime = digested ? heldDigests->withoutAnnotationsAndTime : QByteArray();
                    continue;
                }
            }

            // Annotation rows.
            const std::optional<QList<ElementAnnotation>> oldAnnotations = known ? existing->annotations : std::nullopt;
            const bool sameAnnotations = (!oldAnnotations && !record.annotations)
                || (oldAnnotations && record.annotations && *oldAnnotations == *record.annotations);
            if (!sameAnnotations) {
                QHash<QString, QString> oldBodies;
                if (oldAnnotations) {
                    for (const ElementAnnotation& annotation : *oldAnnotations)
                        oldBodies.insert(uuidText(annotation.id), annotation.body);
                }
                QSet<QString> newAnnotationIDs;
                if (record.annotations) {
                    for (const ElementAnnotation& annotation : *record.annotations)
                        newAnnotationIDs.insert(uuidText(annotation.id));
                }
                for (auto it = oldBodies.cbegin(); it != oldBodies.cend(); ++it) {
                    if (!newAnnotationIDs.contains(it.key()))
                        db.execute(QStringLiteral("DELETE FROM ref_annotations WHERE ref=? AND annotation_id=?"), {id, it.key()});
                }
                if (record.annotations) {
                    for (const ElementAnnotation& annotation : *record.annotations) {
                        const QString annotationID = uuidText(annotation.id);
                        const auto old = oldBodies.constFind(annotationID);
                        if (old != oldBodies.constEnd() && *old == annotation.body)
                            continue;
                        db.execute(QStringLiteral("INSERT INTO ref_annotations VALUES(?,?,?) ON CONFLICT(ref,annotation_id) DO UPDATE SET body=excluded.body"),
                            {id, annotationID, annotation.body});
                    }
                }
            }

            const QString& body = row.body;
            const QString& metadata = row.metadata;
            bool sameButAnnotationsAndTime = false;
            if (digests && !surelyChanged) {
                digests->withoutAnnotationsAndTime = digestOf(payloadWithoutAnnotationsAndTime(record));
                const QByteArray held = digested && !heldDigests->withoutAnnotationsAndTime.isEmpty()
                    ? heldDigests->withoutAnnotationsAndTime
                    : digestOf(payloadWithoutAnnotationsAndTime(*existing));
                sameButAnnotationsAndTime = held == digests->withoutAnnotationsAndTime;
            }
            if (sameButAnnotationsAndTime) {
                const qint64 rowid = rowidOf(db, id);
                db.execute(QStringLiteral("UPDATE refs SET updated=? WHERE rowid=?"), {record.updatedAt, rowid});
                db.execute(QStringLiteral("UPDATE refs_content SET payload=?,body=?,search_text=? WHERE id=?"),
                    {payload, body, row.searchText, rowid});
                if (existing->searchBody() != body) {
                    db.execute(QStringLiteral("DELETE FROM refs_fts WHERE rowid=?"), {rowid});
                    db.execute(QStringLiteral("INSERT INTO refs_fts(rowid,title,body,metadata,source) VALUES(?,?,?,?,?)"),
                        {rowid, record.title, body, metadata, record.source});
                }
                continue;
            }

            rewrite = true;
            // An id the index has never held (a first reconciliation writes
            // only those) has no rows to clear: its row is inserted and its
            // rowid comes back from the same statement.
            // A record memory holds has its row in the file (memory follows
            // the committed rows); only an id memory lacks is looked up.
            const bool fresh = partial ? !known && !db.scalar(QStringLiteral("SELECT 1 FROM refs WHERE id=?"), {id}).isValid()
                                       : !held.contains(id);
            // A new metadata result leaves the place on the canvas and a
            // note's text as they were: their rows (an R-tree box, a note's
            // words) stay under the same rowid.
            const bool keepPlace = !fresh && known && existing->bounds() == record.bounds() && existing->noteText() == record.noteText();
            // A result that leaves the searchable texts as they were (a
            // palette, say) keeps the row's words: the text index's delete
            // and insert would tokenize the same texts twice to no end.
            // The metadata text is made from the fields alone: equal fields
            // need not be written out to be compared.
            const bool keepText = !fresh && known && existing->title == record.title && existing->source == record.source
                && existing->searchBody() == row.body && (existing->fields == record.fields || existing->metadataText() == row.metadata);
            if (!fresh) {
                if (!keepPlace) {
                    db.execute(QStringLiteral("DELETE FROM refs_note_fts WHERE rowid=(SELECT rowid FROM refs WHERE id=?)"), {id});
                    db.execute(QStringLiteral("DELETE FROM ref_bounds WHERE id=(SELECT rowid FROM refs WHERE id=?)"), {id});
                }
                if (!keepText)
                    db.execute(QStringLiteral("DELETE FROM refs_fts WHERE rowid=(SELECT rowid FROM refs WHERE id=?)"), {id});
            }
            if (!inserts)
                inserts.emplace(statements, db);
            const PreparedRow::Utf8& utf8 = row.utf8;
            const std::optional<qint64> inserted = !fresh && known ? updateHeldRow(statements, db, *existing, record, row)
                                                                   : inserts->refs.text(1, utf8.id)
                                                       .text(2, utf8.board)
                                                       .text(3, utf8.kind)
                                                       .text(4, utf8.domain)
                                                       .text(5, utf8.title)
                                                       .real(6, record.updatedAt)
                                                       .real(7, record.pixelWidth)
                                                       .real(8, record.duration)
                                                       .number(9, row.aspect)
                                                       .text(10, utf8.author)
                                                       .integer(11, record.pending ? 1 : 0)
                                                       .run();
            const qint64 rowid = inserted ? *inserted : rowidOf(db, id);
            inserts->content.integer(1, rowid).text(2, utf8.body).text(3, utf8.metadata).blob(4, payload).text(5, utf8.searchText).run();
            // A new metadata result often leaves the colours as they were
            // (the text or the image's facts changed): their rows, and the
            // colour boxes, stay.
            // The analysis's last job of a picture (its recognised words,
            // say) ends its pending state and leaves its colours alone.
            if (!fresh && known && sameColoursButPending(*existing, record))
                statements.statement(db, "UPDATE color_families SET pending=? WHERE ref_row=?").integer(1, record.pending ? 1 : 0)
                    .integer(2, rowid).run();
            else if (fresh || !known || !sameColourInputs(*existing, record)) {
                if (!row.coloursPrepared)
                    prepareColourRows(record, row);
                // A picture's first palette finds no colour rows of its own
                // to clear: what memory held for it made none.
                insertColors(statements, rowid, row, db, fresh || (known && !madeColourRows(*existing)), nextPoint, colours);
            }
            if (!keepText)
                inserts->text.integer(1, rowid).text(2, utf8.rawTitle).text(3, utf8.body).text(4, utf8.metadata).text(5, utf8.source).run();
            if (keepPlace)
                continue;
            if (utf8.note)
                inserts->note.integer(1, rowid).text(2, *utf8.note).run();
            const QRectF b = record.bounds();
            if (std::isfinite(b.left()) && std::isfinite(b.right()) && std::isfinite(b.top()) && std::isfinite(b.bottom()))
                inserts->bounds.box(rowid, {b.left(), b.right(), b.top(), b.bottom()}).run();
        }
        colours.insert(statements, db);
        if (!rewrite || edgesKept)
            return;
        const QString boardText = uuidText(boardID);
        db.execute(QStringLiteral("DELETE FROM label_edges WHERE board=?"), {boardText});
        if (replacing || !edges) {
            QList<ReferenceRecord> boardRecords;
            if (replacing) {
                for (const ReferenceRecord& record : std::as_const(records_)) {
                    if (record.boardID == boardID && !replacing->contains(record.elementID))
                        boardRecords.append(record);
                }
            }
            boardRecords.append(records);
            edges = ReferenceLabelGraph::edges(boardRecords);
        }
        for (const ReferenceLabelGraph::Edge& edge : std::as_const(*edges))
            db.execute(QStringLiteral("INSERT INTO label_edges VALUES(?,?,?,?,?)"),
                {uuidText(edge.board), edge.label, edge.reference, edge.weight, edge.relation});
    });

    if (fillGroupOpen_)
        fillGroupReferences_ += records.size();

    // 3. Memory follows the committed rows.
    QStringList touched;
    QStringList written;
    bool notesChanged = false;
    for (const ReferenceRecord& old : std::as_const(affected)) {
        touched.append(old.id());
        notesChanged = notesChanged || old.noteText();
    }
    for (const ReferenceRecord& record : std::as_const(records)) {
        touched.append(record.id());
        written.append(record.id());
        notesChanged = notesChanged || record.noteText();
    }
    wordCache_->forget(touched);
    for (const ReferenceRecord& old : std::as_const(affected)) {
        const QString id = old.id();
        if (records_.remove(id))
            countRecord(old.boardID, -1);
        writtenDigests_.remove(id);
        clusterCache_.clear();
        featureKeys_.remove(id);
        classifiedIDs_.remove(id);
        noteIDs_.remove(id);
        const auto copied = old.fields.constFind(QStringLiteral("copiedFrom"));
        if (copied != old.fields.constEnd()) {
            auto set = copiesOf_.find(*copied);
            if (set != copiesOf_.end())
                set->remove(id);
        }
    }
    for (qsizetype index = 0; index < records.size(); ++index) {
        const ReferenceRecord& record = records.at(index);
        const QString id = record.id();
        const auto held = records_.find(id);
        if (const auto digests = newDigests.constFind(id); digests != newDigests.constEnd())
            writtenDigests_.insert(id, *digests);
        else
            writtenDigests_.remove(id);
        if (held == records_.end()) {
            records_.insert(id, record);
            countRecord(record.boardID, 1);
        } else {
            if (held->boardID != record.boardID) {
                countRecord(held->boardID, -1);
                countRecord(record.boardID, 1);
            }
            *held = record;
        }
        clusterCache_.clear();
        if (record.noteText())
            noteIDs_.insert(id);
        const auto copied = record.fields.constFind(QStringLiteral("copiedFrom"));
        if (copied != record.fields.constEnd())
            copiesOf_[*copied].insert(id);
        const QString& identity = prepared[static_cast<size_t>(index)].identity;
        featureKeys_.insert(id, identity);
        const auto features = features_.constFind(identity);
        if (features != features_.constEnd() && !features->labels.isEmpty())
            classifiedIDs_.insert(id);
    }
    if (rewrite && !edgesKept)
        refreshLabelMaps(boardID);
    if (partial)
        refreshRowFacts(boardID, removedRows, written, notesChanged);
    else
        refreshRowFacts(boardID);
}

void ReferenceIndex::refreshLabelMaps(const QUuid& boardID)
{
    const QList<ReferenceLabelGraph::Edge> old = labelByReference_.values();
    for (const ReferenceLabelGraph::Edge& edge : old) {
        if (edge.board != boardID)
            continue;
        labelByReference_.remove(edge.reference);
        clusterCache_.clear();
        labelMembers_.remove(edge.label);
    }
    const std::vector<SqlRow> rows = database_->read([&](Database& db) {
        return db.query(QStringLiteral("SELECT * FROM label_edges WHERE board=?"), {uuidText(boardID)});
    });
    for (const SqlRow& row : rows) {
        const ReferenceLabelGraph::Edge edge{boardID, row.text(QStringLiteral("label")), row.text(QStringLiteral("ref")),
            row.real(QStringLiteral("weight")), row.text(QStringLiteral("relation"))};
        labelByReference_.insert(edge.reference, edge);
        clusterCache_.clear();
        labelMembers_[edge.label].append(edge);
    }
}

} // namespace quorvel
