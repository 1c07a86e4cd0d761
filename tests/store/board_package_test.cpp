/*
 * Exercises the creation, manifest encoding and validation of board packages against real files in
 * temporary folders. Creation tests inspect a fresh package from outside, through its folder
 * listing, bytes and database. The refusal cases all start from a package that has just passed the
 * deep check, damage one aspect of it through the helpers below, and compare the resulting error
 * text in full. The helpers work on the stored files directly, because the damage has to be
 * something the store itself did not write. A few edge tests then pin what the shallow check lets
 * through.
 */
#include "store_test_support.h"

#include "document/persistence_error.h"
#include "document/stored_element_codec.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_package.h"
#include "store/package_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Hidden and system entries are asked for so that stray dot files, pipes and dangling links show
// up too. Sorting by name lets the result be compared with a fixed list.
QStringList entriesOf(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Goes through a parsed object, so the result is always well-formed JSON with each member once.
// Damage that a QJsonObject cannot hold, such as a repeated member or a raw NUL byte, needs
// editManifestText instead.
void editManifest(const QString& package, const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject object = QJsonDocument::fromJson(readFileBytes(package + QStringLiteral("/manifest.json"))).object();
    edit(object);
    writeFileBytes(package + QStringLiteral("/manifest.json"), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Runs one statement straight on the package's database, with the arguments bound to its
// placeholders. The queue is closed before returning so that the validation that follows opens a
// database no one else holds.
void sql(const QString& package, const QString& statement, const QVariantList& arguments = {})
{
    DatabaseOptions options = BoardDatabase::defaultOptions(false);
    options.defensive = false; // tests forge damaged databases on purpose
    auto queue = DatabaseQueue::open(package + QStringLiteral("/canvas.sqlite"), options);
    queue->read([&](Database& db) { db.execute(statement, arguments); });
    queue->close();
}

// Puts a named pipe where a file was.
void replaceWithPipe(const QString& path)
{
    // The old file has to go first, since mkfifo fails with EEXIST on a path that is taken. A
    // failed ASSERT here leaves only this helper; the calling test records the failure and runs
    // on.
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

// Makes the file `bytes` longer with zeros that take no disk space.
void extendSparsely(const QString& path, qint64 bytes)
{
    // The new length is counted from the current one, so the original content stays intact at the
    // front. A shift of 1LL << 30 adds 1 GiB that reads as zeros, which makes size limits testable
    // without writing that much.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), info.st_size + bytes), 0);
}

// Replaces the first occurrence of `from` in the manifest's bytes.
void editManifestText(const QString& package, const QByteArray& from, const QByteArray& to)
{
    // Works on raw bytes rather than parsed JSON, so the result may be invalid on purpose. A
    // pattern that does not occur fails the assertion instead of leaving the manifest silently
    // undamaged.
    QByteArray bytes = readFileBytes(package + QStringLiteral("/manifest.json"));
    const qsizetype at = bytes.indexOf(from);
    ASSERT_GE(at, 0);
    // Without a trailing colon only the pattern itself is replaced, so "{" can become "{" plus a
    // NUL byte. With one, the end moves on to the next comma or closing brace: for
    // "lastSavedRevision":1} the replaced span covers the name, the colon and the 1, but not the
    // brace. This suits plain numbers only, as a comma inside a string or an array would end the
    // value too early.
    qsizetype end = at + from.size();
    // A member's value is replaced whole.
    if (from.endsWith(':')) {
        while (end < bytes.size() && bytes[end] != ',' && bytes[end] != '}')
            ++end;
    }
    bytes.replace(at, end - at, to);
    writeFileBytes(package + QStringLiteral("/manifest.json"), bytes);
}

// A saved package holding one image, so asset rules can be broken.
struct SavedBoard {
    StoreFixture fixture;
    QString hash;

    SavedBoard()
    {
        // The board is written by the real store, so each case begins with a package in its
        // genuine form. saveNow has to come before the manifest is read, because the manifest is
        // taken from the package and not from the open store.
        auto store = fixture.open();
        const CanvasElement image = imageElement(qRgb(200, 10, 10));
        store->commit({image}, 1, fixture.actor);
        store->saveNow();
        // With a single image committed, the first listed hash is that image's. value(0) yields an
        // empty string for an empty list rather than failing, so a save that listed nothing would
        // show up only in the tests that use the hash.
        hash = BoardStore::manifest(fixture.packagePath).assetHashes.value(0);
    }
    // Assets are spread over folders named after the first two characters of their hash: a hash
    // starting with ab12 lies at assets/ab/ab12 and so on.
    QString assetFile() const { return fixture.packagePath + QStringLiteral("/assets/") + hash.left(2) + u'/' + hash; }
};

} // namespace

TEST(BoardPackageCreation, NewPackageHoldsExactlyTheListedFilesAndPlaceholder)
{
    ScopedDataHome home;
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("New.quorvel"));
    const QUuid id = QUuid::createUuid();
    BoardStore::createEmpty(package, id, QStringLiteral("New"));

    EXPECT_EQ(entriesOf(package), QStringList({"assets", "canvas.sqlite", "manifest.json", "preview.png"}));
    EXPECT_TRUE(entriesOf(package + QStringLiteral("/assets")).isEmpty());
    const QByteArray preview = readFileBytes(package + QStringLiteral("/preview.png"));
    // Size and checksum pin the placeholder byte for byte, so an image that looks the same but is
    // encoded differently fails here. The decoded checks below then show what those bytes are: a
    // single white pixel.
    EXPECT_EQ(preview.size(), 68);
    EXPECT_EQ(sha256Hex(preview), QStringLiteral("5e3d382db4dd83d59aa5742793ad6b7903409e865c83bcbc54835049f043bc15"));
    const QImage image = QImage::fromData(preview);
    EXPECT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));

    const BoardManifest manifest = BoardStore::manifest(package);
    EXPECT_EQ(manifest.boardID, id);
    EXPECT_EQ(manifest.lastSavedRevision, 0);
    EXPECT_TRUE(manifest.assetHashes.isEmpty());
    EXPECT_FALSE(manifest.fontExportOmissions.has_value());
    // The deep check is used, so a new board has to satisfy the strictest validation before
    // anything is ever saved into it.
    EXPECT_NO_THROW(BoardStore::validatePackage(package, true));

    // Reads the rows through a separate connection instead of a store, so the test sees what is on
    // disk. The identifier is compared as text because its exact spelling matters to validation,
    // as the IdentityInLowerCaseRow case shows.
    auto queue = DatabaseQueue::open(package + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(true));
    queue->read([&](Database& db) {
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT id FROM board")).toString(), uuidText(id));
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT title FROM board")).toString(), QStringLiteral("New"));
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), BoardDatabase::migrationIdentifiers());
    });
}

TEST(BoardPackageCreation, RefusesAnExistingLocationAndLeavesItAlone)
{
    ScopedDataHome home;
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("Taken.quorvel"));
    // The location is taken by a plain file, not by a package, so the refusal cannot depend on
    // what is found there. The content is read again at the end to prove that the failed attempt
    // did not touch it.
    writeFileBytes(package, "keep me");
    try {
        BoardStore::createEmpty(package, QUuid::createUuid(), QStringLiteral("x"));
        // Reached only when createEmpty returns normally; without it a missing exception would let
        // the test pass.
        FAIL() << "an existing location must be refused";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.errorNumber(), EEXIST);
        EXPECT_EQ(error.systemText(), QStringLiteral("File exists"));
    }
    EXPECT_EQ(readFileBytes(package), QByteArray("keep me"));
}

TEST(BoardPackageManifest, EncodesSortedMembersAndReadsOptionalOmissions)
{
    BoardManifest manifest;
    manifest.boardID = QUuid::fromString(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    // The extra 750 milliseconds show that encoding drops the fraction instead of rounding: the
    // expected text ends in 09:26:53Z, not 09:26:54Z.
    manifest.createdAt = QDateTime::fromSecsSinceEpoch(1741944413, Qt::UTC).addMSecs(750);
    manifest.assetHashes = {QStringLiteral("ab")};
    EXPECT_EQ(manifest.encode(),
              QByteArray(R"({"assetHashes":["ab"],"boardID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","createdAt":"2025-03-14T09:26:53Z",)"
                         R"("format":"quorvel.board","formatVersion":7,"lastSavedRevision":0})"));
    // Turns the encoded form into one that encode does not produce but decode must still accept:
    // an explicit null for the optional member and an identifier in lower case. The closing quote
    // in the search pattern keeps "formatVersion" from matching.
    QByteArray withNull = manifest.encode();
    withNull.replace("\"format\"", "\"fontExportOmissions\":null,\"format\"");
    withNull.replace("6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const BoardManifest read = BoardManifest::decode(withNull);
    EXPECT_EQ(read.boardID, manifest.boardID);
    EXPECT_FALSE(read.fontExportOmissions.has_value());
}

// One way to spoil a package and the exact refusal it must lead to. The name becomes the suffix of
// the generated test, so it has to be unique and made of letters, digits or underscores. deep is
// passed on as the second argument of validatePackage, and stays false unless the damage can only
// be found by reading asset content.
struct MalformedCase {
    const char* name;
    std::function<void(SavedBoard&)> damage;
    const char* message;
    bool deep = false;
};

class BoardPackageValidation : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BoardPackageValidation, RefusesWithItsFixedReason)
{
    SavedBoard board;
    // Proves the package sound under the deep check before it is damaged, so the refusal
    // afterwards can come only from the damage.
    ASSERT_NO_THROW(BoardStore::validatePackage(board.fixture.packagePath, true));
    GetParam().damage(board);
    // The whole message is compared, so a package refused for some other reason fails the case.
    // This also pins which check speaks first when several would object.
    EXPECT_EQ(errorOf([&] { BoardStore::validatePackage(board.fixture.packagePath, GetParam().deep); }),
              QString::fromUtf8(GetParam().message));
}

// Each entry breaks one rule and keeps the rest of the package as intact as it can, so that the
// intended check is the one that answers. NewerVersion is a deliberate exception: it changes the
// format name as well, and expecting the message about version 8 shows that the version is judged
// before the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardPackageValidation,
    ::testing::Values(
        MalformedCase{"ExtraFile", [](SavedBoard& b) { writeFileBytes(b.fixture.packagePath + "/.DS_Store", "x"); },
                      "The board file is invalid: Unexpected file or symbolic link"},
        MalformedCase{"JournalBesideDatabase", [](SavedBoard& b) { writeFileBytes(b.fixture.packagePath + "/canvas.sqlite-wal", "x"); },
                      "The board file is invalid: Unexpected file or symbolic link"},
        MalformedCase{"SymlinkedPreview",
                      [](SavedBoard& b) {
                          // The file is removed first because QFile::link does not replace an
                          // existing one. The preview may be absent, so the link itself is what
                          // gets refused.
                          QFile::remove(b.fixture.packagePath + "/preview.png");
                          QFile::link("/etc/hostname", b.fixture.packagePath + "/preview.png");
                      },
                      "The board file is invalid: Unexpected file or symbolic link"},
        MalformedCase{"SymlinkedManifest",
                      [](SavedBoard& b) {
                          const QString manifest = b.fixture.packagePath + "/manifest.json";
                          // The genuine manifest is moved out and linked back, so following the
                          // link would still give valid content. Only the kind of entry is wrong.
                          QFile::rename(manifest, b.fixture.workspace.file("m.json"));
                          QFile::link(b.fixture.workspace.file("m.json"), manifest);
                      },
                      "The board file is invalid: Manifest must be a regular file"},
        MalformedCase{"NewerVersion", [](SavedBoard& b) { editManifest(b.fixture.packagePath, [](QJsonObject& o) { o["formatVersion"] = 8; o["format"] = "other"; }); },
                      "This board uses a newer format (version 8)."},
        MalformedCase{"OlderVersion", [](SavedBoard& b) { editManifest(b.fixture.packagePath, [](QJsonObject& o) { o["formatVersion"] = 6; }); },
                      "The board file is invalid: This is not a current quorvel board"},
        MalformedCase{"EmptyManifest", [](SavedBoard& b) { writeFileBytes(b.fixture.packagePath + "/manifest.json", ""); },
                      "The board file is invalid: Manifest is too large or empty"},
        MalformedCase{"ManifestIsAPipe", [](SavedBoard& b) { replaceWithPipe(b.fixture.packagePath + "/manifest.json"); },
                      "The board file is invalid: Manifest is not a regular file"},
        MalformedCase{"EmptyDatabase", [](SavedBoard& b) { writeFileBytes(b.fixture.packagePath + "/canvas.sqlite", ""); },
                      "The board file is invalid: Database is empty"},
        MalformedCase{"DatabaseIsAPipe", [](SavedBoard& b) { replaceWithPipe(b.fixture.packagePath + "/canvas.sqlite"); },
                      "The board file is invalid: Database is not a regular file"},
        MalformedCase{"ZerosAfterTheLastPage", [](SavedBoard& b) { extendSparsely(b.fixture.packagePath + "/canvas.sqlite", 1LL << 30); },
                      "The board file is invalid: Database file is longer than its pages"},
        MalformedCase{"NotADatabase", [](SavedBoard& b) { writeFileBytes(b.fixture.packagePath + "/canvas.sqlite", QByteArray(4096, 'x')); },
                      "The board file is invalid: canvas.sqlite is not an SQLite database"},
        MalformedCase{"HugePreview", [](SavedBoard& b) { extendSparsely(b.fixture.packagePath + "/preview.png", 1LL << 30); },
                      "The board file is invalid: Preview exceeds size limit"},
        MalformedCase{"PreviewIsAPipe", [](SavedBoard& b) { replaceWithPipe(b.fixture.packagePath + "/preview.png"); },
                      "The board file is invalid: Preview is not a regular file"},
        MalformedCase{"ManifestRevisionAheadOfDatabase",
                      [](SavedBoard& b) { editManifestText(b.fixture.packagePath, "\"lastSavedRevision\":", "\"lastSavedRevision\":1000000000000000"); },
                      "The board file is invalid: Manifest revision is ahead of its database"},
        MalformedCase{"NulByteInManifest", [](SavedBoard& b) { editManifestText(b.fixture.packagePath, "{", QByteArray("{\0", 2)); },
                      "other: The data holds a NUL byte, which JSON does not allow."},
        MalformedCase{"MemberGivenTwice",
                      [](SavedBoard& b) {
                          // The extra identifier goes in right after the opening brace, ahead of
                          // the genuine one, so the object names boardID twice with different
                          // values. A parser that keeps just one of them would hide this.
                          editManifestText(b.fixture.packagePath, "{", "{\"boardID\":\"" + uuidText(QUuid::createUuid()).toLatin1() + "\",");
                      },
                      "other: The member \"boardID\" is given twice."},
        MalformedCase{"WrongApplicationID", [](SavedBoard& b) { sql(b.fixture.packagePath, "PRAGMA application_id=7"); },
                      "The board file is invalid: Invalid quorvel database format"},
        MalformedCase{"IdentityMismatch", [](SavedBoard& b) { editManifest(b.fixture.packagePath, [](QJsonObject& o) { o["boardID"] = uuidText(QUuid::createUuid()); }); },
                      "The board file is invalid: Board identity mismatch"},
        MalformedCase{"IdentityInLowerCaseRow", [](SavedBoard& b) { sql(b.fixture.packagePath, "UPDATE board SET id=lower(id)"); },
                      "The board file is invalid: Board identity mismatch"},
        MalformedCase{"ForeignTrigger",
                      [](SavedBoard& b) { sql(b.fixture.packagePath, "CREATE TRIGGER evil AFTER INSERT ON elements BEGIN DELETE FROM board; END"); },
                      "The board file is invalid: Unexpected database schema"},
        MalformedCase{"ForeignView", [](SavedBoard& b) { sql(b.fixture.packagePath, "CREATE VIEW peek AS SELECT * FROM board"); },
                      "The board file is invalid: Unexpected database schema"},
        MalformedCase{"BadElement",
                      [](SavedBoard& b) {
                          // The payload is stored as a blob while json_set works on text, hence
                          // the cast in both directions. The result is still valid JSON, and only
                          // the negative width makes it unacceptable.
                          sql(b.fixture.packagePath, "UPDATE elements SET payload=CAST(json_set(CAST(payload AS TEXT), '$.width', -5) AS BLOB)");
                      },
                      "The board file is invalid: Invalid element values"},
        MalformedCase{"DuplicateAnnotationIDs",
                      [](SavedBoard& b) {
                          // The annotation is meant to be valid by itself; the fault arises only
                          // when a second element carries the same annotation identifier.
                          const QString annotation = QStringLiteral(
                              R"([{"anchor":{"region":{"height":0,"width":0,"x":0.5,"y":0.5},"target":"surface","version":1},"body":"hi",)"
                              R"("createdAtReferenceTime":1,"id":"11111111-1111-1111-1111-111111111111","updatedAtReferenceTime":1}])");
                          // Wrapping the argument in json() stores it as an array. Without it
                          // json_set would insert the text as one quoted string.
                          sql(b.fixture.packagePath,
                              "UPDATE elements SET payload=CAST(json_set(CAST(payload AS TEXT), '$.annotations', json(?)) AS BLOB)", {annotation});
                          // Copies the image along with its annotation under a new element
                          // identifier, set in both the column and the payload so that the two
                          // agree. The text is 22222222-2222-2222-0202-020202020202, since each
                          // trailing 2 is a whole byte. The SELECT relies on there being one row,
                          // as every copied row would get this same identifier.
                          sql(b.fixture.packagePath,
                              "INSERT INTO elements(id, payload) SELECT ?, CAST(json_set(CAST(payload AS TEXT), '$.id', ?) AS BLOB) FROM elements",
                              {uuidText(QUuid(0x22222222, 0x2222, 0x2222, 2, 2, 2, 2, 2, 2, 2, 2)),
                               uuidText(QUuid(0x22222222, 0x2222, 0x2222, 2, 2, 2, 2, 2, 2, 2, 2))});
                      },
                      "The board file is invalid: Invalid annotation identities or size"},
        MalformedCase{"AssetIndexMismatch",
                      [](SavedBoard& b) {
                          editManifest(b.fixture.packagePath, [](QJsonObject& o) {
                              // toArray returns a copy, so the longer list has to be assigned back
                              // to the member. The added entry has the 64 characters of a SHA-256
                              // in hex, which leaves its lack of any user as the only thing wrong
                              // with it.
                              QJsonArray listed = o["assetHashes"].toArray();
                              listed.append(QString(64, u'a')); // nothing needs it
                              o["assetHashes"] = listed;
                          });
                      },
                      "The board file is invalid: Asset index mismatch"},
        MalformedCase{"PictureUnlistedButPresent", [](SavedBoard& b) { editManifest(b.fixture.packagePath, [](QJsonObject& o) { o["assetHashes"] = QJsonArray(); }); },
                      "The board file is invalid: Unexpected asset file"},
        MalformedCase{"UnlistedAssetFile",
                      [](SavedBoard& b) { writeFileBytes(b.fixture.packagePath + "/assets/" + b.hash.left(2) + "/" + b.hash.left(2) + QString(62, u'0'), "x"); },
                      "The board file is invalid: Unexpected asset file"},
        MalformedCase{"AssetFolderBeyondHex", [](SavedBoard& b) { QDir().mkpath(b.fixture.packagePath + "/assets/zz"); },
                      "The board file is invalid: Unexpected asset directory"},
        MalformedCase{"MissingAsset", [](SavedBoard& b) { QFile::remove(b.assetFile()); },
                      "The board file is invalid: Missing or invalid asset"},
        MalformedCase{"SymlinkedAsset",
                      [](SavedBoard& b) {
                          // The picture's bytes are unchanged and still reachable through the
                          // link, so a check that followed links would find the right content.
                          QFile::rename(b.assetFile(), b.fixture.workspace.file("asset"));
                          QFile::link(b.fixture.workspace.file("asset"), b.assetFile());
                      },
                      "The board file is invalid: Unexpected asset file"},
        MalformedCase{"EmptyAsset", [](SavedBoard& b) { QFile::remove(b.assetFile()); writeFileBytes(b.assetFile(), ""); },
                      "The board file is invalid: Asset is empty"},
        MalformedCase{"AssetIsAPipe", [](SavedBoard& b) { replaceWithPipe(b.assetFile()); },
                      "The board file is invalid: Asset is not a regular file"},
        MalformedCase{"AssetIsADevice",
                      [](SavedBoard& b) {
                          // mknod refuses a path that exists, so the asset is removed first. On
                          // Linux, making a device node takes a privilege ordinary accounts lack,
                          // which is a precondition of this case.
                          QFile::remove(b.assetFile());
                          ASSERT_EQ(::mknod(QFile::encodeName(b.assetFile()).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
                      },
                      "The board file is invalid: Asset is not a regular file"},
        MalformedCase{"ChecksumMismatchDeep",
                      [](SavedBoard& b) { QFile::remove(b.assetFile()); writeFileBytes(b.assetFile(), "changed bytes"); },
                      "The board file is invalid: Asset checksum mismatch", true}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(BoardPackageValidationEdges, ShallowIgnoresContentAndUpperCaseExtensionPasses)
{
    SavedBoard board;
    // The same damage as in ChecksumMismatchDeep, which the deep check refuses. Here it passes,
    // because the shallow check does not compare an asset's bytes with its hash.
    QFile::remove(board.assetFile());
    writeFileBytes(board.assetFile(), "changed bytes");
    EXPECT_NO_THROW(BoardStore::validatePackage(board.fixture.packagePath, false));

    const QString upper = board.fixture.workspace.file(QStringLiteral("Upper.QUORVEL"));
    // After the rename the fixture's packagePath no longer names anything, so the rest of the test
    // uses the new path.
    ASSERT_TRUE(QDir().rename(board.fixture.packagePath, upper));
    QFile::remove(upper + QStringLiteral("/preview.png")); // the preview is optional
    EXPECT_NO_THROW(BoardStore::validatePackage(upper, false));
}

TEST(BoardPackageValidationEdges, AnUnreadableLinkFlagIsRefused)
{
    // Permission bits do not hold root back, so the folder made unreadable below would still be
    // inspectable and nothing would be refused.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    SavedBoard board;
    const QString folder = board.fixture.packagePath + QStringLiteral("/assets/") + board.hash.left(2);
    ::chmod(QFile::encodeName(folder).constData(), 0600); // names listable, entries not inspectable
    // The message is kept and judged only after the permissions are restored, so the temporary
    // folder can be cleaned up even when the expectation fails. Any refusal will do, as no fixed
    // wording is expected here.
    const QString message = errorOf([&] { BoardStore::validatePackage(board.fixture.packagePath, false); });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_FALSE(message.isEmpty());
}
