// An index file written by the build before the colour rows carried their
// reference's row and kept their boxes in an R-tree: it opens in place,
// keeps the user's own rows, holds the boxes a file written by this build
// holds, and every search (exact colours and tolerances too) answers as such
// a file does, before and after further results change its colours.
#include "search_test_support.h"

#include "search/index/reference_index.h"

#include "colour/reference_color_descriptor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cmath>
#include <stdexcept>

using namespace quorvel;

namespace {

// That build's schema, as it created a new file.
const char* const kVersion8Schema =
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
    "CREATE INDEX IF NOT EXISTS refs_page ON refs(id,kind,updated,pending);\n"
    "CREATE INDEX IF NOT EXISTS refs_domain ON refs(domain);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS refs_fts USING fts5(title,body,metadata,source, tokenize='unicode61 remove_diacritics 2',prefix='2 3 4');\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS refs_note_fts USING fts5(text, tokenize='trigram');\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS ref_bounds USING rtree(id,minX,maxX,minY,maxY);\n"
    "CREATE TABLE IF NOT EXISTS label_edges(board TEXT,label TEXT,ref TEXT PRIMARY KEY,weight REAL,relation TEXT);\n"
    "CREATE INDEX IF NOT EXISTS label_members ON label_edges(label,weight DESC,ref);\n"
    "CREATE INDEX IF NOT EXISTS label_board ON label_edges(board);\n"
    "CREATE TABLE IF NOT EXISTS color_families(ref TEXT,board TEXT,kind TEXT,family INTEGER,mass REAL,score REAL,pending INTEGER);\n"
    "CREATE INDEX IF NOT EXISTS family_rank ON color_families(family,score DESC,ref,kind,board,pending,mass);\n"
    "CREATE INDEX IF NOT EXISTS family_board_rank ON color_families(family,board,score DESC,ref,kind,pending,mass);\n"
    "CREATE INDEX IF NOT EXISTS family_ref ON color_families(ref);\n"
    "CREATE TABLE IF NOT EXISTS color_points(id INTEGER PRIMARY KEY,ref TEXT,hex TEXT,x REAL,y REAL,z REAL,coverage REAL);\n"
    "CREATE INDEX IF NOT EXISTS points_ref ON color_points(ref);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS color_rtree USING rtree(id,minX,maxX,minY,maxY,minZ,maxZ);\n"
    "CREATE TABLE IF NOT EXISTS features(identity TEXT PRIMARY KEY,payload BLOB);\n"
    "CREATE TABLE IF NOT EXISTS dismissed(edge TEXT PRIMARY KEY);";


// The rows that build kept, made from a file of the same records: the
// colour rows without the column it did not have, and a box of each colour
// point in the R-tree.
const char* const kVersion8Rows =
    "INSERT INTO refs(rowid,id,board,kind,domain,title,updated,pixel_width,duration,aspect,author,pending) "
    "SELECT rowid,id,board,kind,domain,title,updated,pixel_width,duration,aspect,author,pending FROM written.refs;"
    "INSERT INTO refs_content SELECT * FROM written.refs_content;"
    "INSERT INTO refs_fts(rowid,title,body,metadata,source) SELECT rowid,title,body,metadata,source FROM written.refs_fts;"
    "INSERT INTO refs_note_fts(rowid,text) SELECT rowid,text FROM written.refs_note_fts;"
    "INSERT INTO ref_bounds SELECT * FROM written.ref_bounds;"
    "INSERT INTO label_edges SELECT * FROM written.label_edges;"
    "INSERT INTO color_families SELECT ref,board,kind,family,mass,score,pending FROM written.color_families;"
    "INSERT INTO color_points SELECT id,ref,hex,x,y,z,coverage FROM written.color_points;"
    "INSERT INTO color_rtree SELECT id,x,x,y,y,z,z FROM written.color_points;"
    "INSERT INTO features VALUES('kept','{\"labels\":[\"harbour\"]}');"
    "INSERT INTO dismissed VALUES('A>B');"
    "PRAGMA user_version=8;";

const QUuid kHarbourBoard = QUuid(QStringLiteral("{66666666-6666-4666-8666-666666666601}"));
const QUuid kFieldBoard = QUuid(QStringLiteral("{66666666-6666-4666-8666-666666666602}"));

const QList<MetadataColor> kRed {{QStringLiteral("#C81E1E"), 0.7, {45, 60, 40}}, {QStringLiteral("#3250C8"), 0.3, {38.87, 31.30, -65.55}}};
const QList<MetadataColor> kGreen {{QStringLiteral("#1EA032"), 0.9, {57.6, -55.2, 45.1}}};

ReferenceRecord picture(const QUuid& board, int n, const QList<MetadataColor>& colours, bool pending)
{
    ReferenceRecord r;
    r.boardID = board;
    r.elementID = QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(n + 0x50000000, 8, 16, QLatin1Char('0')));
    r.kind = n % 3 == 0 ? QStringLiteral("palette") : QStringLiteral("image");
    r.title = QStringLiteral("picture %1").arg(n);
    r.x = n * 300;
    r.width = 200;
    r.height = 150;
    r.updatedAt = 1'700'000'000 + n;
    r.pending = pending;
    if (n % 2 == 0)
        r.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("harbour red lantern"));
    if (!colours.isEmpty()) {
        r.colors = colours;
        r.colorDescriptor = ReferenceColorDescriptor::palette(colours, QStringLiteral("Sampled")).value();
    }
    return r;
}

// Two boards of red, green and colourless pictures, some still pending.
QList<ReferenceRecord> boardOf(const QUuid& board, int first)
{
    QList<ReferenceRecord> records;
    for (int n = first; n < first + 9; ++n)
        records.append(picture(board, n, n % 3 == 2 ? QList<MetadataColor>() : n % 2 == 0 ? kRed : kGreen, n % 4 == 1));
    return records;
}

void writeBoards(ReferenceIndex& index)
{
    index.replace(kHarbourBoard, boardOf(kHarbourBoard, 0));
    index.replace(kFieldBoard, boardOf(kFieldBoard, 20));
}

// Words, colour families alone and with other conditions, exact colours and
// one board, each with its total, pending count and hits.
QString answers(ReferenceIndex& index)
{
    QStringList lines = quorvel::testing::colourSearchAnswers(index, {QStringLiteral("harbour"), QStringLiteral("red"), QStringLiteral("green"),
                                                                QStringLiteral("harbour red"), QStringLiteral("palette red")});
    const auto add = [&](const QString& name, ReferenceQuery query) {
        query.semantic = false;
        const ReferencePage page = index.search(query);
        lines.append(QStringLiteral("%1: total %2 pending %3").arg(name).arg(page.total).arg(page.pending));
        for (const ReferenceHit& hit : page.hits)
            lines.append(QStringLiteral("  %1 %2").arg(hit.record.title).arg(std::round(hit.score * 1e4) / 1e4));
    };
    ReferenceQuery query;
    query.color = QStringLiteral("#C81E1E");
    query.exactColor = true;
    add(QStringLiteral("exact"), query);
    query.boardIDs.emplace({kFieldBoard});
    add(QStringLiteral("exact on one board"), query);
    for (const double tolerance : {2.0, 18.0, 60.0}) {
        ReferenceQuery near;
        near.color = QStringLiteral("#B4283C");
        near.colorTolerance = tolerance;
        add(QStringLiteral("near at %1").arg(tolerance), near);
        near.text = QStringLiteral("harbour");
        add(QStringLiteral("near harbour at %1").arg(tolerance), near);
    }
    query = {};
    query.text = QStringLiteral("red");
    query.boardIDs = QSet<QUuid>{kHarbourBoard};
    add(QStringLiteral("red on one board"), query);
    query.kinds = {QStringLiteral("image")};
    add(QStringLiteral("red images on one board"), query);
    query = {};
    query.color = QStringLiteral("green");
    query.text = QStringLiteral("harbour");
    add(QStringLiteral("harbour in green"), query);
    return lines.join(QLatin1Char('\n'));
}

void execute(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "failed";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// A file of that build's schema holding the rows of `written`.
void writeVersion8File(const QString& path, const QString& written)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    execute(db, kVersion8Schema);
    execute(db, ("ATTACH DATABASE '" + written.toUtf8() + "' AS written").constData());
    execute(db, "BEGIN");
    execute(db, kVersion8Rows);
    execute(db, "COMMIT");
    execute(db, "DETACH DATABASE written");
    sqlite3_close(db);
}

// Later results: a palette changes, one ends its pending state, one is gone.
void applyLaterResults(ReferenceIndex& index)
{
    ReferenceRecord repainted = picture(kHarbourBoard, 0, kGreen, false);
    ReferenceRecord finished = picture(kHarbourBoard, 1, kGreen, false);
    index.replace(kHarbourBoard, {repainted, finished}, QSet<QUuid>{repainted.elementID, finished.elementID});
    const ReferenceRecord removed = picture(kFieldBoard, 20, {}, false);
    index.replace(kFieldBoard, {}, QSet<QUuid>{removed.elementID});
}

QStringList boxRows(ReferenceIndex& index)
{
    return index.database()->read([](Database& db) {
        QStringList rows;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT * FROM color_boxes ORDER BY id")))
            rows.append(QVariant(row.values()).toStringList().join(QLatin1Char(' ')));
        return rows;
    });
}

int schemaVersion(ReferenceIndex& index)
{
    return index.database()->read([](Database& db) { return db.scalar(QStringLiteral("PRAGMA user_version")).toInt(); });
}

// Writes the boards into a file written now; what its searches answer.
QString writtenFile(const QString& path)
{
    ReferenceIndex written(path);
    writeBoards(written);
    return answers(written);
}

} // namespace

TEST(SearchIndexMigration, AFileOfTheSchemaBeforeOpensInPlaceAndAnswersAsAFileWrittenNow)
{
    QTemporaryDir folder;
    const QString writtenPath = folder.filePath(QStringLiteral("written.sqlite"));
    const QString oldPath = folder.filePath(QStringLiteral("old.sqlite"));
    const QString expected = writtenFile(writtenPath);
    writeVersion8File(oldPath, writtenPath);

    ReferenceIndex written(writtenPath);
    ReferenceIndex migrated(oldPath);
    EXPECT_EQ(migrated.recordCount(), 18);
    EXPECT_EQ(schemaVersion(migrated), 10);
    EXPECT_EQ(quorvel::testing::rowCount(migrated, QStringLiteral("dismissed")), 1);
    EXPECT_EQ(quorvel::testing::rowCount(migrated, QStringLiteral("features"), QStringLiteral("identity='kept'")), 1);
    EXPECT_EQ(quorvel::testing::rowCount(migrated, QStringLiteral("color_families"), QStringLiteral("ref_row IS NULL")), 0);
    EXPECT_EQ(quorvel::testing::rowCount(migrated, QStringLiteral("color_points"), QStringLiteral("ref_row IS NULL")), 0);
    EXPECT_FALSE(boxRows(written).isEmpty());
    EXPECT_EQ(boxRows(migrated), boxRows(written));
    EXPECT_FALSE(migrated.database()->read([](Database& db) {
        return db.queryOne(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE name='color_rtree'")).has_value();
    }));
    const QString found = answers(migrated);
    EXPECT_EQ(found, expected);
    ASSERT_GT(found.count(QLatin1Char('\n')), 40);

    // The colour rows it kept are found and replaced by the writes that follow.
    applyLaterResults(written);
    applyLaterResults(migrated);
    EXPECT_EQ(answers(migrated), answers(written));
    EXPECT_NE(answers(migrated), expected);
}

namespace {

// A file as the build before this one left it: the colour boxes in a table
// of the file, with a stray box of no point of it.
void writeVersion9File(const QString& path, const QString& written)
{
    ASSERT_TRUE(QFile::copy(written, path));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    execute(db, "CREATE TABLE color_boxes(cell INTEGER,id INTEGER,ref_row INTEGER,minX REAL,maxX REAL,minY REAL,maxY REAL,"
                "minZ REAL,maxZ REAL,PRIMARY KEY(cell,id)) WITHOUT ROWID;"
                "CREATE INDEX boxes_ref_row ON color_boxes(ref_row);"
                "INSERT INTO color_boxes SELECT 0,id,ref_row,x,x,y,y,z,z FROM color_points;"
                "INSERT INTO color_boxes VALUES(7,999999,999999,0,1,0,1,0,1);"
                "PRAGMA user_version=9;");
    sqlite3_close(db);
}

} // namespace

// The build before kept the colour boxes in the file: the file opens in
// place with every other row, its boxes leave the file, and the boxes made
// from its points answer every search as a file written now does.
TEST(SearchIndexMigration, AFileWithItsColourBoxesInItOpensInPlaceAndLetsThemGo)
{
    QTemporaryDir folder;
    const QString writtenPath = folder.filePath(QStringLiteral("written.sqlite"));
    const QString oldPath = folder.filePath(QStringLiteral("old.sqlite"));
    const QString expected = writtenFile(writtenPath);
    writeVersion9File(oldPath, writtenPath);

    ReferenceIndex written(writtenPath);
    ReferenceIndex migrated(oldPath);
    EXPECT_EQ(migrated.recordCount(), 18);
    EXPECT_EQ(schemaVersion(migrated), 10);
    EXPECT_FALSE(migrated.database()->read([](Database& db) {
        return db.queryOne(QStringLiteral("SELECT 1 FROM main.sqlite_schema WHERE name IN ('color_boxes','boxes_ref_row')")).has_value();
    }));
    EXPECT_FALSE(boxRows(written).isEmpty());
    EXPECT_EQ(boxRows(migrated), boxRows(written));
    EXPECT_EQ(answers(migrated), expected);
    applyLaterResults(written);
    applyLaterResults(migrated);
    EXPECT_EQ(answers(migrated), answers(written));
}

// The boxes a reopened index makes from its file's points are those its
// writes made, after a fill, after later results, and after a failed write.
TEST(SearchIndexMigration, AReopenedIndexHoldsTheColourBoxesItsWritesMade)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("index.sqlite"));
    QStringList afterFill, afterResults;
    QString answersAfterResults;
    {
        ReferenceIndex index(path);
        writeBoards(index);
        afterFill = boxRows(index);
        ASSERT_GT(afterFill.size(), 10);
    }
    {
        ReferenceIndex index(path);
        EXPECT_EQ(boxRows(index), afterFill);
        applyLaterResults(index);
        afterResults = boxRows(index);
        answersAfterResults = answers(index);
        EXPECT_NE(afterResults, afterFill);
        // A new palette whose write fails after its old boxes were cleared
        // leaves the boxes as they were.
        index.database()->write([](Database& db) {
            db.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_points BEFORE INSERT ON main.color_points BEGIN "
                                      "SELECT RAISE(ABORT,'refused'); END"));
        });
        const ReferenceRecord repainted = picture(kHarbourBoard, 0, kRed, false);
        EXPECT_ANY_THROW(index.replace(kHarbourBoard, {repainted}, QSet<QUuid>{repainted.elementID}));
        index.database()->write([](Database& db) { db.execute(QStringLiteral("DROP TRIGGER temp.refuse_points")); });
        EXPECT_EQ(boxRows(index), afterResults);
        EXPECT_EQ(answers(index), answersAfterResults);
    }
    ReferenceIndex reopened(path);
    EXPECT_EQ(boxRows(reopened), afterResults);
    EXPECT_EQ(answers(reopened), answersAfterResults);
}
