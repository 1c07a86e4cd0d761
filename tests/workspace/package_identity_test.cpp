/*
 * Checks that a board package changes its identity or title as one unit. Each test creates a real
 * package in a temporary folder, calls PackageIdentity, then reads manifest.json and canvas.sqlite
 * separately, because the board ID and the revision are stored in both and must agree. Change rows
 * carry the board ID too, so the rekey tests compare them as well.
 */
#include "workspace_test_support.h"

#include "platform/database.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "store/board_manifest.h"
#include "workspace/package_identity.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

BoardManifest manifestAt(const QString& package)
{
    return BoardManifest::decode(readFileBytes(package + QStringLiteral("/manifest.json")));
}

// Adds three changes that share one board ID but have their own row IDs, so a rekey that reached
// only some of the rows would show. The connection is local and ends before the package is
// rekeyed.
void addChangeRows(const QString& package, const QUuid& id)
{
    Database db(package + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions());
    for (int row = 0; row < 3; ++row) {
        db.execute(QStringLiteral("INSERT INTO changes (id, board_id, actor_id, group_id, kind, element_id, created_at) "
                                  "VALUES (?, ?, 'actor', 'group', 'insert', 'element', 0)"),
            {uuidText(makeUuid()), uuidText(id)});
    }
}

TEST(PackageIdentity, RekeyGivesManifestBoardRowAndChangesOneNewIdentity)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("Copy.quorvel"));
    const QUuid old = makeUuid();
    BoardPackageAccess::standard()->createEmpty(package, old, QStringLiteral("Copy"));
    addChangeRows(package, old);

    const QUuid id = PackageIdentity::rekey(package, *BoardPackageAccess::standard());
    EXPECT_NE(id, old);
    EXPECT_EQ(manifestAt(package).boardID, id);
    EXPECT_EQ(boardIdInDatabase(package), uuidText(id));
    EXPECT_EQ(changeBoardIds(package), QStringList(3, uuidText(id)));
    EXPECT_NO_THROW(BoardPackageAccess::standard()->validate(package, true));
}

TEST(PackageIdentity, AFailedRekeyLeavesTheOldIdentityEverywhere)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("Mine.quorvel"));
    const QUuid old = makeUuid();
    BoardPackageAccess::standard()->createEmpty(package, old, QStringLiteral("Mine"));
    addChangeRows(package, old);

    // The callback throws from inside rekey(), and its exception must reach the caller. Manifest,
    // board row and changes are then checked one by one, since a half-finished rekey would leave
    // them naming different boards.
    EXPECT_THROW(PackageIdentity::rekey(package, *BoardPackageAccess::standard(), [] { throw std::runtime_error("disk full"); }),
        std::runtime_error);
    EXPECT_EQ(manifestAt(package).boardID, old);
    EXPECT_EQ(boardIdInDatabase(package), uuidText(old));
    EXPECT_EQ(changeBoardIds(package), QStringList(3, uuidText(old)));
    EXPECT_NO_THROW(BoardPackageAccess::standard()->validate(package, false));

    // A package that is not a current board fails before anything changes.
    writeFileBytes(package + QStringLiteral("/manifest.json"), "{}");
    EXPECT_ANY_THROW(PackageIdentity::rekey(package, *BoardPackageAccess::standard()));
    // Only the database is compared here, as the test itself has overwritten the manifest.
    EXPECT_EQ(boardIdInDatabase(package), uuidText(old));
}

TEST(PackageIdentity, SetTitleRaisesBothRevisions)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("T.quorvel"));
    BoardPackageAccess::standard()->createEmpty(package, makeUuid(), QStringLiteral("Before"));
    {
        // Both stored revisions start at 12, so that 13 later shows each went up by one. The inner
        // scope ends this connection before setTitle() works on the package.
        Database db(package + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions());
        db.execute(QStringLiteral("UPDATE board SET revision=12"));
    }
    BoardManifest manifest = manifestAt(package);
    manifest.lastSavedRevision = 12;
    writeFileBytes(package + QStringLiteral("/manifest.json"), manifest.encode());

    PackageIdentity::setTitle(QStringLiteral("After"), package, *BoardPackageAccess::standard());
    EXPECT_EQ(boardTitleInDatabase(package), QStringLiteral("After"));
    EXPECT_EQ(manifestAt(package).lastSavedRevision, 13);
    Database db(package + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(true));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT revision FROM board")).toLongLong(), 13);
    EXPECT_GT(db.scalar(QStringLiteral("SELECT updated_at FROM board")).toDouble(), 0.0);
}

} // namespace
} // namespace quorvel::testing
