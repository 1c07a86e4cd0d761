/*
 * Checks how a board element becomes a metadata source with its jobs and searchable text. The
 * first two tests need no database and pin how source ids and job signatures are built. The others
 * use a fixture that migrates a temporary database, writes elements through its bind helper and
 * then counts the resulting rows with SQL. Binding an element again is the central step, since it
 * must leave unchanged work alone and redo only what differs.
 */
#include "document/stored_element.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_repository.h"
#include "metadata/metadata_source.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Element and asset ids are new on each call, so two records made with one hash have only their
// content in common.
StoredElement imageRecord(const QString& hash, std::optional<ImageCrop> crop = std::nullopt)
{
    StoredElement record;
    record.id = QUuid::createUuid();
    record.width = record.height = 100;
    record.kind.payload = StoredElement::StoredKind::Image{QUuid::createUuid(), hash, 10, 10};
    record.imageCrop = crop;
    return record;
}

StoredElement noteRecord(const QString& text)
{
    StoredElement record;
    record.id = QUuid::createUuid();
    record.width = record.height = 100;
    record.kind.payload = StoredElement::StoredKind::Note{text};
    return record;
}

// The folder is declared before the queue, so it exists when the database is opened in it and is
// destroyed only after the queue. Each test gets a new fixture and so an empty database.
class MetadataDatabase : public ::testing::Test {
protected:
    TempFolder folder;
    std::shared_ptr<DatabaseQueue> queue = DatabaseQueue::open(folder.file(QStringLiteral("canvas.sqlite")), BoardDatabase::defaultOptions(false));

    // Creates the tables that bind and the queries rely on, so it has to run before either.
    void SetUp() override { BoardDatabase::migrate(*queue); }

    // Writes the element row and then its metadata within one write. A deletedAt of 0 is stored as
    // null, meaning a live element. On a second call for the same id only the payload is replaced,
    // so the deletion time from the first call stays.
    void bind(const StoredElement& record, qint64 deletedAt = 0)
    {
        queue->write([&](Database& db) {
            db.execute(QStringLiteral("INSERT INTO elements VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE SET payload=excluded.payload"),
                       {uuidText(record.id), record.encoded(), deletedAt ? QVariant(double(deletedAt)) : QVariant()});
            MetadataRepository::bind(record, db);
        });
    }
    // A null result reads as 0, so a missing row looks the same as a zero; the tests therefore ask
    // for counts.
    qint64 scalar(const QString& sql, const QVariantList& arguments = {})
    {
        return queue->read([&](Database& db) { return db.scalar(sql, arguments).toLongLong(); });
    }
};

} // namespace

TEST(MetadataSources, IdsFollowTheContent)
{
    const QString hash = sha256Hex("image");
    struct Case {
        const char* name;
        StoredElement record;
        QString id;
    };
    StoredElement palette;
    // Channels run from 0 to 1. For the first colour 1, 0.5, 0 becomes FF, 80, 00, as 0.5 * 255 =
    // 127.5 rounds up to 128.
    palette.kind.payload = StoredElement::StoredKind::Palette{QStringLiteral("Dusk"), {{QUuid(), 1, 0.5, 0}, {QUuid(), 0, 0, 0}}};
    // A crop from 0,0 to 1,1 covers the whole image and adds nothing to the id, so such an element
    // shares its source with the uncropped one. Any real crop is appended with six decimals, 0.1
    // giving 0.100000, so the text is stable. Notes and palettes have no asset hash and use the
    // hash of their text.
    const Case cases[] = {
        {"plain image", imageRecord(hash), QStringLiteral("image:") + hash},
        {"whole-image crop keeps the source", imageRecord(hash, ImageCrop{0, 0, 1, 1}), QStringLiteral("image:") + hash},
        {"crop suffix", imageRecord(hash, ImageCrop{0.1, 0, 0.9, 1}), QStringLiteral("image:") + hash + QStringLiteral("#crop:0.100000,0.000000,0.900000,1.000000")},
        {"note", noteRecord(QStringLiteral("hello")), QStringLiteral("note:") + sha256Hex("hello")},
        {"palette", palette, QStringLiteral("palette:") + sha256Hex("Dusk #FF8000 #000000")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetadataRepository::source(c.record).id, c.id) << c.name;
    // This is the very string whose hash forms the palette's id.
    EXPECT_EQ(MetadataRepository::source(palette).text, QStringLiteral("Dusk #FF8000 #000000"));
    EXPECT_TRUE(MetadataRepository::source(imageRecord(hash, ImageCrop{0.1, 0, 0.9, 1})).crop.has_value());
}

TEST(MetadataSignatures, ChangeWithGenerationVersionAndConfiguration)
{
    MetadataSource source;
    source.id = QStringLiteral("image:abc");
    MetadataProcessorDescriptor descriptor = MetadataProcessors::descriptors().front();
    const QString base = descriptor.signature(source);
    // The hashed text joins source id, generation, processor id, version and configuration with
    // colons; the first colon belongs to the source id "image:abc".
    EXPECT_EQ(base, sha256Hex("image:abc:0:image.properties:1:default"));
    // Each of the three variants changes one input only, so each inequality below shows that this
    // input alone alters the signature.
    MetadataSource raised = source;
    raised.generation = 1;
    MetadataProcessorDescriptor versioned = descriptor;
    versioned.version = 2;
    MetadataProcessorDescriptor configured = descriptor;
    configured.configuration = QStringLiteral("fast");
    EXPECT_NE(descriptor.signature(raised), base);
    EXPECT_NE(versioned.signature(source), base);
    EXPECT_NE(configured.signature(source), base);
    // Adding or removing a processor changes this count, so the number has to be updated with the
    // list.
    EXPECT_EQ(MetadataProcessors::descriptors().size(), 12);
}

TEST_F(MetadataDatabase, ElementsOfOneContentShareOneSourceAndItsJobs)
{
    const QString hash = sha256Hex("same");
    bind(imageRecord(hash));
    bind(imageRecord(hash));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_sources")), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM element_metadata_sources")), 2);
    // One image source gets three jobs. The second bind adds none; jobs made per element would
    // give six.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_jobs WHERE state='queued'")), 3);
}

TEST_F(MetadataDatabase, ReconcileResetsOnlyChangedSignaturesAndKeepsFailures)
{
    StoredElement link;
    link.id = QUuid::createUuid();
    link.width = link.height = 10;
    link.kind.payload = StoredElement::StoredKind::Link{QStringLiteral("https://example.com"), QStringLiteral("t"), std::nullopt, QStringLiteral("s"),
                                                       std::nullopt, std::nullopt, std::nullopt};
    bind(link);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_jobs")), 5);
    // Puts the jobs in a state that a careless bind would visibly reset.
    queue->write([](Database& db) { db.execute(QStringLiteral("UPDATE metadata_jobs SET state='failed', attempts=3")); });
    bind(link);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_jobs WHERE state='failed'")), 5) << "same signature: unchanged";

    const QString sourceID = MetadataRepository::source(link).id;
    // Raises the generation in the stored source only; the link element stays as it was. The query
    // needs no condition because a single source exists.
    queue->write([&](Database& db) {
        MetadataSource raised = MetadataSource::decode(db.scalar(QStringLiteral("SELECT payload FROM metadata_sources")).toByteArray());
        raised.generation = 3;
        db.execute(QStringLiteral("UPDATE metadata_sources SET payload=? WHERE id=?"), {raised.encode(), sourceID});
    });
    // The record carries no generation, so bind has to take it from the stored source. Starting
    // again from 0 would give the old signatures and leave all five jobs failed.
    bind(link);
    // Attempts must return to 0 along with the state, or the re-queued jobs would still carry the
    // three failed tries.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_jobs WHERE state='queued' AND attempts=0")), 5)
        << "a raised generation re-queues every job, dependants included";
}

TEST_F(MetadataDatabase, PasteOriginSegmentFollowsTheOrigin)
{
    StoredElement note = noteRecord(QStringLiteral("pasted"));
    CanvasPasteOrigin origin;
    origin.application = QStringLiteral("Browser");
    note.pasteOrigin = origin;
    bind(note);
    // The origin belongs to the element and not to its content, so its segment is filed under an
    // id made from the element's id. Notes with equal text can then keep different origins.
    const QString pseudo = MetadataRepository::pasteSourceID(note.id);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE source_id=? AND processor='paste.origin'"), {pseudo}), 1);
    // The full-text index has to follow the segment table, or a search would miss the
    // application's name.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_text_fts WHERE metadata_text_fts MATCH 'Browser'")), 1);
    note.pasteOrigin.reset();
    // The text is the same as before, so only the missing origin can cause the segment's removal.
    bind(note);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM metadata_text_segments WHERE source_id=?"), {pseudo}), 0);
}

TEST_F(MetadataDatabase, ArtifactHashesBelongToLiveElementsOnly)
{
    // The texts must differ: equal notes would share one source, and the live one would then keep
    // the artifacts of both.
    const StoredElement live = noteRecord(QStringLiteral("live"));
    const StoredElement gone = noteRecord(QStringLiteral("gone"));
    bind(live);
    bind(gone, 100);
    // Rows go in directly, without running a processor, and differ only in source and hash, so
    // deletion alone decides which hash is returned.
    queue->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT INTO metadata_artifacts VALUES (?, 'p', 'aa', 'html', 'text/html', 1)"), {MetadataRepository::source(live).id});
        db.execute(QStringLiteral("INSERT INTO metadata_artifacts VALUES (?, 'p', 'bb', 'html', 'text/html', 1)"), {MetadataRepository::source(gone).id});
    });
    EXPECT_EQ(queue->read([](Database& db) { return MetadataRepository::artifactHashes(db); }), QSet<QString>{QStringLiteral("aa")});

    // This database is never migrated and has no metadata tables; asking it for hashes must give
    // an empty set, not an error.
    TempFolder bare;
    auto old = DatabaseQueue::open(bare.file(QStringLiteral("old.sqlite")), BoardDatabase::defaultOptions(false));
    EXPECT_TRUE(old->read([](Database& db) { return MetadataRepository::artifactHashes(db); }).isEmpty());
}
