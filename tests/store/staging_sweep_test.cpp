// Hidden staging folders that interrupted saves leave beside a package, and
// the package an interrupted exchange left under its aside name.
#include "store_test_support.h"

#include "platform/atomic_file.h"
#include "platform/uuid_text.h"
#include "store/package_files.h"
#include "store/staging_folders.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/time.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Builds a hidden path with a fresh id at each call, so several staging folders can lie side by
// side in one workspace. Nothing is created on disk; the caller copies a package there or makes an
// empty folder.
QString stagingPath(const QString& folder)
{
    return folder + QStringLiteral("/.") + uuidText(QUuid::createUuid()) + QStringLiteral(".quorvel");
}

// The copy takes the source's manifest and database with it, so the staging folder belongs to the
// same board as the package it came from.
QString copyAsStaging(const QString& package, const QString& folder)
{
    const QString staging = stagingPath(folder);
    PackageFiles::copyTree(package, staging);
    return staging;
}

// Sets both access and modification time to a fixed moment long before this process started, so
// the folder can't pass for a save at work. A failed assertion leaves only this helper, not the
// calling test.
void makeOld(const QString& path)
{
    const timeval times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

TEST(StagingSweep, OpeningRemovesThisBoardsLeftoversAndNoOtherBoards)
{
    StoreFixture fixture;
    const QString folder = fixture.workspace.path();
    const QString other = fixture.workspace.file(QStringLiteral("Other.quorvel"));
    BoardStore::createEmpty(other, QUuid::createUuid(), QStringLiteral("Other"));

    const QString ours = copyAsStaging(fixture.packagePath, folder);
    const QString oursWithoutManifest = copyAsStaging(fixture.packagePath, folder); // cut short before the manifest
    // This copy is as new as orphanNew, which must stay, so age can't explain its removal: what
    // remains of the copied package has to tie it to the board.
    QFile::remove(oursWithoutManifest + QStringLiteral("/manifest.json"));
    const QString theirs = copyAsStaging(other, folder);
    // Made old so that only its foreign identity can keep it from being removed.
    makeOld(theirs);
    const QString orphanOld = stagingPath(folder); // no identity, from before this process
    QDir().mkpath(orphanOld);
    makeOld(orphanOld);
    const QString orphanNew = stagingPath(folder); // no identity, possibly a save at work
    QDir().mkpath(orphanNew);
    // The claimed folder holds this board's own package, so the claim alone protects it. The claim
    // object stays in scope until after the checks.
    const StagingFolders::Claim claim = StagingFolders::claimNew(folder); // an operation of this process at work
    PackageFiles::copyTree(fixture.packagePath, claim.path());
    // A full copy of this board with a lower-case id: its name is the only thing that keeps it.
    const QString lookalike = folder + QStringLiteral("/.") + uuidText(QUuid::createUuid()).toLower() + QStringLiteral(".quorvel");
    PackageFiles::copyTree(fixture.packagePath, lookalike);

    auto store = fixture.open();
    EXPECT_FALSE(QFileInfo::exists(ours));
    EXPECT_FALSE(QFileInfo::exists(oursWithoutManifest));
    EXPECT_FALSE(QFileInfo::exists(orphanOld));
    EXPECT_TRUE(QFileInfo::exists(theirs + QStringLiteral("/manifest.json"))) << "another board's folder is never touched";
    EXPECT_TRUE(QFileInfo::exists(orphanNew));
    EXPECT_TRUE(QFileInfo::exists(claim.path() + QStringLiteral("/manifest.json")));
    EXPECT_TRUE(QFileInfo::exists(lookalike)) << "only the staging name form is swept";
    EXPECT_NO_THROW(BoardStore::validatePackage(other, true));
}

TEST(StagingSweep, ASaveLeavesNoStagingFolderOnceItsBackgroundRemovalIsDone)
{
    StoreFixture fixture;
    auto store = fixture.open();
    store->commit({noteElement(QStringLiteral("n"))}, 1, fixture.actor);
    store->saveNow();
    // Removal runs in the background after the save returns, so the listing below could still find
    // the folder without this wait.
    StagingFolders::waitForBackgroundRemovals();
    // Staging names begin with a dot, and QDir leaves such entries out unless Hidden is asked for.
    EXPECT_EQ(QDir(fixture.workspace.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Board.quorvel")});
    EXPECT_EQ(BoardStore::manifest(fixture.packagePath).lastSavedRevision, 1);
}

TEST(ExchangeRecovery, OpeningPutsBackAPackageLeftAside)
{
    StoreFixture fixture;
    {
        auto store = fixture.open();
        store->commit({noteElement(QStringLiteral("kept"))}, 1, fixture.actor);
        store->saveNow();
    }
    // The fallback exchange was cut short after its first rename: the saved
    // package sits under its aside name, the new one in a staging folder.
    const QString aside = exchangeAsidePath(fixture.packagePath);
    // The store above is closed by its scope before its package is moved away; from here on
    // nothing lies at the package path.
    ASSERT_TRUE(QDir().rename(fixture.packagePath, aside));
    const QString staging = copyAsStaging(aside, fixture.workspace.path());

    auto store = fixture.open();
    ASSERT_EQ(store->loadElements().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(aside));
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

// Here both names are taken at opening. The package in place wins, the aside copy goes, and a
// later commit and save still work.
TEST(ExchangeRecovery, AnAsideCopyLeftAfterTheNewPackageArrivedIsDropped)
{
    StoreFixture fixture;
    const QString aside = exchangeAsidePath(fixture.packagePath);
    PackageFiles::copyTree(fixture.packagePath, aside);
    auto store = fixture.open();
    EXPECT_FALSE(QFileInfo::exists(aside));
    store->commit({noteElement(QStringLiteral("n"))}, 1, fixture.actor);
    EXPECT_NO_THROW(store->saveNow());
}
