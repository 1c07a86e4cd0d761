/*
 * Plants rows directly in a board's inbox_transfers table, with asset files beside them, and
 * checks what saving, sharing, validating and pruning make of them. Helpers build one well-formed
 * entry as JSON; the damage cases then break it and run through a single parameterised test. Since
 * no element on the board uses the planted assets, the journal alone decides whether a save keeps
 * them. The rows bypass the store's commit, so each planting write also raises the board revision
 * itself.
 */
#include "store_test_support.h"

#include "store/transfer_journal.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_package.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// A journal entry in the stored form the transfer service writes.
QJsonObject journalObject(const QString& state, const QStringList& hashes)
{
    // Both ids are new at each call, so two entries never share one. The id inside the entry is
    // also not the id of its table row, which the tests set to 'A' or 'B'.
    QJsonObject entry;
    entry.insert(QStringLiteral("assetHashes"), QJsonArray::fromStringList(hashes));
    entry.insert(QStringLiteral("copy"), false);
    entry.insert(QStringLiteral("createdAt"), QStringLiteral("2025-03-14T09:26:53Z"));
    entry.insert(QStringLiteral("destinationID"), uuidText(QUuid::createUuid()));
    entry.insert(QStringLiteral("id"), uuidText(QUuid::createUuid()));
    entry.insert(QStringLiteral("inserted"), QJsonArray());
    entry.insert(QStringLiteral("metadata"), QJsonArray());
    entry.insert(QStringLiteral("originals"), QJsonArray());
    entry.insert(QStringLiteral("state"), state);
    return entry;
}

// One carried metadata result in the journal's form; `edit` damages it.
QJsonObject metadataItem(const std::function<void(QJsonObject& item, QJsonObject& source, QJsonObject& output)>& edit = {})
{
    // The hash is 64 letters a, the length of a SHA-256 in hex, and stands for no file that the
    // tests place.
    QJsonObject source{{QStringLiteral("id"), QStringLiteral("image:") + QString(64, u'a')},
                       {QStringLiteral("kind"), QStringLiteral("image")},
                       {QStringLiteral("assetHash"), QString(64, u'a')},
                       {QStringLiteral("generation"), 1}};
    QJsonObject field{{QStringLiteral("key"), QStringLiteral("camera")}, {QStringLiteral("label"), QStringLiteral("Camera")},
                      {QStringLiteral("value"), QStringLiteral("X100")}, {QStringLiteral("sensitive"), false}};
    QJsonObject output{{QStringLiteral("schemaVersion"), 1},
                       {QStringLiteral("fields"), QJsonArray{field}},
                       {QStringLiteral("text"), QJsonArray()},
                       {QStringLiteral("colors"), QJsonArray()},
                       {QStringLiteral("artifacts"), QJsonArray()},
                       {QStringLiteral("provenance"), QStringLiteral("exif")},
                       {QStringLiteral("extractedAt"), QStringLiteral("2025-03-14T09:26:53Z")}};
    // Source and output are left out until the edit has run, so that changes made to those two
    // objects still reach the finished item.
    QJsonObject item{{QStringLiteral("configuration"), QStringLiteral("default")},
                     {QStringLiteral("processor"), QStringLiteral("image.properties")},
                     {QStringLiteral("signature"), QStringLiteral("s1")}};
    if (edit)
        edit(item, source, output);
    // An edit may put its own source into the item, and that one must win. MetadataEmptySource
    // sets an empty object there; without this check the well-formed source would replace it and
    // the case would test nothing. The output below follows the same rule.
    if (!item.contains(QStringLiteral("source")))
        item.insert(QStringLiteral("source"), source);
    if (!item.contains(QStringLiteral("output")))
        item.insert(QStringLiteral("output"), output);
    return item;
}

// The stored form as bytes, for rows that need no damage. A test that has to change the entry
// first starts from journalObject and serialises it itself.
QByteArray journalEntry(const QString& state, const QStringList& hashes)
{
    return QJsonDocument(journalObject(state, hashes)).toJson(QJsonDocument::Compact);
}

// Puts a file into the working copy's asset folder as a transfer would.
QString placeAsset(BoardStore& store, const QByteArray& bytes)
{
    // The file is named by the hash of its contents and lies in a subfolder named by the first two
    // hex digits, so a hash beginning "ab" goes to assets/ab/. The returned hash is what the
    // journal entry must name for the file to count as its asset.
    const QString hash = sha256Hex(bytes);
    writeFileBytes(store.assetDirectory() + u'/' + hash.left(2) + u'/' + hash, bytes);
    return hash;
}

} // namespace

TEST(TransferJournalAssets, SavesKeepJournalAssetsExceptCancelledAndSharingStripsThem)
{
    StoreFixture fixture;
    auto store = fixture.open();
    const QString pending = placeAsset(*store, "pending original");
    const QString cancelled = placeAsset(*store, "cancelled original");
    // The two rows differ in state and in the asset they name. Both files already lie in the
    // working copy, so any difference in the outcome comes from the state.
    store->database()->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('A', ?)"), {journalEntry(QStringLiteral("prepared"), {pending})});
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('B', ?)"), {journalEntry(QStringLiteral("cancelled"), {cancelled})});
        db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
    });
    EXPECT_EQ(store->retainedTransferHashes(), QSet<QString>{pending});

    store->saveNow();
    // The cancelled asset is still a file in the working copy when the save runs, yet the package
    // must not list it.
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).assetHashes, QStringList{pending});
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));

    const QString copy = fixture.workspace.file(QStringLiteral("Shared.quorvel"));
    // A shared copy leaves the journal's assets behind: the hash is gone from its manifest and the
    // file from its folder, and the copy still has to validate without them.
    store->shareCopy(copy);
    EXPECT_TRUE(BoardStore::manifest(copy).assetHashes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/assets/") + pending.left(2) + u'/' + pending));
    EXPECT_NO_THROW(BoardStore::validatePackage(copy, true));
}

// One way to break an entry. The function changes a well-formed entry in place; the name becomes
// the end of the test's name, so it must be unique and hold only letters, digits and underscores.
struct DamagedEntry {
    const char* name;
    std::function<void(QJsonObject&)> damage;
};

class TransferJournalDamagedEntry : public ::testing::TestWithParam<DamagedEntry> {};

// An entry that cannot be read is quarantined: its row and every asset it
// names stay, the rest of the journal, the save and the validation go on.
TEST_P(TransferJournalDamagedEntry, IsQuarantinedWithItsBytesAndFiles)
{
    StoreFixture fixture;
    auto store = fixture.open();
    // Gives the package a normal saved state first, so the later save has to carry the damaged row
    // on top of ordinary content.
    store->commit({noteElement(QStringLiteral("n"))}, 1, fixture.actor);
    store->saveNow();
    const QString kept = placeAsset(*store, "original of a damaged entry");
    QJsonObject entry = journalObject(QStringLiteral("completed"), {kept});
    GetParam().damage(entry);
    // Kept as exact bytes, because the last check compares the row with them. Serialising the
    // entry again later would not prove that the row was left alone.
    const QByteArray payload = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    store->database()->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('A', ?)"), {payload});
        // An intact second entry that names no assets: it is the one transfer still expected in
        // the list, and it adds nothing to the retained hashes.
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('B', ?)"), {journalEntry(QStringLiteral("completed"), {})});
        db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
    });
    EXPECT_EQ(store->transfers().size(), 1);
    ASSERT_EQ(store->quarantinedTransfers().size(), 1);
    // The row id identifies the entry, not the id inside the payload, which is absent in the
    // MissingID case.
    EXPECT_EQ(store->quarantinedTransfers().first().id, QStringLiteral("A"));
    EXPECT_FALSE(store->quarantinedTransfers().first().reason.isEmpty());
    // None of the cases touches assetHashes, so the hash can still be found although the entry as
    // a whole is refused.
    EXPECT_EQ(store->retainedTransferHashes(), QSet<QString>{kept});

    EXPECT_NO_THROW(store->saveNow());
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).assetHashes, QStringList{kept});
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
    // Apart from UnknownState, the damaged entry says it is completed. Pruning must still leave
    // its row, byte for byte.
    store->pruneTransfers();
    EXPECT_EQ(store->database()->read([](Database& db) {
        return db.scalar(QStringLiteral("SELECT payload FROM inbox_transfers WHERE id='A'")).toByteArray();
    }), payload);
}

// Sends the unedited metadataItem() through a save and a full validation. The metadata cases built
// with metadataCase start from this same item, so it has to be well formed for their single change
// to be what counts.
TEST(TransferJournalAssets, ADecodableMetadataItemIsAccepted)
{
    StoreFixture fixture;
    auto store = fixture.open();
    QJsonObject entry = journalObject(QStringLiteral("completed"), {});
    entry[QStringLiteral("metadata")] = QJsonArray{metadataItem()};
    store->database()->write([&](Database& db) {
        db.execute(QStringLiteral("INSERT INTO inbox_transfers VALUES ('A', ?)"), {QJsonDocument(entry).toJson(QJsonDocument::Compact)});
        db.execute(QStringLiteral("UPDATE board SET revision=revision+1"));
    });
    EXPECT_NO_THROW(store->saveNow());
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

// Turns an edit of one metadata item into damage to a whole entry. The edit is captured by value
// because it runs only when the test does, long after this call has returned; the item is built
// anew at that point.
DamagedEntry metadataCase(const char* name, std::function<void(QJsonObject&, QJsonObject&, QJsonObject&)> edit)
{
    return DamagedEntry{name, [edit](QJsonObject& e) { e[QStringLiteral("metadata")] = QJsonArray{metadataItem(edit)}; }};
}

// Each case becomes a test of its own, with the case name as its ending, for example UnknownState.
// The lambda at the end supplies that name in place of a running number.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferJournalDamagedEntry,
    ::testing::Values(
        metadataCase("MetadataEmptySource", [](QJsonObject& item, QJsonObject&, QJsonObject&) { item[QStringLiteral("source")] = QJsonObject(); }),
        metadataCase("MetadataEmptyOutput", [](QJsonObject& item, QJsonObject&, QJsonObject&) { item[QStringLiteral("output")] = QJsonObject(); }),
        metadataCase("MetadataUnknownSourceKind",
                     [](QJsonObject&, QJsonObject& source, QJsonObject&) { source[QStringLiteral("kind")] = QStringLiteral("hologram"); }),
        metadataCase("MetadataFieldWithoutLabel",
                     [](QJsonObject&, QJsonObject&, QJsonObject& output) {
                         // Replaces the whole list of fields, since the label has to be absent and
                         // not merely empty; key, value and sensitive stay as in the well-formed
                         // field.
                         output[QStringLiteral("fields")] = QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("camera")},
                                                                                   {QStringLiteral("value"), QStringLiteral("X100")},
                                                                                   {QStringLiteral("sensitive"), false}}};
                     }),
        metadataCase("MetadataTimeAsNumber",
                     [](QJsonObject&, QJsonObject&, QJsonObject& output) { output[QStringLiteral("extractedAt")] = 763637213.0; }),
        metadataCase("MetadataWithoutSignature", [](QJsonObject& item, QJsonObject&, QJsonObject&) { item.remove(QStringLiteral("signature")); }),
        DamagedEntry{"UnknownState", [](QJsonObject& e) { e[QStringLiteral("state")] = QStringLiteral("lost"); }},
        DamagedEntry{"MissingMetadata", [](QJsonObject& e) { e.remove(QStringLiteral("metadata")); }},
        DamagedEntry{"MissingID", [](QJsonObject& e) { e.remove(QStringLiteral("id")); }},
        DamagedEntry{"DestinationNotAUUID", [](QJsonObject& e) { e[QStringLiteral("destinationID")] = QStringLiteral("board"); }},
        DamagedEntry{"CopyNotABoolean", [](QJsonObject& e) { e[QStringLiteral("copy")] = QStringLiteral("yes"); }},
        DamagedEntry{"CreatedAtNotADate", [](QJsonObject& e) { e[QStringLiteral("createdAt")] = 12.5; }},
        DamagedEntry{"OriginalNotAnElement",
                     [](QJsonObject& e) { e[QStringLiteral("originals")] = QJsonArray{QJsonObject{{QStringLiteral("x"), 1}}}; }},
        DamagedEntry{"MetadataItemWithoutSource",
                     [](QJsonObject& e) {
                         // Written out by hand because metadataItem() puts a source back wherever
                         // an edit leaves it out, so it can't produce an item without one.
                         e[QStringLiteral("metadata")] = QJsonArray{QJsonObject{{QStringLiteral("configuration"), QStringLiteral("default")},
                                                                                {QStringLiteral("processor"), QStringLiteral("image.ocr")},
                                                                                {QStringLiteral("signature"), QStringLiteral("s")},
                                                                                {QStringLiteral("output"), QJsonObject()}}};
                     }}),
    [](const ::testing::TestParamInfo<DamagedEntry>& info) { return std::string(info.param.name); });
