// What the search index runs on its file while an analysis hands it the new
// results of pictures it already holds: the statements it keeps between
// writes, the rows it neither looks up nor clears again, and answers that
// stay those of a full read of the same records.
#include "search_test_support.h"

#include "search/index/reference_index.h"

#include "colour/reference_color_descriptor.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

using namespace quorvel;

namespace {

const QUuid kWrittenBoard = QUuid(QStringLiteral("{44444444-4444-4444-8444-444444444444}"));
constexpr int kWrittenPictures = 12;

ReferenceRecord writtenPicture(int n)
{
    ReferenceRecord r;
    r.boardID = kWrittenBoard;
    r.elementID = QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(n + 0x30000000, 8, 16, QLatin1Char('0')));
    r.kind = QStringLiteral("image");
    r.title = QStringLiteral("photo %1").arg(n);
    r.x = (n % 4) * 1000;
    r.y = (n / 4) * 1000;
    r.width = 200;
    r.height = 150;
    r.updatedAt = 1'700'000'000 + n;
    r.pending = true;
    return r;
}

QList<ReferenceRecord> writtenBoard()
{
    QList<ReferenceRecord> records;
    for (int n = 0; n < kWrittenPictures; ++n)
        records.append(writtenPicture(n));
    return records;
}

// The analysis's results of picture `n`: its words, then its palette.
ReferenceRecord withRecognisedWords(ReferenceRecord r)
{
    r.pixelWidth = 800;
    r.pixelHeight = 600;
    r.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("harbour lantern"));
    r.updatedAt += 100;
    return r;
}

ReferenceRecord withPaletteResult(ReferenceRecord r, const QList<MetadataColor>& colours)
{
    r.colors = colours;
    r.colorDescriptor = ReferenceColorDescriptor::palette(colours, QStringLiteral("Sampled")).value();
    r.pending = false;
    r.updatedAt += 100;
    return r;
}

const QList<MetadataColor> kRedPalette {{QStringLiteral("#C81E1E"), 0.7, {45, 60, 40}}, {QStringLiteral("#3250C8"), 0.3, {38.87, 31.30, -65.55}}};
const QList<MetadataColor> kGreenPalette {{QStringLiteral("#1EA032"), 0.9, {57.6, -55.2, 45.1}}};

// The statements run on the index's connection while it is traced, by
// their unexpanded text.
struct WrittenStatementTrace {
    QStringList texts;

    static int record(unsigned type, void* context, void* statement, void*)
    {
        if (type == SQLITE_TRACE_STMT) {
            const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
            static_cast<WrittenStatementTrace*>(context)->texts.append(QString::fromUtf8(text ? text : ""));
        }
        return 0;
    }
    void start(ReferenceIndex& index)
    {
        index.database()->read([&](Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &WrittenStatementTrace::record, this); });
    }
    void stop(ReferenceIndex& index)
    {
        index.database()->read([&](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
    }
    int matching(const QString& part) const
    {
        int count = 0;
        for (const QString& text : texts)
            count += text.contains(part, Qt::CaseInsensitive) ? 1 : 0;
        return count;
    }
};

// The connection's live statements whose text begins with `head`.
QList<sqlite3_stmt*> liveWriteStatements(ReferenceIndex& index, const char* head)
{
    return index.database()->read([&](Database& db) {
        QList<sqlite3_stmt*> found;
        for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s; s = sqlite3_next_stmt(db.handle(), s)) {
            if (QByteArray(sqlite3_sql(s)).startsWith(head))
                found.append(s);
        }
        return found;
    });
}

// What searches by word, by colour and by pending state answer.
QStringList writtenAnswers(ReferenceIndex& index)
{
    return quorvel::testing::colourSearchAnswers(index, {QStringLiteral("harbour"), QStringLiteral("photo"), QStringLiteral("red"),
                                                QStringLiteral("green"), QStringLiteral("color:blue")});
}

QStringList writtenColourRows(ReferenceIndex& index)
{
    return index.database()->read([&](Database& db) {
        QStringList rows;
        for (const char* sql : {"SELECT ref||' '||family||' '||pending FROM color_families ORDER BY 1",
                                "SELECT p.ref||' '||p.hex FROM color_points p JOIN color_boxes t ON t.id=p.id ORDER BY 1"}) {
            for (const SqlRow& row : db.query(QString::fromLatin1(sql)))
                rows.append(row.values().value(0).toString());
        }
        return rows;
    });
}

// Gives pictures [from, to) of the written board a new result, in one
// write of just those references, as the analysis hands them over.
void applyResults(ReferenceIndex& index, QList<ReferenceRecord>& current, int from, int to,
                  const std::function<ReferenceRecord(const ReferenceRecord&)>& result)
{
    QList<ReferenceRecord> batch;
    QSet<QUuid> ids;
    for (int n = from; n < to; ++n) {
        current[n] = result(current[n]);
        batch.append(current[n]);
        ids.insert(current[n].elementID);
    }
    index.replace(kWrittenBoard, batch, ids);
}

} // namespace

// Results of pictures the index holds, as an analysis hands them over batch
// after batch: the inserts are prepared once for the connection, a held
// picture's row is not looked up again, and its first palette clears no
// colour rows (it had none). A changed palette still replaces the old one,
// and every answer is that of a full read of the final records.
TEST(IndexAnalysisWrites, HeldPicturesTakeTheirResultsWithoutPreparingLookingUpOrClearingAgain)
{
    QTemporaryDir folder;
    ReferenceIndex index(folder.filePath(QStringLiteral("index.sqlite")));
    index.replace(kWrittenBoard, writtenBoard());
    const QList<sqlite3_stmt*> inserts = liveWriteStatements(index, "INSERT INTO refs(");
    ASSERT_EQ(inserts.size(), 1) << "the write did not keep its insert";

    QList<ReferenceRecord> current = writtenBoard();
    const auto apply = [&](int from, int to, const std::function<ReferenceRecord(const ReferenceRecord&)>& result) {
        applyResults(index, current, from, to, result);
    };

    WrittenStatementTrace trace;
    trace.start(index);
    apply(0, kWrittenPictures, [](const ReferenceRecord& r) { return withRecognisedWords(r); });
    apply(0, kWrittenPictures / 2, [](const ReferenceRecord& r) { return withPaletteResult(r, kRedPalette); });
    apply(kWrittenPictures / 2, kWrittenPictures, [](const ReferenceRecord& r) { return withPaletteResult(r, kGreenPalette); });
    trace.stop(index);

    EXPECT_EQ(liveWriteStatements(index, "INSERT INTO refs("), inserts) << "the insert was prepared again";
    EXPECT_EQ(trace.matching(QStringLiteral("SELECT 1 FROM refs WHERE id=?")), 0) << "a held picture's row was looked up";
    EXPECT_EQ(trace.matching(QStringLiteral("DELETE FROM color_")), 0) << "a first palette cleared colour rows";
    EXPECT_GT(trace.matching(QStringLiteral("UPDATE refs SET")), 0);
    EXPECT_EQ(trace.matching(QStringLiteral("INSERT INTO refs(")), 0) << "a held picture's row was written whole";

    // A palette that changes still takes the place of the one before.
    trace.texts.clear();
    trace.start(index);
    apply(0, 2, [](const ReferenceRecord& r) { return withPaletteResult(r, kGreenPalette); });
    trace.stop(index);
    EXPECT_GT(trace.matching(QStringLiteral("DELETE FROM color_points")), 0);

    QTemporaryDir fresh;
    ReferenceIndex full(fresh.filePath(QStringLiteral("index.sqlite")));
    full.replace(kWrittenBoard, current);
    EXPECT_EQ(writtenColourRows(index), writtenColourRows(full));
    EXPECT_EQ(writtenAnswers(index), writtenAnswers(full));
}

// A result sets only the columns of a held reference's row that it changes
// (the indexes on the others keep their entries), and a result that changes
// none of them reads the row's id without writing the row; the row and every
// answer are those of a full write.
TEST(IndexAnalysisWrites, AResultSetsOnlyTheColumnsOfAHeldRowThatItChanges)
{
    QTemporaryDir folder;
    ReferenceIndex index(folder.filePath(QStringLiteral("index.sqlite")));
    QList<ReferenceRecord> current = writtenBoard();
    index.replace(kWrittenBoard, current);
    WrittenStatementTrace trace;
    trace.start(index);
    // Words alone: no column of the row changes.
    applyResults(index, current, 0, 4, [](ReferenceRecord r) {
        r.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("harbour"));
        return r;
    });
    trace.stop(index);
    EXPECT_EQ(trace.matching(QStringLiteral("UPDATE refs SET")), 0);
    EXPECT_EQ(trace.matching(QStringLiteral("INSERT INTO refs(")), 0);
    EXPECT_EQ(std::count_if(trace.texts.cbegin(), trace.texts.cend(),
                  [](const QString& text) { return text.startsWith(QLatin1String("SELECT rowid FROM refs WHERE id=?")); }),
        4);

    trace.texts.clear();
    trace.start(index);
    applyResults(index, current, 4, 8, [](const ReferenceRecord& r) { return withPaletteResult(r, kRedPalette); });
    applyResults(index, current, 8, 12, [](ReferenceRecord r) {
        r.fields.insert(QStringLiteral("exif.artist"), QStringLiteral("Ansel"));
        r.title = QStringLiteral("retitled %1").arg(r.title);
        return r;
    });
    trace.stop(index);
    EXPECT_EQ(trace.matching(QStringLiteral("UPDATE refs SET updated=?,pending=? WHERE id=?")), 4);
    EXPECT_EQ(trace.matching(QStringLiteral("UPDATE refs SET title=?,author=? WHERE id=?")), 4);

    const auto rows = [](ReferenceIndex& from) {
        return from.database()->read([](Database& db) {
            QStringList lines;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT rowid,* FROM refs ORDER BY id"))) {
                QStringList values;
                for (const QVariant& value : row.values())
                    values.append(value.toString());
                lines.append(values.join(QLatin1Char('|')));
            }
            return lines;
        });
    };
    QTemporaryDir fresh;
    ReferenceIndex full(fresh.filePath(QStringLiteral("index.sqlite")));
    full.replace(kWrittenBoard, writtenBoard());
    full.replace(kWrittenBoard, current);
    EXPECT_EQ(rows(index), rows(full));
    EXPECT_EQ(writtenAnswers(index), writtenAnswers(full));
    ReferenceQuery byAuthor;
    byAuthor.text = QStringLiteral("ansel");
    byAuthor.semantic = false;
    EXPECT_EQ(index.search(byAuthor).total, 4);
}

// An analysis's batches commit to the index's log, which is copied back into
// the file only once it holds its full size: a process killed after its
// writes returned leaves them in the log alone, and the next open finds
// every one of them.
TEST(IndexAnalysisWrites, CommitsLeftInTheLogByAKilledProcessAreAllFoundAtTheNextOpen)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("index.sqlite"));
    QProcess child;
    child.start(QStringLiteral(QUORVEL_STATIC_INDEX_CHILD), {QStringLiteral("--write-then-die"), path});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(120000);
    if (!ended)
        child.kill();
    ASSERT_TRUE(ended) << "the writer did not end";
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
    ASSERT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("written"));

    // More than the 4 MB after which a log is checkpointed by default, and
    // none of it copied back.
    const qint64 log = QFileInfo(path + QStringLiteral("-wal")).size();
    EXPECT_GT(log, qint64(4) << 20);
    EXPECT_LT(QFileInfo(path).size(), qint64(1) << 20) << "the log was checkpointed during the writes";

    ReferenceIndex reopened(path);
    EXPECT_EQ(reopened.recordCount(), 400);
    for (const int n : {0, 205, 399}) {
        ReferenceQuery query;
        query.text = QStringLiteral("w%1x17").arg(n);
        query.semantic = false;
        const ReferencePage page = reopened.search(query);
        ASSERT_EQ(page.total, 1) << n;
        EXPECT_EQ(page.hits.value(0).record.title, QStringLiteral("picture %1").arg(n));
        EXPECT_FALSE(page.hits.value(0).record.pending);
    }
}

// A result that leaves a picture's searchable texts as they were (its
// palette) keeps the picture's words in the text index; one that changes
// them (new recognised words) replaces them, and the old words find nothing.
TEST(IndexAnalysisWrites, ResultsThatLeaveTheTextsAloneKeepTheWordsAndChangedTextsReplaceThem)
{
    QTemporaryDir folder;
    ReferenceIndex index(folder.filePath(QStringLiteral("index.sqlite")));
    QList<ReferenceRecord> current = writtenBoard();
    for (ReferenceRecord& record : current)
        record = withRecognisedWords(record);
    index.replace(kWrittenBoard, current);
    const auto apply = [&](int from, int to, const std::function<ReferenceRecord(const ReferenceRecord&)>& result) {
        applyResults(index, current, from, to, result);
    };

    WrittenStatementTrace trace;
    trace.start(index);
    apply(0, kWrittenPictures, [](const ReferenceRecord& r) { return withPaletteResult(r, kRedPalette); });
    trace.stop(index);
    EXPECT_EQ(trace.matching(QStringLiteral("DELETE FROM refs_fts")), 0) << "a palette rewrote unchanged words";
    EXPECT_EQ(trace.matching(QStringLiteral("INSERT INTO refs_fts")), 0) << "a palette rewrote unchanged words";
    EXPECT_GT(trace.matching(QStringLiteral("UPDATE refs SET")), 0);
    EXPECT_EQ(trace.matching(QStringLiteral("INSERT INTO refs(")), 0) << "a held picture's row was written whole";

    trace.texts.clear();
    trace.start(index);
    apply(0, 3, [](ReferenceRecord r) {
        r.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("lighthouse beacon"));
        r.updatedAt += 100;
        return r;
    });
    trace.stop(index);
    EXPECT_GT(trace.matching(QStringLiteral("INSERT INTO refs_fts")), 0);

    const auto found = [](ReferenceIndex& searched, const QString& words) {
        ReferenceQuery query;
        query.text = words;
        query.limit = 100;
        QStringList ids;
        for (const ReferenceHit& hit : searched.search(query).hits)
            ids.append(hit.record.id());
        ids.sort();
        return ids;
    };
    EXPECT_EQ(found(index, QStringLiteral("lighthouse")).size(), 3);
    EXPECT_EQ(found(index, QStringLiteral("lantern")).size(), kWrittenPictures - 3) << "the old words of a changed text still match";
    QTemporaryDir fresh;
    ReferenceIndex full(fresh.filePath(QStringLiteral("index.sqlite")));
    full.replace(kWrittenBoard, current);
    for (const QString& words : {QStringLiteral("lighthouse"), QStringLiteral("lantern"), QStringLiteral("harbour"), QStringLiteral("photo")})
        EXPECT_EQ(found(index, words), found(full, words)) << qPrintable(words);
    EXPECT_EQ(writtenAnswers(index), writtenAnswers(full));
}

// Results as an analysis hands them over after the pictures have their
// palettes: a result of a picture's facts leaves it where colour searches
// found it, a new palette moves it to its new colour, and a batch that
// holds a deleted picture between two results leaves no trace of it. Every
// step answers as a full write of the same records.
TEST(IndexAnalysisWrites, ResultsAfterAPaletteKeepItsColoursANewPaletteMovesItAndADeletionInABatchIsGone)
{
    QTemporaryDir folder;
    ReferenceIndex index(folder.filePath(QStringLiteral("index.sqlite")));
    QList<ReferenceRecord> current = writtenBoard();
    index.replace(kWrittenBoard, current);
    const auto apply = [&](int from, int to, const std::function<ReferenceRecord(const ReferenceRecord&)>& result) {
        applyResults(index, current, from, to, result);
    };
    const auto asAFullWrite = [&](const QString& step) {
        QTemporaryDir fresh;
        ReferenceIndex full(fresh.filePath(QStringLiteral("index.sqlite")));
        full.replace(kWrittenBoard, current);
        EXPECT_EQ(writtenColourRows(index), writtenColourRows(full)) << qPrintable(step);
        EXPECT_EQ(writtenAnswers(index), writtenAnswers(full)) << qPrintable(step);
    };
    const auto colourHits = [&](const QString& colour) {
        ReferenceQuery query;
        query.text = colour;
        query.semantic = false;
        query.limit = 100;
        QStringList titles = quorvel::testing::hitTitles(index.search(query));
        titles.sort();
        return titles;
    };
    const QStringList firstHalf {QStringLiteral("photo 0"), QStringLiteral("photo 1"), QStringLiteral("photo 2"),
                                 QStringLiteral("photo 3"), QStringLiteral("photo 4"), QStringLiteral("photo 5")};

    apply(0, kWrittenPictures / 2, [](const ReferenceRecord& r) { return withPaletteResult(r, kRedPalette); });
    apply(kWrittenPictures / 2, kWrittenPictures, [](const ReferenceRecord& r) { return withPaletteResult(r, kGreenPalette); });
    EXPECT_EQ(colourHits(QStringLiteral("red")), firstHalf);
    asAFullWrite(QStringLiteral("palettes"));

    // The facts of every picture, after its palette.
    apply(0, kWrittenPictures, [](const ReferenceRecord& r) { return withRecognisedWords(r); });
    EXPECT_EQ(colourHits(QStringLiteral("red")), firstHalf) << "a result of a picture's facts lost its colours";
    EXPECT_EQ(colourHits(QStringLiteral("color:#C81E1E")), firstHalf);
    asAFullWrite(QStringLiteral("facts after the palettes"));

    // A new palette for two of the red pictures.
    apply(0, 2, [](const ReferenceRecord& r) { return withPaletteResult(r, kGreenPalette); });
    EXPECT_EQ(colourHits(QStringLiteral("red")), firstHalf.mid(2));
    EXPECT_TRUE(colourHits(QStringLiteral("green")).contains(QStringLiteral("photo 0")));
    EXPECT_FALSE(colourHits(QStringLiteral("color:#C81E1E")).contains(QStringLiteral("photo 1")));
    asAFullWrite(QStringLiteral("a new palette"));

    // Pictures 3 and 5 take new words, and picture 4, between them, is gone.
    QList<ReferenceRecord> batch;
    QSet<QUuid> ids;
    for (const int n : {3, 4, 5}) {
        ids.insert(current[n].elementID);
        if (n == 4)
            continue;
        current[n].fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("lighthouse"));
        current[n].updatedAt += 100;
        batch.append(current[n]);
    }
    current.removeAt(4);
    index.replace(kWrittenBoard, batch, ids);
    EXPECT_EQ(colourHits(QStringLiteral("red")), (QStringList {QStringLiteral("photo 2"), QStringLiteral("photo 3"), QStringLiteral("photo 5")}));
    EXPECT_EQ(colourHits(QStringLiteral("lighthouse")), (QStringList {QStringLiteral("photo 3"), QStringLiteral("photo 5")}));
    EXPECT_EQ(index.recordCount(), kWrittenPictures - 1);
    asAFullWrite(QStringLiteral("a batch with a deletion"));
}

// A palette's swatch rows are read by no search: a palette result writes
// none, and the rows a build that still wrote them left in the file are gone
// once the index opens it again, while every colour answer stays.
TEST(IndexAnalysisWrites, SwatchRowsNoSearchReadsAreNeitherWrittenNorKept)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("index.sqlite"));
    const auto swatchRows = [](ReferenceIndex& index) {
        return index.database()->read([](Database& db) { return db.scalar(QStringLiteral("SELECT count(*) FROM refs_colors")).toLongLong(); });
    };
    QStringList answers;
    {
        ReferenceIndex index(path);
        QList<ReferenceRecord> current = writtenBoard();
        index.replace(kWrittenBoard, current);
        applyResults(index, current, 0, kWrittenPictures / 2, [](const ReferenceRecord& r) { return withPaletteResult(r, kRedPalette); });
        applyResults(index, current, kWrittenPictures / 2, kWrittenPictures,
            [](const ReferenceRecord& r) { return withPaletteResult(r, kGreenPalette); });
        // A new palette for a picture that had one.
        applyResults(index, current, 0, 1, [](const ReferenceRecord& r) { return withPaletteResult(r, kGreenPalette); });
        EXPECT_EQ(swatchRows(index), 0);
        answers = writtenAnswers(index);
        ASSERT_TRUE(answers.join(QLatin1Char('\n')).contains(QStringLiteral("photo 0")));
        // The rows an earlier build wrote for each palette.
        index.database()->write([&](Database& db) {
            for (const ReferenceRecord& r : std::as_const(current)) {
                for (const MetadataColor& c : r.colors)
                    db.execute(QStringLiteral("INSERT INTO refs_colors VALUES(?,?,?,?,?,?)"), {r.id(), c.hex, c.lab[0], c.lab[1], c.lab[2], c.coverage});
            }
        });
        ASSERT_GT(swatchRows(index), 0);
    }
    ReferenceIndex reopened(path);
    EXPECT_EQ(swatchRows(reopened), 0);
    EXPECT_EQ(writtenAnswers(reopened), answers);
}

// A result is written without comparing the record's encodings, and the
// writes after it still tell what changed: the same records given again
// write no row, a new revision of the evidence alone (a job that started
// or ended) is written, and the file then reads back as the records.
TEST(IndexAnalysisWrites, AfterAResultTheSameRecordsWriteNothingAndANewEvidenceRevisionIsWritten)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("index.sqlite"));
    QList<ReferenceRecord> current = writtenBoard();
    {
        ReferenceIndex index(path);
        index.replace(kWrittenBoard, current);
        const auto apply = [&](const std::function<ReferenceRecord(const ReferenceRecord&)>& result) {
            WrittenStatementTrace trace;
            trace.start(index);
            applyResults(index, current, 0, kWrittenPictures, result);
            trace.stop(index);
            return trace.matching(QStringLiteral("INTO refs_content"));
        };
        const struct {
            const char* step;
            std::function<ReferenceRecord(const ReferenceRecord&)> result;
            int written;
        } steps[] = {
            {"words", [](const ReferenceRecord& r) { return withRecognisedWords(r); }, kWrittenPictures},
            {"the same again", [](const ReferenceRecord& r) { return r; }, 0},
            {"palette", [](const ReferenceRecord& r) { return withPaletteResult(r, kGreenPalette); }, kWrittenPictures},
            {"a new evidence revision", [](ReferenceRecord r) { r.evidenceRevision = QStringLiteral("job started"); return r; },
             kWrittenPictures},
            {"the same again", [](const ReferenceRecord& r) { return r; }, 0},
        };
        for (const auto& step : steps)
            EXPECT_EQ(apply(step.result), step.written) << step.step;
        index.shutdown();
    }
    ReferenceIndex reopened(path);
    for (const ReferenceRecord& record : std::as_const(current)) {
        const std::optional<ReferenceRecord> held = reopened.record(record.id());
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(held->evidenceRevision, record.evidenceRevision);
        EXPECT_EQ(held->fields, record.fields);
        EXPECT_EQ(held->colors, record.colors);
    }
}
