#include "store_test_support.h"

#include "store/board_database.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Makes a file undeletable (or deletable again) for whoever runs the test;
// false where the file system or the caller's rights offer no way to.
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

// A working copy older than its package must go before the board opens;
// when it cannot be deleted, opening it anyway would show stale work and
// let the next save write it over the newer package.
TEST(BoardStoreWorkingCopy, AStaleCopyThatCannotBeDeletedFailsTheOpening)
{
    StoreFixture fixture;
    QString workingDatabase;
    {
        auto store = fixture.open();
        store->commit({noteElement(QStringLiteral("saved"))}, 1, fixture.actor);
        store->saveNow();
        store->database()->write([](Database& db) { db.execute(QStringLiteral("UPDATE board SET revision=0")); });
        workingDatabase = store->workingDirectory() + QStringLiteral("/canvas.sqlite");
    }
    if (!setImmutable(workingDatabase, true))
        GTEST_SKIP() << "this file system cannot pin a file";
    {
        // Unpinned whatever happens, so the temporary folders can go.
        const std::unique_ptr<const QString, void (*)(const QString*)> pin(&workingDatabase,
                                                                             [](const QString* path) { setImmutable(*path, false); });
        EXPECT_ANY_THROW(fixture.open()) << "a stale working copy that stays must not be opened";
    }

    auto reopened = fixture.open();
    EXPECT_EQ(reopened->workingRevision(), 1) << "once it can go, the package is copied afresh";
}
