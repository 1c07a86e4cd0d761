/*
 * Checks how MetadataRepository::storeOutput spreads one output over the metadata tables, and what
 * is left when an output is replaced, refused or stored in a batch. The database tests write
 * through a DatabaseQueue on a freshly migrated file in a temporary folder and read the rows back
 * with plain SQL, so they depend on table and column names. Text segments get the closest look,
 * since the full-text index is tied to them by row id. The last test leaves the database aside and
 * covers the artifact files that MetadataInput writes.
 */
#include "metadata/metadata_input.h"
#include "metadata/metadata_repository.h"
#include "colour/output/metadata_error.h"
#include "colour/output/metadata_output.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "store/board_database.h"
#include "support/test_support.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The word is both the text segment and the source of the artifact's hash, so two outputs made
// from different words differ in their searchable text and in their artifact. Fields and colours
// are the same for any word.
MetadataOutput sampleOutput(const QString& word)
{
    MetadataOutput output;
    MetadataField open{QStringLiteral("width"), QStringLiteral("Width (px)"), QStringLiteral("640"), 640.0, false};
    // The last member, true here, marks the field as sensitive. It must appear neither among the
    // facets nor in the fields summary that the first test reads back.
    MetadataField secret{QStringLiteral("gps"), QStringLiteral("Location"), QStringLiteral("hidden"), std::nullopt, true};
    output.fields = {open, secret};
    MetadataText text;
    text.ordinal = 0;
    text.text = word;
    output.text = {text};
    output.colors = {MetadataColor{QStringLiteral("#A1B2C3"), 0.5, {50, 1, 2}}};
    output.artifacts = {MetadataArtifact{sha256Hex(word.toUtf8()), QStringLiteral("html"), QStringLiteral("text/html"), 10}};
    return output;
}

} // namespace

TEST(MetadataOutputStore, MirrorsTextFacetsColoursAndArtifactsAndReplacesThem)
{
    TempFolder folder;
    auto queue = DatabaseQueue::open(folder.file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));
    BoardDatabase::migrate(*queue);
    // Each count is a read of its own, made after the write before it has returned, so it sees
    // stored rows.
    auto count = [&](const QString& sql) { return queue->read([&](Database& db) { return db.scalar(sql).toLongLong(); }); };

    queue->write([](Database& db) { MetadataRepository::storeOutput(sampleOutput(QStringLiteral("lighthouse")), "image:x", "image.properties", "sig", db); });
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_segments")), 2) << "the segment and the fields summary";
    // The summary is a text segment with ordinal -1, which keeps it apart from real segments,
    // whose ordinals here start at 0. It joins label and value; the hidden location is absent, or
    // the exact comparison would fail.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE ordinal=-1 AND text='Width (px): 640'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_facets")), 1) << "sensitive fields stay in the payload";
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_colors")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_artifacts")), 1);

    // Same source and processor with a new signature, so this replaces the first output instead of
    // adding a second. The search for the old word shows that the full-text index lost its entry
    // too, and the single result row that the key does not include the signature.
    queue->write([](Database& db) { MetadataRepository::storeOutput(sampleOutput(QStringLiteral("harbour")), "image:x", "image.properties", "sig2", db); });
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_fts WHERE metadata_text_fts MATCH 'lighthouse'")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_fts WHERE metadata_text_fts MATCH 'harbour'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_results")), 1);

    // The page fetch is the exception: its output holds a text and an open field like the others,
    // yet neither a segment nor a summary is stored for it.
    queue->write([](Database& db) { MetadataRepository::storeOutput(sampleOutput(QStringLiteral("page")), "link:y", "link.fetch", "sig", db); });
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE processor='link.fetch'")), 0);
}

// Each stored segment's locator is the stored JSON form of the segment,
// whichever of its optional members it holds, and the fields' summary is
// stored with its own.
TEST(MetadataOutputStore, SegmentLocatorsAreTheSegmentsStoredForm)
{
    TempFolder folder;
    auto queue = DatabaseQueue::open(folder.file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));
    BoardDatabase::migrate(*queue);
    MetadataOutput output;
    // The rows cover each optional member both present and absent, and values that are easy to
    // change on the way to JSON: an empty text, quotes, control characters, joined emoji, a
    // negative zero and a third. 9007199254740993.0 is 2^53+1, which a double cannot hold, so it
    // is already 9007199254740992 here. The ordinals jump from 2 to 7, so they need not be
    // consecutive.
    output.text = {
        {0, QStringLiteral("plain"), std::nullopt, std::nullopt, std::nullopt},
        {1, QStringLiteral("boxed \"quoted\"\n\ttab \x01 é 漢 👩‍👩‍👧"), std::vector<double>{0.125, 1e-7, 0.5, 1}, 0.93, std::nullopt},
        {2, QString(), std::nullopt, 0.0, 12.5},
        {7, QStringLiteral("timed"), std::vector<double>{0, -0.0, 1.0 / 3.0, 0.999999999999}, std::nullopt, 9007199254740993.0},
    };
    output.fields = {MetadataField{QStringLiteral("width"), QStringLiteral("Width"), QStringLiteral("640"), 640.0, false}};
    queue->write([&](Database& db) { MetadataRepository::storeOutput(output, "image:x", "image.ocr", "sig", db); });

    std::vector<MetadataText> expected = output.text;
    MetadataText summary;
    summary.ordinal = -1;
    summary.text = QStringLiteral("Width: 640");
    // Goes to the front because the query sorts by ordinal and the summary has -1. By row id it
    // would come last.
    expected.insert(expected.begin(), summary);
    const auto stored = queue->read([](Database& db) {
        return db.query(QStringLiteral("SELECT locator FROM metadata_text_segments ORDER BY ordinal"));
    });
    // Fatal, because the loop indexes stored by the positions of expected.
    ASSERT_EQ(stored.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].ordinal);
        // Compares encoded bytes rather than parsed values, so a different member order or number
        // format counts as a difference.
        EXPECT_EQ(stored[index].value(QStringLiteral("locator")).toByteArray(), encodeStoredJson(expected[index].toJson()));
    }
}

// Outputs of every size store the same rows, in the same order (the text
// segments' row ids feed the full-text index), as inserting one row at a
// time; a duplicate key still refuses the whole output.
TEST(MetadataOutputStore, StoresEveryRowOfLargeOutputsInOrder)
{
    // The sizes sit around multiples of sixteen: 15, 16 and 17 on either side of the first, 31
    // just short of the second and 40 between the second and the third. Each size gets its own
    // database, so row ids and counts start afresh.
    for (const int rows : {1, 2, 15, 16, 17, 31, 40}) {
        SCOPED_TRACE(rows);
        TempFolder folder;
        auto queue = DatabaseQueue::open(folder.file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));
        BoardDatabase::migrate(*queue);
        MetadataOutput output;
        for (int index = 0; index < rows; ++index) {
            output.text.push_back({index, QStringLiteral("word%1").arg(index), std::nullopt, std::nullopt, std::nullopt});
            // Odd indexes carry a number and even ones none, so rows with and without a null
            // alternate within one output.
            output.fields.push_back(MetadataField{QStringLiteral("key%1").arg(index), QStringLiteral("Key %1").arg(index),
                                                  QString::number(index), index % 2 ? std::optional<double>(index) : std::nullopt, false});
            // The index is written as the hex colour, which keeps the colours of one output
            // distinct. That matters because a repeated colour is refused, as the end of this loop
            // shows.
            output.colors.push_back(MetadataColor{QString::asprintf("#%06X", index), 1.0 / (index + 1), {double(index), 1, 2}});
            output.artifacts.push_back(MetadataArtifact{sha256Hex(QByteArray::number(index)), QStringLiteral("html"),
                                                        QStringLiteral("text/html"), index});
        }
        queue->write([&](Database& db) { MetadataRepository::storeOutput(output, "image:x", "image.ocr", "sig", db); });
        // Returns the first column of each row as text, in the order the query gives, so that
        // contents and order are checked by one list comparison.
        const auto column = [&](const QString& sql) {
            QStringList values;
            queue->read([&](Database& db) {
                for (const SqlRow& row : db.query(sql))
                    values.append(row.values().front().toString());
            });
            return values;
        };
        QStringList segments;
        QStringList facets;
        QStringList colours;
        QStringList artifacts;
        for (int index = 0; index < rows; ++index) {
            segments.append(QStringLiteral("word%1").arg(index));
            // Index 3 gives "key3=3=3" and index 2, which has no number, "key2=2=-". The query
            // builds the same text: its cast to INTEGER prevents "3.0", and its coalesce turns a
            // null into the dash, since joining a null would make the whole text null.
            facets.append(QStringLiteral("key%1=%2=%3").arg(index).arg(index).arg(index % 2 ? QString::number(index) : QStringLiteral("-")));
            colours.append(QString::asprintf("#%06X", index));
            artifacts.append(sha256Hex(QByteArray::number(index)));
        }
        EXPECT_EQ(column(QStringLiteral("SELECT text FROM metadata_text_segments WHERE ordinal>=0 ORDER BY id")), segments);
        EXPECT_EQ(column(QStringLiteral("SELECT ordinal FROM metadata_text_segments ORDER BY id")).last(), QStringLiteral("-1"))
            << "the fields' summary follows the segments";
        // Searches for the word of the last segment, so an index that stopped short of the end is
        // noticed. The match is on whole words: with 17 rows "word16" is found once, and for two
        // rows "word1" names one segment.
        EXPECT_EQ(column(QStringLiteral("SELECT count(*) FROM metadata_text_fts WHERE metadata_text_fts MATCH 'word%1'").arg(rows - 1)),
                  QStringList{QStringLiteral("1")});
        EXPECT_EQ(column(QStringLiteral("SELECT key||'='||value||'='||coalesce(CAST(number AS INTEGER),'-') FROM metadata_facets ORDER BY rowid")), facets);
        EXPECT_EQ(column(QStringLiteral("SELECT hex FROM metadata_colors ORDER BY rowid")), colours);
        EXPECT_EQ(column(QStringLiteral("SELECT hash FROM metadata_artifacts WHERE source_id='image:x' AND processor='image.ocr' "
                                        "ORDER BY rowid")),
                  artifacts);

        // A second copy of the first colour breaks the key. The source is changed to image:y so
        // that the refused store does not run into the rows already held for image:x.
        output.colors.push_back(output.colors.front());
        EXPECT_THROW(queue->write([&](Database& db) { MetadataRepository::storeOutput(output, "image:y", "image.ocr", "sig", db); }),
                     DatabaseError);
        // Text rows are checked although the colour was at fault: the exception leaves the write,
        // and nothing of the output may remain from any table filled before it.
        EXPECT_EQ(column(QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE source_id='image:y'")),
                  QStringList{QStringLiteral("0")});
    }
}

// A batch of outputs stored in one transaction, their text segments
// inserted together at its end, leaves the rows and the text index that
// storing each output alone leaves: a replaced output's segments go, a source
// stored twice in the batch keeps its later output's, and outputs without
// text add none.
TEST(MetadataOutputStore, ABatchsTextSegmentsGoInTogetherAsEachOutputAloneWouldLeaveThem)
{
    struct Stored {
        QString source;
        QString processor;
        MetadataOutput output;
    };
    MetadataOutput fieldsOnly;
    fieldsOnly.fields = {MetadataField{QStringLiteral("width"), QStringLiteral("Width"), QStringLiteral("800"), 800.0, false}};
    MetadataOutput empty;
    // Seventy segments make this output much larger than the others in the batch. It has no
    // fields, so no summary is added and the count expected below is exactly 70.
    MetadataOutput many;
    for (int index = 0; index < 70; ++index)
        many.text.push_back({index, QStringLiteral("line%1 quay").arg(index), std::nullopt, std::nullopt, std::nullopt});
    // Stored in an earlier transaction. image:replaced is then overwritten by the batch, while
    // image:kept is not in the batch and must come through untouched.
    const std::vector<Stored> held = {{"image:replaced", "image.ocr", sampleOutput(QStringLiteral("lighthouse"))},
                                      {"image:kept", "image.ocr", sampleOutput(QStringLiteral("anchor"))}};
    // The order matters for image:twice: "first" comes before "second" with other outputs in
    // between, so the later one has to win over segments that may still be waiting in the batch.
    // image:new appears under two processors, which must not replace each other.
    const std::vector<Stored> batch = {
        {"image:replaced", "image.ocr", sampleOutput(QStringLiteral("harbour"))},
        {"image:new", "image.ocr", sampleOutput(QStringLiteral("dusk"))},
        {"image:twice", "image.ocr", sampleOutput(QStringLiteral("first"))},
        {"image:new", "image.properties", fieldsOnly},
        {"image:none", "image.ocr", empty},
        {"link:page", "link.fetch", sampleOutput(QStringLiteral("fetched"))},
        {"image:many", "image.ocr", many},
        {"image:twice", "image.ocr", sampleOutput(QStringLiteral("second"))},
    };
    // Builds a complete database in one of the two ways, so the results can be compared as a
    // whole. The two runs differ only in the pointer handed to storeOutput.
    const auto storeAll = [&](bool together) {
        auto folder = std::make_unique<TempFolder>();
        auto queue = DatabaseQueue::open(folder->file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));
        BoardDatabase::migrate(*queue);
        queue->write([&](Database& db) {
            for (const Stored& stored : held)
                MetadataRepository::storeOutput(stored.output, stored.source, stored.processor, "sig", db);
        });
        queue->write([&](Database& db) {
            // Lives within the transaction and is written before it ends, since the segments
            // collected in it are not in the table until then. In the run that passes a null
            // pointer nothing is collected, and the write has nothing to add.
            MetadataTextBatch text;
            for (const Stored& stored : batch)
                MetadataRepository::storeOutput(stored.output, stored.output.encoded(), stored.source, stored.processor, "sig2", db,
                                                together ? &text : nullptr);
            text.write(db);
        });
        // The folder travels with the queue because the database file lies in it. A pair destroys
        // its second member first, so the queue closes before the folder goes.
        return std::make_pair(std::move(folder), std::move(queue));
    };
    const auto alone = storeAll(false);
    const auto together = storeAll(true);
    const auto rows = [](DatabaseQueue& queue, const QString& sql) {
        QStringList values;
        queue.read([&](Database& db) {
            for (const SqlRow& row : db.query(sql)) {
                QStringList columns;
                for (const QVariant& value : row.values())
                    columns.append(value.toString());
                values.append(columns.join(u'|'));
            }
        });
        return values;
    };
    // Leaves the row id out, as the two ways may number the segments differently. The locator is
    // compared as hex, which keeps its bytes exact when the columns are turned into text.
    const QString segments = QStringLiteral(
        "SELECT source_id,processor,ordinal,text,hex(locator) FROM metadata_text_segments ORDER BY source_id,processor,ordinal");
    EXPECT_EQ(rows(*together.second, segments), rows(*alone.second, segments));
    EXPECT_EQ(rows(*together.second, QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE source_id='image:many'")),
              QStringList{QStringLiteral("70")});
    // The list mixes words that were replaced ("lighthouse", "first"), words that stay, one that
    // the page fetch does not store ("fetched"), one found in a single segment of many ("line69")
    // and one found in all seventy ("quay"). "width" comes from the summaries.
    for (const QString& word : {"lighthouse", "harbour", "anchor", "dusk", "first", "second", "fetched", "line69", "quay", "width"}) {
        SCOPED_TRACE(word.toStdString());
        const QString found = QStringLiteral(
            "SELECT s.source_id,s.ordinal FROM metadata_text_fts f JOIN metadata_text_segments s ON s.id=f.rowid "
            "WHERE metadata_text_fts MATCH '%1' ORDER BY 1,2").arg(word);
        EXPECT_EQ(rows(*together.second, found), rows(*alone.second, found));
    }
    // Names the answer outright, since the comparisons above would also hold if both ways were
    // wrong alike.
    EXPECT_TRUE(rows(*together.second, QStringLiteral(
        "SELECT s.source_id FROM metadata_text_fts f JOIN metadata_text_segments s ON s.id=f.rowid WHERE metadata_text_fts MATCH 'harbour'"))
                    == QStringList{QStringLiteral("image:replaced")});
    // The text index agrees with the segments it indexes.
    together.second->write([](Database& db) {
        // With a rank of 1 the FTS5 check also compares the index with the table it takes its
        // content from. A mismatch makes the statement itself fail, so there is no result to
        // compare.
        db.execute(QStringLiteral("INSERT INTO metadata_text_fts(metadata_text_fts, rank) VALUES('integrity-check', 1)"));
    });
}

TEST(MetadataArtifacts, AreWrittenOnceUnderTheirHash)
{
    TempFolder folder;
    MetadataInput input;
    input.assetDirectory = folder.path();
    // Empty content is refused with an exception, so no artifact of zero bytes comes from here.
    EXPECT_THROW(input.writeArtifact(QByteArray(), "html", "text/html"), MetadataError);
    const MetadataArtifact first = input.writeArtifact("<html></html>", "html", "text/html");
    const MetadataArtifact second = input.writeArtifact("<html></html>", "html", "text/html");
    EXPECT_EQ(first, second);
    // Six characters for the opening tag and seven for the closing one.
    EXPECT_EQ(first.bytes, 13);
    // The file lies in a folder named after the first two characters of its hash and bears the
    // whole hash as its name. Equal content therefore leads to the same path, and the second write
    // leaves a single file there.
    EXPECT_EQ(readFileBytes(folder.file(first.hash.left(2) + u'/' + first.hash)), QByteArray("<html></html>"));
    EXPECT_EQ(QDir(folder.file(first.hash.left(2))).entryList(QDir::Files).size(), 1);
}
