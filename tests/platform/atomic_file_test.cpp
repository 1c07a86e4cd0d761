/*
 * Exercises the file operations that must not leave a half-done state: replacing a file's
 * contents, exchanging two paths, moving without replacing, telling links apart and flushing to
 * disk. Each test that touches the disk works in a TempFolder of its own and compares the whole
 * folder listing or the bytes afterwards, so leftovers count as failures just as wrong contents
 * do. Failures are expected as FileOperationError carrying the errno value. The exchange tests run
 * once per ExchangeMethod, which holds both methods to the same results.
 */
#include "platform/atomic_file.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using testing::readFileBytes;
using testing::TempFolder;
using testing::writeFileBytes;

// Includes hidden and system entries, since a leftover staging or aside file may have a dotted
// name and would otherwise go unseen. Sorting by name lets the tests compare against a fixed list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}


// MARK: - Atomic writes

TEST(AtomicFileTest, WritesNewAndReplacesExistingFiles)
{
    struct Case {
        const char* name;
        bool existing;
        int permissions;
    };
    const Case cases[] = {{"new file", false, 0644}, {"replaces", true, 0644}, {"private", false, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.file(QStringLiteral("manifest.json"));
        // The old contents are longer than "new", so bytes written over them in place without
        // truncation would leave a visible tail.
        if (c.existing)
            writeFileBytes(path, "old contents that are longer");
        AtomicWriteOptions options;
        options.permissions = c.permissions;
        writeFileAtomically(path, QByteArrayView("new"), options);
        EXPECT_EQ(readFileBytes(path), QByteArray("new"));
        EXPECT_EQ(entries(folder.path()), QStringList{"manifest.json"});
        if (!c.existing) { // umask may only remove bits
            // Passes when no bit outside the requested ones is set. With 0644 requested, a umask
            // of 077 gives 0600 and 0600 & ~0644 is 0, whereas a mode of 0664 would leave 0020 and
            // fail.
            EXPECT_EQ(testing::fileMode(path) & ~c.permissions, 0);
        }
    }
}

TEST(AtomicFileTest, InterruptedWriteLeavesTheOldFileAndNoStagingFile)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("canvas.json"));
    writeFileBytes(path, "old");
    AtomicWriteOptions options;
    // Starts false, so a hook that is never called fails the test too.
    bool stagedBeforeInterrupt = false;
    options.beforeReplace = [&] {
        // The new bytes are complete in a sibling file at this point.
        stagedBeforeInterrupt = entries(folder.path()).size() == 2;
        // Throwing from the hook stops the write after staging but before the replacement. The
        // exception has to reach the caller, and the staging file has to be gone by then.
        throw std::runtime_error("power cut");
    };
    EXPECT_THROW(writeFileAtomically(path, QByteArrayView("new contents"), options), std::runtime_error);
    EXPECT_TRUE(stagedBeforeInterrupt);
    EXPECT_EQ(readFileBytes(path), QByteArray("old"));
    EXPECT_EQ(entries(folder.path()), QStringList{"canvas.json"});
}

TEST(AtomicFileTest, WriteIntoMissingFolderFailsWithTheSystemError)
{
    TempFolder folder;
    try {
        writeFileAtomically(folder.file(QStringLiteral("missing/file")), QByteArrayView("x"));
        // Reached only when the call returns normally, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
    // The failed write must not create the missing parent folder either.
    EXPECT_TRUE(entries(folder.path()).isEmpty());
}

// MARK: - Exchanging two paths

class ExchangePathsTest : public ::testing::TestWithParam<ExchangeMethod> {};

TEST_P(ExchangePathsTest, SwapsTwoFolders)
{
    TempFolder folder;
    const QString first = folder.file(QStringLiteral("Board.quorvel"));
    const QString second = folder.file(QStringLiteral(".saving"));
    writeFileBytes(first + QStringLiteral("/manifest.json"), "old");
    writeFileBytes(second + QStringLiteral("/manifest.json"), "new");
    // Exists on one side only, so the test can tell a swap of whole trees from a swap of the files
    // both sides share: the asset must appear under the first path and vanish from the second.
    writeFileBytes(second + QStringLiteral("/assets/ab/abcd"), "asset");

    exchangePaths(first, second, GetParam());

    EXPECT_EQ(readFileBytes(first + QStringLiteral("/manifest.json")), QByteArray("new"));
    EXPECT_EQ(readFileBytes(first + QStringLiteral("/assets/ab/abcd")), QByteArray("asset"));
    EXPECT_EQ(readFileBytes(second + QStringLiteral("/manifest.json")), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/assets")));
    // Exactly the two original names remain, so no intermediate name used during the exchange is
    // left behind.
    EXPECT_EQ(entries(folder.path()), (QStringList{".saving", "Board.quorvel"}));
}

TEST_P(ExchangePathsTest, SwapsTwoFiles)
{
    TempFolder folder;
    const QString first = folder.file(QStringLiteral("a"));
    const QString second = folder.file(QStringLiteral("b"));
    writeFileBytes(first, "A");
    writeFileBytes(second, "B");
    exchangePaths(first, second, GetParam());
    EXPECT_EQ(readFileBytes(first), QByteArray("B"));
    EXPECT_EQ(readFileBytes(second), QByteArray("A"));
}

// The second path does not exist, so the exchange cannot complete. The first folder must still be
// under its own name with its contents, and the listing would also show it stranded under an aside
// name.
TEST_P(ExchangePathsTest, FailureKeepsTheFirstPathInPlace)
{
    TempFolder folder;
    const QString first = folder.file(QStringLiteral("Board.quorvel"));
    writeFileBytes(first + QStringLiteral("/manifest.json"), "old");
    try {
        exchangePaths(first, folder.file(QStringLiteral("missing")), GetParam());
        ADD_FAILURE() << "exchanged with a missing path";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
    EXPECT_EQ(readFileBytes(first + QStringLiteral("/manifest.json")), QByteArray("old"));
    EXPECT_EQ(entries(folder.path()), QStringList{"Board.quorvel"});
}

// The last argument turns the parameter into a readable test name suffix, so a failure names the
// method, as in SwapsTwoFiles/FallbackOnly.
INSTANTIATE_TEST_SUITE_P(Methods, ExchangePathsTest, ::testing::Values(ExchangeMethod::Automatic, ExchangeMethod::FallbackOnly),
                         [](const auto& info) { return info.param == ExchangeMethod::Automatic ? "Automatic" : "FallbackOnly"; });

// MARK: - Moves that never replace

TEST(AtomicFileTest, MoveNoReplaceRefusesAnyExistingDestination)
{
    struct Case {
        const char* name;
        bool destinationIsFolder;
    };
    // rename(2) would silently replace both a file and an empty folder.
    const Case cases[] = {{"existing file", false}, {"existing empty folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString from = folder.file(QStringLiteral("from"));
        const QString to = folder.file(QStringLiteral("to"));
        writeFileBytes(from, "source");
        if (c.destinationIsFolder)
            QDir().mkpath(to);
        else
            writeFileBytes(to, "destination");
        try {
            moveNoReplace(from, to);
            ADD_FAILURE() << "replaced the destination";
        } catch (const FileOperationError& error) {
            EXPECT_EQ(error.errorNumber(), EEXIST);
            // systemText() is the bare system message, while what() only has to begin with it and
            // may say more.
            EXPECT_EQ(error.systemText(), QStringLiteral("File exists"));
            EXPECT_TRUE(QString::fromLocal8Bit(error.what()).startsWith(QStringLiteral("File exists")));
        }
        EXPECT_EQ(readFileBytes(from), QByteArray("source"));
        // Only a file has bytes to compare. In the folder case the source still being in place is
        // the evidence that nothing moved.
        if (!c.destinationIsFolder) {
            EXPECT_EQ(readFileBytes(to), QByteArray("destination"));
        }
    }
}

TEST(AtomicFileTest, MoveNoReplaceMovesFilesAndFolders)
{
    TempFolder folder;
    writeFileBytes(folder.file(QStringLiteral("file")), "f");
    writeFileBytes(folder.file(QStringLiteral("dir/inner")), "i");
    moveNoReplace(folder.file(QStringLiteral("file")), folder.file(QStringLiteral("moved-file")));
    moveNoReplace(folder.file(QStringLiteral("dir")), folder.file(QStringLiteral("moved-dir")));
    // The exact list proves both halves of each move: the new names exist and the old ones are
    // gone.
    EXPECT_EQ(entries(folder.path()), (QStringList{"moved-dir", "moved-file"}));
    EXPECT_EQ(readFileBytes(folder.file(QStringLiteral("moved-dir/inner"))), QByteArray("i"));
}

// MARK: - Symbolic links

TEST(AtomicFileTest, CheckSymbolicLinkNeverFollowsTheLink)
{
    TempFolder folder;
    writeFileBytes(folder.file(QStringLiteral("file")), "x");
    QDir().mkpath(folder.file(QStringLiteral("dir")));
    ASSERT_EQ(::symlink("file", QFile::encodeName(folder.file(QStringLiteral("file-link"))).constData()), 0);
    ASSERT_EQ(::symlink("dir", QFile::encodeName(folder.file(QStringLiteral("dir-link"))).constData()), 0);
    // Nothing called "nowhere" exists. Following this link would fail as it does for "missing",
    // yet the expected answers differ: Link here, Unreadable there.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(folder.file(QStringLiteral("dangling"))).constData()), 0);

    const std::pair<const char*, LinkCheck> cases[] = {
        {"file", LinkCheck::NotLink},     {"dir", LinkCheck::NotLink},  {"file-link", LinkCheck::Link},
        {"dir-link", LinkCheck::Link},    {"dangling", LinkCheck::Link}, {"missing", LinkCheck::Unreadable},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(checkSymbolicLink(folder.file(QString::fromLatin1(name))), expected);
    }
}

TEST(SyncPath, FailsWhenThePathCannotBeFlushed)
{
    TempFolder folder;
    writeFileBytes(folder.file(QStringLiteral("a")), "A");
    EXPECT_NO_THROW(syncPath(folder.file(QStringLiteral("a"))));
    // Folders must be accepted as well as files, because on POSIX systems a rename is made durable
    // by flushing the folder that holds the entry.
    EXPECT_NO_THROW(syncPath(folder.path()));
    try {
        syncPath(folder.file(QStringLiteral("missing")));
        ADD_FAILURE() << "flushed a missing path";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
}

TEST(ExchangeAside, IsAHiddenNameBesideTheFirstPath)
{
    // The aside name keeps the parent folder, so moving the first path there is a rename within
    // one directory. The leading dot hides it from ordinary listings.
    EXPECT_EQ(exchangeAsidePath(QStringLiteral("/w/Studio/Refs.quorvel")), QStringLiteral("/w/Studio/.Refs.quorvel.exchange"));
}

} // namespace
} // namespace quorvel
