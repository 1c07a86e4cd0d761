/*
 * Checks the list of metadata items that MetadataQueue::items builds from a board database:
 * titles, kinds, order, job states and stored results. Tests put elements on the board, then alter
 * job and result rows with SQL or storeResult, and read the list again through the fixture's
 * items(). Records hold their output behind a lazy holder, so several tests depend on whether a
 * change comes before or after the first use of that output. The last test needs no database and
 * looks at how a font element's source id is formed.
 */
#include "metadata/metadata_queue.h"
#include "colour/output/metadata_output.h"
#include "metadata_test_support.h"

#include <limits>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Adds list reading and result storing to the board fixture; both go through its queue, so they
// cannot be used once a test has reset it.
class MetadataItems : public BoardDatabaseFixture {
protected:
    std::vector<MetadataItem> items()
    {
        // The list is given a loader made from the queue, which records use later to fetch their
        // outputs, after this read has ended.
        return queue->read([this](Database& db) { return MetadataQueue::items(db, MetadataQueue::resultLoad(queue)); });
    }
    void storeResult(const QString& source, const QString& processor, const QString& signature, const MetadataOutput& output)
    {
        // The signature is the caller's choice: passing the job's own makes a current result,
        // passing another makes a stale one.
        queue->write([&](Database& db) { MetadataRepository::storeOutput(output, source, processor, signature, db); });
    }
};

} // namespace

TEST_F(MetadataItems, EmptyBoardHasNoItems)
{
    EXPECT_TRUE(items().empty());
}

// Covers a title cut from the note's text, a fallback word for an image without a name, the file
// name when there is one, and the card's title instead of the address for a link.
TEST_F(MetadataItems, TitlesFollowTheElementKind)
{
    const QString emoji = QStringLiteral("👩‍👩‍👧"); // several code points, one character
    // The limit counts visible characters. The note has 200 of them, the emoji and 199 letters, so
    // a title of 80 is the emoji plus the first 79 letters; mid starts at emoji.size() because the
    // emoji takes several UTF-16 units.
    QString longNote = emoji;
    for (int i = 0; i < 199; ++i)
        longNote += QChar(u'a' + i % 26);
    struct Case {
        const char* name;
        StoredElement element;
        QString title;
    };
    const Case cases[] = {
        {"note cut to 80 characters", storedNoteElement(longNote), emoji + longNote.mid(emoji.size(), 79)},
        {"image without a file name", imageElement(sha256Hex("a")), QStringLiteral("Image")},
        {"image with its file name", imageElement(sha256Hex("b"), QStringLiteral("photo.jpg")), QStringLiteral("photo.jpg")},
        {"link card title", linkElement(QStringLiteral("https://example.com/")), QStringLiteral("Page title")},
    };
    for (const Case& c : cases) {
        put(c.element);
        const std::vector<MetadataItem> all = items();
        // Elements of earlier cases stay on the board and the list is ordered by id, so the new
        // one has to be looked up rather than taken from a fixed place.
        const auto it = std::find_if(all.begin(), all.end(), [&](const MetadataItem& item) { return item.id == c.element.id; });
        ASSERT_NE(it, all.end()) << c.name;
        EXPECT_EQ(it->title, c.title) << c.name;
    }
}

// Putting an image creates three jobs: image.ocr, image.palette and image.properties. The fourth
// record comes from the row inserted by hand.
TEST_F(MetadataItems, RecordsAreInProcessorOrderWithTitlesAndStates)
{
    const StoredElement image = imageElement(sha256Hex("pixels"));
    put(image);
    const QString source = QStringLiteral("image:") + sha256Hex("pixels");
    exec(QStringLiteral("UPDATE metadata_jobs SET state='bogus' WHERE processor='image.palette'"));
    // This id sorts after the other three, giving the record index 3, and its failed state is what
    // makes item.failed() true at the end.
    exec(QStringLiteral("INSERT INTO metadata_jobs(source_id,processor,signature,configuration,state) VALUES(?,?,?,?,?)"),
         {source, QStringLiteral("image.zzz"), QStringLiteral("s"), QStringLiteral("default"), QStringLiteral("failed")});

    const std::vector<MetadataItem> all = items();
    ASSERT_EQ(all.size(), 1u);
    const MetadataItem& item = all.front();
    EXPECT_EQ(item.kind, MetadataKind::Image);
    ASSERT_EQ(item.records.size(), 4u);
    EXPECT_EQ(item.records[0].processor, QStringLiteral("image.ocr"));
    EXPECT_EQ(item.records[0].title, QStringLiteral("Text in Image"));
    EXPECT_EQ(item.records[1].processor, QStringLiteral("image.palette"));
    EXPECT_EQ(item.records[1].state, MetadataJobState::Unavailable) << "an unknown state text reads as unavailable";
    EXPECT_EQ(item.records[2].processor, QStringLiteral("image.properties"));
    EXPECT_EQ(item.records[2].title, QStringLiteral("File"));
    EXPECT_EQ(item.records[3].title, QStringLiteral("image.zzz")) << "an unregistered processor is titled by its id";
    // A record's id is its source and processor joined by a colon, so records of different
    // processors on one source stay distinct.
    EXPECT_EQ(item.records[0].id(), source + QStringLiteral(":image.ocr"));
    EXPECT_TRUE(item.failed());
}

// A result is current when its signature equals the one on its job. Here image.ocr gets a matching
// result, image.palette one with another signature, and image.properties none, which are records
// 0, 1 and 2.
TEST_F(MetadataItems, CurrentAndStaleResults)
{
    const StoredElement image = imageElement(sha256Hex("pixels"));
    put(image);
    const QString source = QStringLiteral("image:") + sha256Hex("pixels");
    const QString signature =
        scalar(QStringLiteral("SELECT signature FROM metadata_jobs WHERE source_id=? AND processor='image.ocr'"), {source}).toString();
    MetadataOutput output;
    output.provenance = QStringLiteral("Recognized");
    storeResult(source, QStringLiteral("image.ocr"), signature, output);
    storeResult(source, QStringLiteral("image.palette"), QStringLiteral("older"), output);

    // Copies the item out, since the vector returned by items() is gone at the end of this
    // statement.
    const MetadataItem item = items().front();
    EXPECT_FALSE(item.records[2].output.has_value());
    EXPECT_FALSE(item.records[2].resultSignature.has_value());
    EXPECT_TRUE(item.records[0].isCurrent());
    EXPECT_EQ(item.records[0].output->provenance, QStringLiteral("Recognized"));
    // A stale result is still offered, with its own signature, so that it can be told apart from a
    // missing one.
    ASSERT_TRUE(item.records[1].output.has_value());
    EXPECT_EQ(*item.records[1].resultSignature, QStringLiteral("older"));
    EXPECT_FALSE(item.records[1].isCurrent());
}

// Waiting for a retry and being unavailable do not count as failed, but one failed record is
// enough for the whole item.
TEST_F(MetadataItems, FailedCountsOnlyFailedRecords)
{
    const StoredElement image = imageElement(sha256Hex("pixels"));
    put(image);
    // Without a WHERE clause this sets every job, so no other state can affect the checks that
    // follow.
    exec(QStringLiteral("UPDATE metadata_jobs SET state='retryWaiting'"));
    exec(QStringLiteral("UPDATE metadata_jobs SET state='unavailable' WHERE processor='image.ocr'"));
    EXPECT_FALSE(items().front().failed());
    exec(QStringLiteral("UPDATE metadata_jobs SET state='failed' WHERE processor='image.ocr'"));
    EXPECT_TRUE(items().front().failed());
}

// The letter element is put first yet must come second, because "0" sorts before "A"; order of
// insertion plays no part.
TEST_F(MetadataItems, ItemsAreOrderedByIdTextAndSkipDeletedElements)
{
    const StoredElement letter = storedNoteElement(QStringLiteral("letter"), QUuid(QStringLiteral("{A0000000-0000-0000-0000-000000000001}")));
    const StoredElement digit = storedNoteElement(QStringLiteral("digit"), QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000002}")));
    const StoredElement gone = storedNoteElement(QStringLiteral("gone"), QUuid(QStringLiteral("{10000000-0000-0000-0000-000000000003}")));
    put(letter);
    put(digit);
    // Stored as deleted. Its id would fall between the other two, so it would show up as all[1] if
    // it were not skipped.
    put(gone, true);
    const std::vector<MetadataItem> all = items();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, digit.id);
    EXPECT_EQ(all[1].id, letter.id);
    EXPECT_EQ(all[0].records.size(), 1u);
    EXPECT_EQ(all[0].kind, MetadataKind::Note);
}

// Comparing the stored text byte by byte would place "a" after "B" and swap the last two items.
// The expected order is 1…, A…, B…, as if each id were written in upper case.
TEST_F(MetadataItems, AnIdWrittenInLowerCaseStillSortsByItsCanonicalText)
{
    const StoredElement lower = imageElement(sha256Hex("lower"), std::nullopt, QUuid(QStringLiteral("{A0000000-0000-0000-0000-000000000001}")));
    const StoredElement upper = storedNoteElement(QStringLiteral("upper"), QUuid(QStringLiteral("{B0000000-0000-0000-0000-000000000002}")));
    const StoredElement digit = storedNoteElement(QStringLiteral("digit"), QUuid(QStringLiteral("{10000000-0000-0000-0000-000000000003}")));
    put(lower);
    put(upper);
    put(digit);
    // Index 1 is the image, between the ids starting with 1 and B. The count is taken before the
    // rewrite to compare with the one after it.
    const size_t imageRecords = items()[1].records.size();
    queue->write([](Database& db) {
        // Between the two updates, elements and element_metadata_sources spell the same id
        // differently. SQLite therefore has to hold foreign key checks until commit, and both
        // updates must stay in this one write.
        db.execute(QStringLiteral("PRAGMA defer_foreign_keys=ON"));
        db.execute(QStringLiteral("UPDATE elements SET id=lower(id) WHERE id LIKE 'A%'"));
        db.execute(QStringLiteral("UPDATE element_metadata_sources SET element_id=lower(element_id) WHERE element_id LIKE 'A%'"));
    });
    const std::vector<MetadataItem> all = items();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, digit.id);
    EXPECT_EQ(all[1].id, lower.id);
    EXPECT_EQ(all[1].kind, MetadataKind::Image);
    // The records must still reach the image and not its neighbour, so the count and the kinds are
    // checked along with the order.
    EXPECT_EQ(all[1].records.size(), imageRecords);
    EXPECT_EQ(all[2].id, upper.id);
    EXPECT_EQ(all[2].kind, MetadataKind::Note);
}

// The list holds no stored output: a record's output is loaded when it is
// first used, and what is stored by then is what it reads. One that does
// not decode shows as unavailable on its own record; the list and the other
// records read as before.
TEST_F(MetadataItems, StoredOutputsAreLoadedOnFirstUse)
{
    const StoredElement image = imageElement(sha256Hex("pixels"));
    put(image);
    const QString source = QStringLiteral("image:") + sha256Hex("pixels");
    // The image.ocr signature is used for all three results; only their presence and loading
    // matter here, not whether they are current.
    const QString signature =
        scalar(QStringLiteral("SELECT signature FROM metadata_jobs WHERE source_id=? AND processor='image.ocr'"), {source}).toString();
    MetadataOutput output;
    output.text.push_back(MetadataText {0, QStringLiteral("harbour"), std::nullopt, std::nullopt, std::nullopt});
    storeResult(source, QStringLiteral("image.ocr"), signature, output);
    storeResult(source, QStringLiteral("image.palette"), signature, output);
    storeResult(source, QStringLiteral("image.properties"), signature, output);

    const MetadataItem item = items().front();
    ASSERT_EQ(item.records.size(), 3u);
    for (const MetadataRecord& record : item.records) {
        // has_value() answers from the list alone and must not trigger a load, which isRead() then
        // confirms.
        ASSERT_TRUE(record.output.has_value());
        EXPECT_FALSE(record.output.isRead()) << record.processor.toStdString();
    }
    // Both changes come after the list was read but before any output is used, so they are what
    // the loads must find. The new payload is valid JSON but has only one member, so decoding it
    // fails.
    exec(QStringLiteral("UPDATE metadata_results SET payload='{\"fields\":[]}' WHERE processor='image.palette'"));
    exec(QStringLiteral("DELETE FROM metadata_results WHERE processor='image.properties'"));

    // The first use of an output through -> performs the load; record 0 was left untouched and
    // reads normally.
    EXPECT_EQ(item.records[0].output->text.front().text, QStringLiteral("harbour"));
    EXPECT_EQ(item.records[0].output->text.size(), 1u);
    EXPECT_TRUE(item.records[0].output.isRead());
    ASSERT_TRUE(item.records[1].output->unavailable.has_value());
    EXPECT_TRUE(item.records[1].output->unavailable->startsWith(QStringLiteral("The stored result cannot be read")));
    EXPECT_TRUE(item.records[1].output->text.empty());
    EXPECT_TRUE(item.records[2].output->fields.empty() && item.records[2].output->text.empty()
                && !item.records[2].output->unavailable) << "a result gone by then reads empty";
    // Loaded once: a later change is not seen by the same list.
    exec(QStringLiteral("DELETE FROM metadata_results"));
    EXPECT_EQ(item.records[0].output->text.size(), 1u);
    // A list whose database is gone reads empty outputs.
    exec(QStringLiteral("INSERT INTO metadata_results(source_id,processor,signature,payload) VALUES(?,'image.ocr',?,'{}')"), {source, signature});
    // A new list is needed because the old one already holds its outputs. The row inserted just
    // before gives image.ocr a result, so has_value() is true even though the output can no longer
    // be loaded once the queue is reset.
    const MetadataItem orphan = items().front();
    queue.reset();
    ASSERT_TRUE(orphan.records[0].output.has_value());
    EXPECT_TRUE(orphan.records[0].output->text.empty());
}

// Two elements showing the same picture share its source: its stored result
// is held once and loaded once for both.
TEST_F(MetadataItems, ElementsOfOneSourceShareItsStoredResult)
{
    put(imageElement(sha256Hex("same pixels")));
    put(imageElement(sha256Hex("same pixels")));
    const QString source = QStringLiteral("image:") + sha256Hex("same pixels");
    const QString signature =
        scalar(QStringLiteral("SELECT signature FROM metadata_jobs WHERE source_id=? AND processor='image.ocr'"), {source}).toString();
    MetadataOutput output;
    output.text.push_back(MetadataText {0, QStringLiteral("harbour"), std::nullopt, std::nullopt, std::nullopt});
    storeResult(source, QStringLiteral("image.ocr"), signature, output);

    const std::vector<MetadataItem> all = items();
    ASSERT_EQ(all.size(), 2u);
    // References into the vector, not copies, so that the checks below look at the holders as the
    // list itself has them.
    const MetadataRecordOutput& first = all[0].records[0].output;
    const MetadataRecordOutput& second = all[1].records[0].output;
    ASSERT_TRUE(first.has_value());
    // Checked before first is used; the same call after it must be true although second itself was
    // never dereferenced.
    EXPECT_FALSE(second.isRead());
    EXPECT_EQ(first->text.front().text, QStringLiteral("harbour"));
    EXPECT_TRUE(second.isRead());
    // Comparing addresses proves that one object is shared, where comparing values would also
    // accept two equal copies.
    EXPECT_EQ(&first.value(), &second.value());
}

// Only the title of the origin is set, and the note has no annotations, which the item must give
// as an empty list.
TEST_F(MetadataItems, CarriesPasteOriginAndAnnotations)
{
    StoredElement note = storedNoteElement(QStringLiteral("hello"));
    CanvasPasteOrigin origin;
    origin.title = QStringLiteral("Somewhere");
    note.pasteOrigin = origin;
    put(note);
    const MetadataItem item = items().front();
    ASSERT_TRUE(item.pasteOrigin.has_value());
    EXPECT_EQ(item.pasteOrigin->title, QStringLiteral("Somewhere"));
    EXPECT_TRUE(item.annotations.isEmpty());
}

// The two fonts differ only in their face hash, and neither can be encoded as JSON. If the source
// id were a digest of a failed, empty encoding, both would get the same one and share each other's
// results.
TEST(MetadataSources, UnencodableFontsDoNotShareOneSource)
{
    const auto fontElement = [](const QString& hashSeed) {
        FontFace face;
        face.hash = sha256Hex(hashSeed.toUtf8());
        face.family = QStringLiteral("Broken");
        face.style = QStringLiteral("Regular");
        face.mime = QStringLiteral("font/ttf");
        FontSpecimenSettings settings = FontSpecimenSettings::defaults(QStringLiteral("Broken"));
        // JSON has no form for NaN, so this single setting makes the element's encoding fail.
        settings.size = std::numeric_limits<double>::quiet_NaN();
        StoredElement record;
        record.id = QUuid::createUuid();
        record.kind.payload = FontElementData::make(QStringLiteral("Broken"), {face}, settings, QStringLiteral("fontFile"));
        return record;
    };
    const QString first = MetadataRepository::source(fontElement(QStringLiteral("a"))).id;
    const QString second = MetadataRepository::source(fontElement(QStringLiteral("b"))).id;
    EXPECT_NE(first, second);
    EXPECT_NE(first, QStringLiteral("font:") + sha256Hex(QByteArray()));
    // Each call gives the element a new random id, so this also shows that the source follows the
    // content and stays the same between calls.
    EXPECT_EQ(first, MetadataRepository::source(fontElement(QStringLiteral("a"))).id);
}
