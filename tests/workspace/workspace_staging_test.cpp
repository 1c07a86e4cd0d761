// Foreign packages refused before anything is copied, and the hidden
// staging folders that interrupted operations leave in the projects.
#include "workspace_test_support.h"

#include "platform/atomic_file.h"
#include "platform/uuid_text.h"
#include "store/board_store.h"
#include "store/package_files.h"
#include "store/staging_folders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

// Hidden entries matter because staging copies begin with a dot, and the system filter brings in
// pipes and broken links. Sorting by name makes two listings comparable.
QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The old file has to go first, because mkfifo fails on an existing path. A failed ASSERT leaves
// only this helper, and the calling test runs on.
void makeFifo(const QString& path)
{
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
}

// Extending an empty file with ftruncate sets its length without writing data, so a size of
// gigabytes takes almost no disk space. Missing parent folders are created, which the asset case
// relies on.
void makeSparse(const QString& path, qint64 size)
{
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

void makeLink(const QString& target, const QString& path)
{
    // QFile::link does not overwrite, so the path must be free. A file or link is removed first
    // and a folder after it, which covers both the preview and the assets folder.
    QFile::remove(path);
    QDir(path).removeRecursively();
    ASSERT_TRUE(QFile::link(target, path));
}

// Gives a folder a modification time long before this process started.
void makeOld(const QString& path)
{
    // Call this after the folder has been filled, because adding or removing entries later renews
    // its modification time.
    const timeval times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// The name is a dot, an id and the package extension. That id is new and differs from the one
// inside the copy, so the package passed in decides whose leftover this appears to be.
QString copyAsStaging(const QString& package, const QString& folder)
{
    const QString staging = folder + QStringLiteral("/.") + uuidText(QUuid::createUuid()) + QStringLiteral(".quorvel");
    PackageFiles::copyTree(package, staging);
    return staging;
}

struct ForeignPackage {
    const char* name;
    // Applied to a package that is otherwise complete, so the damage is the one reason for the
    // refusal.
    std::function<void(const QString& source)> damage;
    const char* message;
};

class ImportRefusal : public ::testing::TestWithParam<ForeignPackage> {};

TEST_P(ImportRefusal, RefusesQuicklyWithoutTouchingTheProject)
{
    WorkspaceFixture fixture;
    const QUuid projectID = fixture.makeProject(QStringLiteral("Studio"));
    fixture.makeBoard(fixture.path(QStringLiteral("Studio/Refs.quorvel")), QStringLiteral("Refs"));
    WorkspaceStore& store = fixture.open();
    const QString source = fixture.outside(QStringLiteral("Incoming.quorvel"));
    fixture.makeBoard(source);
    GetParam().damage(source);
    // Taken after the store was opened, so anything opening does to the folder is not blamed on
    // the import.
    const QStringList before = folderEntries(fixture.path(QStringLiteral("Studio")));

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(failureOf(store.importBoard(source, projectID)), QString::fromUtf8(GetParam().message));
    // Opening a pipe that has no writer blocks, and reading gigabytes takes time, so the limit
    // holds only if such files are refused by kind or size before their content is read.
    EXPECT_LT(timer.elapsed(), 1000);
    // Removal runs in the background; without the wait, the listing could catch a folder that is
    // about to vanish.
    StagingFolders::waitForBackgroundRemovals();
    EXPECT_EQ(folderEntries(fixture.path(QStringLiteral("Studio"))), before);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRefusal,
    ::testing::Values(
        ForeignPackage{"PipeAsPreview", [](const QString& s) { makeFifo(s + QStringLiteral("/preview.png")); },
                       "The board file is invalid: Preview is not a regular file"},
        ForeignPackage{"PipeAsDatabase", [](const QString& s) { makeFifo(s + QStringLiteral("/canvas.sqlite")); },
                       "The board file is invalid: Database is not a regular file"},
        ForeignPackage{"PipeAsAsset",
                       [](const QString& s) {
                           // The file name is "ab" plus 62 zeros, 64 characters in all, inside a
                           // folder named after its first two. The pipe thus lies where an asset
                           // would.
                           QDir().mkpath(s + QStringLiteral("/assets/ab"));
                           makeFifo(s + QStringLiteral("/assets/ab/ab") + QString(62, u'0'));
                       },
                       "The board file is invalid: Unexpected asset file"},
        ForeignPackage{"LinkAsPreview", [](const QString& s) { makeLink(QStringLiteral("/etc/hostname"), s + QStringLiteral("/preview.png")); },
                       "The board file is invalid: Unexpected file or symbolic link"},
        ForeignPackage{"LinkAsAssetFolder", [](const QString& s) { makeLink(QStringLiteral("/usr/share"), s + QStringLiteral("/assets")); },
                       "The board file is invalid: Unexpected file or symbolic link"},
        ForeignPackage{"LinkAsAsset",
                       [](const QString& s) {
                           // A link in an asset's place gets the asset message, while one in place
                           // of the preview or the whole assets folder gets the general message
                           // about links.
                           QDir().mkpath(s + QStringLiteral("/assets/ab"));
                           makeLink(QStringLiteral("/etc/hostname"), s + QStringLiteral("/assets/ab/ab") + QString(62, u'0'));
                       },
                       "The board file is invalid: Unexpected asset file"},
        ForeignPackage{"SparseDatabase", [](const QString& s) { makeSparse(s + QStringLiteral("/canvas.sqlite"), 3000000000LL); },
                       "The board file is invalid: Database exceeds size limit"},
        ForeignPackage{"SparseAsset", [](const QString& s) { makeSparse(s + QStringLiteral("/assets/ab/ab") + QString(62, u'1'), 1LL << 30); },
                       "The board file is invalid: Unexpected asset file"},
        ForeignPackage{"HiddenFile", [](const QString& s) { writeFileBytes(s + QStringLiteral("/.DS_Store"), "x"); },
                       "The board file is invalid: Unexpected file or symbolic link"}),
    [](const ::testing::TestParamInfo<ForeignPackage>& info) { return std::string(info.param.name); });

TEST(StagingLeftovers, TheScanRemovesLeftoverCopiesAndKeepsBoardsOwn)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Studio"));
    const QString refs = fixture.path(QStringLiteral("Studio/Refs.quorvel"));
    fixture.makeBoard(refs, QStringLiteral("Refs"));
    const QString outside = fixture.outside(QStringLiteral("Other.quorvel"));
    fixture.makeBoard(outside);
    const QString studio = fixture.path(QStringLiteral("Studio"));

    const QString leftoverImport = copyAsStaging(outside, studio);   // another identity: an import cut short
    const QString refsSave = copyAsStaging(refs, studio);            // Refs' own save: its store sweeps it
    const QString empty = studio + QStringLiteral("/.") + uuidText(QUuid::createUuid()) + QStringLiteral(".quorvel");
    QDir().mkpath(empty);                                             // no identity at all
    const QString fresh = copyAsStaging(outside, studio);             // made after this process started
    // The fresh copy is left out on purpose. It comes from the same package as the old import, so
    // its age is the only thing that saves it.
    for (const QString& path : {leftoverImport, refsSave, empty})
        makeOld(path);
    // Old and hidden, but without an id and the package extension in its name, so age alone does
    // not condemn a folder.
    const QString notStaging = studio + QStringLiteral("/.keep-me");
    QDir().mkpath(notStaging);
    makeOld(notStaging);

    fixture.open();
    // The sweep started by opening must finish before the checks, or they would race with the
    // removal.
    StagingFolders::waitForBackgroundRemovals();
    EXPECT_FALSE(QFileInfo::exists(leftoverImport));
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_TRUE(QFileInfo::exists(refsSave));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(notStaging));
    EXPECT_TRUE(fixture.board(QStringLiteral("Refs")));
}

// Leftovers are older than this process, so a project is swept when it is
// first listed or its listing changes, not again on every rescan.
TEST(StagingLeftovers, AProjectIsSweptWhenItsListingChangesNotOnEveryRescan)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Studio"));
    fixture.makeBoard(fixture.path(QStringLiteral("Studio/Refs.quorvel")), QStringLiteral("Refs"));
    const QString outside = fixture.outside(QStringLiteral("Other.quorvel"));
    fixture.makeBoard(outside);
    WorkspaceStore& store = fixture.open();
    // The sweep for the first listing must be over before the leftover is planted, or it could
    // take the leftover and spoil the next check.
    StagingFolders::waitForBackgroundRemovals();

    const QString leftover = copyAsStaging(outside, fixture.path(QStringLiteral("Studio")));
    makeOld(leftover);
    // The leftover is hidden and does not change what the project lists, so this rescan has no
    // cause to sweep.
    store.refresh();
    StagingFolders::waitForBackgroundRemovals();
    EXPECT_TRUE(QFileInfo::exists(leftover)) << "a project listed as it was is not swept again";

    // A visible board changes the listing, and the sweep that follows covers the whole project,
    // including the leftover that the earlier rescan passed over.
    fixture.makeBoard(fixture.path(QStringLiteral("Studio/New.quorvel")), QStringLiteral("New"));
    store.refresh();
    StagingFolders::waitForBackgroundRemovals();
    EXPECT_FALSE(QFileInfo::exists(leftover)) << "a project whose listing changed is swept";
}

TEST(StagingLeftovers, TheScanPutsBackAPackageLeftUnderItsAsideName)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Studio"));
    const QString refs = fixture.path(QStringLiteral("Studio/Refs.quorvel"));
    const QUuid id = fixture.makeBoard(refs, QStringLiteral("Refs"));
    // A save on a file system without atomic exchange, cut short after
    // moving the package aside.
    ASSERT_TRUE(QDir().rename(refs, exchangeAsidePath(refs)));

    // The first scan already has to put the package back, as there is no refresh before the board
    // is looked up.
    fixture.open();
    const std::optional<BoardInfo> board = fixture.board(QStringLiteral("Refs"));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->id, id);
    // Together with the unchanged title and id this shows that the package was moved back, not
    // copied.
    EXPECT_FALSE(QFileInfo::exists(exchangeAsidePath(refs)));
}

} // namespace
} // namespace quorvel::testing
