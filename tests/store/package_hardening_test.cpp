// Packages damaged in ways the quick check does not see, and manifests whose
// numbers only survive when read exactly: a package that validates must be
// usable, and one that is not must be refused with its fixed reason.
#include "damaged_package.h"
#include "store_test_support.h"

#include "values/element_annotation.h"
#include "document/persistence_error.h"
#include "platform/database.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_manifest.h"
#include "store/board_package.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {



// A saved board with a note whose annotation fills the full-text table.
struct UsedBoard {
    StoreFixture fixture;
    CanvasElement note = noteElement(QStringLiteral("annotated"));

    // The store is a local, so this object keeps no handle on it once construction ends, and a
    // test can then alter the package files by path.
    UsedBoard()
    {
        auto store = fixture.open();
        ElementAnnotation annotation;
        annotation.id = QUuid::createUuid();
        annotation.body = QStringLiteral("a remark");
        annotation.createdAt = annotation.updatedAt = 763637213;
        // The annotated copy is kept in the member, so the cases can name this element's row by
        // its id later on.
        note.annotations = {annotation};
        store->commit({note, imageElement(qRgb(9, 9, 9), 400)}, 1, fixture.actor);
        // The damage is done to the package, so the commit has to be saved into it here; the rows
        // the cases alter would otherwise be missing there.
        store->saveNow();
    }

    // Opening, loading, committing a change and saving all work.
    void expectUsable()
    {
        // The store comes from the same fixture, so this opens whatever the test left at the
        // package path.
        auto store = fixture.open();
        QList<CanvasElement> elements = store->loadElements();
        // A failed ASSERT leaves this function, not the test that called it, so a caller that adds
        // steps after expectUsable would still run them.
        ASSERT_EQ(elements.size(), 2);
        for (CanvasElement& element : elements) {
            // Both elements move, so the commit has two rows to change, and the edited annotation
            // body makes it replace text that was already indexed.
            element.position += QPointF(5, 5);
            if (!element.annotations.isEmpty())
                element.annotations.front().body = QStringLiteral("edited remark");
        }
        EXPECT_NO_THROW(store->commit(elements, 1, fixture.actor));
        EXPECT_NO_THROW(store->saveNow());
        // Equal revisions show that the save carried the new commit into the package rather than
        // leaving it in the working copy.
        EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, store->workingRevision());
    }
};

struct PackageDamage {
    const char* name;
    // Receives the whole board because some cases need the note's id as well as the package path.
    std::function<void(UsedBoard&)> damage;
    // Compared as a whole with the error text, so a refusal for a different reason fails the case.
    const char* message;
};

class PackageHardening : public ::testing::TestWithParam<PackageDamage> {};

} // namespace

TEST_P(PackageHardening, ADamagedPackageIsRefusedByTheDeepCheck)
{
    UsedBoard board;
    // Checked before the damage as well, so the refusal below can come from nothing but the
    // damage.
    ASSERT_NO_THROW(BoardStore::validatePackage(board.fixture.packagePath, true));
    GetParam().damage(board);
    const QString message = errorOf([&] { BoardStore::validatePackage(board.fixture.packagePath, true); });
    EXPECT_EQ(message, QString::fromUtf8(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageHardening,
    ::testing::Values(
        PackageDamage{"MigrationIndexDisagreesWithItsTable",
                   [](UsedBoard& b) {
                       // SQLite names the index it builds for a UNIQUE or PRIMARY KEY column
                       // sqlite_autoindex_<table>_<n>. The two keys have the same length and
                       // differ in the last character, so the index says v9 while the table row
                       // still says v1.
                       corruptIndex(b.fixture.packagePath, QStringLiteral("sqlite_autoindex_schema_migrations_1"), "annotations-v1",
                                    "annotations-v9");
                   },
                   "The board file is invalid: Database integrity check failed"},
        PackageDamage{"ElementIndexDisagreesWithItsTable",
                   [](UsedBoard& b) {
                       const QByteArray id = uuidText(b.note.id).toLatin1();
                       QByteArray changed = id;
                       // Picks a first character that surely differs while the length stays the
                       // same: an id starting with 3 now starts with F, and one starting with F
                       // starts with E. Writing to the copy detaches it, so id keeps the original
                       // key to search for.
                       changed[0] = changed[0] == 'F' ? 'E' : 'F';
                       corruptIndex(b.fixture.packagePath, QStringLiteral("sqlite_autoindex_elements_1"), id, changed);
                   },
                   "The board file is invalid: Database integrity check failed"},
        PackageDamage{"FullTextModuleRenamed",
                   [](UsedBoard& b) {
                       forge(databaseOf(b.fixture.packagePath), {QStringLiteral("PRAGMA writable_schema=ON"),
                                                     QStringLiteral("UPDATE sqlite_master SET sql=replace(sql, 'fts5', 'fts0') WHERE name='annotation_fts'")});
                   },
                   "The board file is invalid: Unexpected database schema"},
        PackageDamage{"FullTextArgumentsChanged",
                   [](UsedBoard& b) {
                       // Doubled quotes are SQL's escape, so prefix='2 3' becomes prefix='2'. The
                       // module is still fts5, which means a check of the module name alone would
                       // let this pass.
                       forge(databaseOf(b.fixture.packagePath), {QStringLiteral("PRAGMA writable_schema=ON"),
                                                     QStringLiteral("UPDATE sqlite_master SET sql=replace(sql, 'prefix=''2 3''', 'prefix=''2''') WHERE name='metadata_text_fts'")});
                   },
                   "The board file is invalid: Unexpected database schema"},
        PackageDamage{"ForeignVirtualTable",
                   [](UsedBoard& b) { forge(databaseOf(b.fixture.packagePath), {QStringLiteral("CREATE VIRTUAL TABLE extra USING fts5(body)")}); },
                   "The board file is invalid: Unexpected database schema"},
        PackageDamage{"TwoRowsCarryOneElement",
                   [](UsedBoard& b) {
                       // The copy gets a fresh key, so the key column stays unique and the
                       // database itself is sound. Two rows now hold the same payload, which shows
                       // up when the element values are compared, not in the integrity check.
                       forge(databaseOf(b.fixture.packagePath), {QStringLiteral("INSERT INTO elements(id, payload) SELECT '%1', payload FROM elements WHERE id='%2'")
                                                         .arg(uuidText(QUuid::createUuid()), uuidText(b.note.id))});
                   },
                   "The board file is invalid: Invalid element values"},
        PackageDamage{"RowKeyIsAnotherElement",
                   [](UsedBoard& b) {
                       // The number of rows stays the same and the index follows the update, so
                       // the mismatch lies between the key and the payload stored beside it.
                       forge(databaseOf(b.fixture.packagePath),
                             {QStringLiteral("UPDATE elements SET id='%1' WHERE id='%2'").arg(uuidText(QUuid::createUuid()), uuidText(b.note.id))});
                   },
                   "The board file is invalid: Invalid element values"}),
    [](const ::testing::TestParamInfo<PackageDamage>& info) { return std::string(info.param.name); });

// The counterpart of the damage cases: a package accepted by the deep check must also survive real
// use.
TEST(PackageHardeningUse, AValidatedPackageOpensCommitsAndSaves)
{
    UsedBoard board;
    ASSERT_NO_THROW(BoardStore::validatePackage(board.fixture.packagePath, true));
    // Opening starts from the package, not from the working copy.
    QDir(BoardStore::workingDirectoryFor(board.fixture.boardID)).removeRecursively();
    board.expectUsable();
}

TEST(ManifestNumbers, SixtyFourBitMembersAreReadAndWrittenExactly)
{
    BoardManifest manifest;
    manifest.boardID = QUuid::createUuid();
    manifest.createdAt = QDateTime::fromSecsSinceEpoch(1741944413, Qt::UTC);
    // This is 2^53 + 1, the first positive integer a double cannot hold; a number passed through a
    // double would come back as 9007199254740992.
    manifest.lastSavedRevision = 9007199254740993;
    const QByteArray bytes = manifest.encode();
    // The written digits are checked apart from the round trip, so a failure tells whether writing
    // or reading lost them.
    EXPECT_TRUE(bytes.contains("\"lastSavedRevision\":9007199254740993")) << bytes.toStdString();
    EXPECT_EQ(BoardManifest::decode(bytes).lastSavedRevision, 9007199254740993);

    QByteArray largest = bytes;
    // This is 2^63 - 1, the top of qint64. As a double it would round up to 2^63, which no longer
    // fits.
    largest.replace("9007199254740993", "9223372036854775807");
    EXPECT_EQ(BoardManifest::decode(largest).lastSavedRevision, std::numeric_limits<qint64>::max());
}

TEST(ManifestNumbers, VersionsBeyondDoublesAreRefusedAsNewer)
{
    struct Case {
        const char* version;
        const char* message;
    };
    // Versions that fit in 64 bits are reported digit for digit. 2^64 and 1e300 do not fit and are
    // reported as the largest qint64, still as a newer format. 7.5 is no whole number, so it
    // counts as an invalid member instead.
    const Case cases[] = {
        {"9007199254740993", "This board uses a newer format (version 9007199254740993)."},
        {"9223372036854775807", "This board uses a newer format (version 9223372036854775807)."},
        {"18446744073709551616", "This board uses a newer format (version 9223372036854775807)."},
        {"1e300", "This board uses a newer format (version 9223372036854775807)."},
        {"7.5", "other: Missing or invalid member \"formatVersion\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        StoreFixture fixture;
        QByteArray bytes = readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"));
        // If the manifest did not contain this exact text, nothing would be replaced and the
        // message comparison below would fail.
        bytes.replace("\"formatVersion\":7", QByteArray("\"formatVersion\":") + c.version);
        writeFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"), bytes);
        EXPECT_EQ(errorOf([&] { BoardStore::manifest(fixture.packagePath); }), QString::fromLatin1(c.message));
    }
}

TEST(ManifestNumbers, DatesAndTextsMustHaveTheStoredForm)
{
    struct Case {
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"Z\",\"format\"", ".750Z\",\"format\""},
        {"Z\",\"format\"", "z\",\"format\""},
        {"\"format\":\"quorvel.board\"", "\"format\":\"quorvel.board\\ud800\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        StoreFixture fixture;
        QByteArray bytes = readFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"));
        // The patterns rely on the order of the members and on there being no spaces between them.
        // Should either change, the test stops here instead of checking an undamaged manifest.
        ASSERT_TRUE(bytes.contains(c.from));
        bytes.replace(c.from, c.to);
        writeFileBytes(fixture.packagePath + QStringLiteral("/manifest.json"), bytes);
        // Just the prefix is compared, so the cases may differ in the rest of their message.
        EXPECT_TRUE(errorOf([&] { BoardStore::manifest(fixture.packagePath); }).startsWith(QStringLiteral("other: "))) << bytes.toStdString();
    }
}
