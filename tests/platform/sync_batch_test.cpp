/*
 * Checks that a SyncBatch flushes the paths given to add, reports a failed flush from finish, and
 * can be destroyed without finish being called. The batch tests build their input with makeTree in
 * a temporary folder. A last test covers writeNewFile, which must not replace what is already
 * there; in both cases the failure is a FileOperationError whose errno value is compared.
 */
#include "platform/sync_batch.h"

#include "platform/atomic_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvel {
namespace {

using testing::TempFolder;
using testing::writeFileBytes;

// A staged tree like a package's: folders of hard-linked files.
QStringList makeTree(const TempFolder& root, int folders)
{
    // For two folders the result is f0, f0/a, f1, f1/a. The a files are hard links to one source
    // file, which is itself left out of the list, as is the root.
    QStringList paths;
    writeFileBytes(root.file(QStringLiteral("source")), "bytes");
    for (int i = 0; i < folders; ++i) {
        const QString folder = root.file(QStringLiteral("f%1").arg(i));
        QDir().mkpath(folder);
        EXPECT_EQ(::link(QFile::encodeName(root.file(QStringLiteral("source"))).constData(), QFile::encodeName(folder + QStringLiteral("/a")).constData()), 0);
        paths << folder << folder + QStringLiteral("/a");
    }
    return paths;
}

TEST(SyncBatch, FlushesEveryPathFromAnyNumberOfThreads)
{
    struct Case {
        int folders;
        int threads;
    };
    // With the root added, the cases give 1, 3, 601, 81 and 81 paths, so some have fewer paths
    // than threads and others many more.
    for (const Case& c : {Case{0, 8}, Case{1, 8}, Case{300, 8}, Case{40, 1}, Case{40, 64}}) {
        SCOPED_TRACE(QStringLiteral("%1 folders, %2 threads").arg(c.folders).arg(c.threads).toStdString());
        TempFolder root;
        SyncBatch batch(c.threads);
        for (const QString& path : makeTree(root, c.folders))
            batch.add(path);
        batch.add(root.path());
        EXPECT_NO_THROW(batch.finish());
    }
}

TEST(SyncBatch, FinishReportsAFlushThatFailedAmongMany)
{
    TempFolder root;
    const QStringList paths = makeTree(root, 50);
    const QString missing = root.file(QStringLiteral("f25/missing"));
    SyncBatch batch;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        batch.add(paths[i]);
        // 50 folders give 100 paths, and index 50 is f25 itself. The bad path thus sits in the
        // middle of the batch, and its parent exists, so ENOENT is about the file alone.
        if (i == paths.size() / 2)
            batch.add(missing);
    }
    try {
        batch.finish();
        ADD_FAILURE() << "a path that could not be flushed was reported as flushed";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_TRUE(QString::fromLocal8Bit(error.what()).endsWith(missing)) << error.what();
    }
}

// A save that fails half way destroys its batch unfinished and then removes
// the staged tree: nothing may still be flushing (or fail loudly) by then.
TEST(SyncBatch, ADroppedBatchStopsBeforeItIsGone)
{
    TempFolder root;
    const QStringList paths = makeTree(root, 200);
    {
        SyncBatch batch(2);
        for (const QString& path : paths)
            batch.add(path);
        // This flush cannot succeed, and as finish is not called its error must not surface when
        // the batch goes out of scope.
        batch.add(root.file(QStringLiteral("missing")));
    }
    EXPECT_TRUE(QDir(root.path()).removeRecursively());
}

TEST(WriteNewFile, WritesOnlyWhereNothingIs)
{
    TempFolder folder;
    writeFileBytes(folder.file(QStringLiteral("existing")), "old");
    ASSERT_EQ(::symlink("existing", QFile::encodeName(folder.file(QStringLiteral("link"))).constData()), 0);
    struct Case {
        const char* name;
        int error; // 0: written
    };
    // The link points to existing, so a write that followed it would replace the old bytes; the
    // final read of existing would show that. The absent/new case expects a missing parent folder
    // to be an error rather than to be created.
    for (const Case& c : {Case{"new", 0}, Case{"existing", EEXIST}, Case{"link", EEXIST}, Case{"absent/new", ENOENT}}) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(QString::fromLatin1(c.name));
        int error = 0;
        try {
            writeNewFile(path, "new bytes");
        } catch (const FileOperationError& failure) {
            error = failure.errorNumber();
        }
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(testing::readFileBytes(folder.file(QStringLiteral("new"))), QByteArray("new bytes"));
    EXPECT_EQ(testing::readFileBytes(folder.file(QStringLiteral("existing"))), QByteArray("old"));
}

} // namespace
} // namespace quorvel
