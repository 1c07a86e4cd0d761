// Temporary copies (video imports of up to 250 MB) that a killed run left in
// the private temporary folder are removed by the next instance; what this
// process may be using stays.
#include "media/media_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <utime.h>

namespace quorvel::testing {
namespace {

void makeOld(const QString& path)
{
    const utimbuf longAgo {1000000000, 1000000000};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &longAgo), 0);
}

// An instance on another data folder shares the user's cache: while one
// holds the folder, nothing in it is cleared.
TEST(PrivateTemporarySweep, LeavesTheFolderAloneWhileAnotherInstanceUsesIt)
{
    TempFolder cache;
    const ScopedEnvironment cacheHome("QUORVEL_CACHE_HOME", cache.path());
    const QString root = MediaFiles::privateTemporaryRoot();
    const QString leftover = root + QStringLiteral("/video-0A5B3C4D-0000-4000-8000-000000000009");
    ASSERT_TRUE(QDir().mkpath(leftover));
    makeOld(leftover);
    QProcess other;
    other.start(QStringLiteral("flock"), {QStringLiteral("--shared"), root + QStringLiteral("/.in-use"), QStringLiteral("cat")});
    ASSERT_TRUE(other.waitForStarted(5000));
    // The holder has its lock once flock runs cat, which then echoes.
    other.write("held\n");
    ASSERT_TRUE(other.waitForReadyRead(5000));

    EXPECT_EQ(MediaFiles::sweepPrivateTemporaryRoot(), 0);
    EXPECT_TRUE(QFileInfo::exists(leftover));
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(5000));
    EXPECT_EQ(MediaFiles::sweepPrivateTemporaryRoot(), 1);
    EXPECT_FALSE(QFileInfo::exists(leftover));
}

TEST(PrivateTemporarySweep, RemovesWhatKilledRunsLeftAndNothingElse)
{
    TempFolder cache;
    const ScopedEnvironment cacheHome("QUORVEL_CACHE_HOME", cache.path());
    TempFolder outside;
    const QString precious = outside.file(QStringLiteral("precious.mov"));
    writeFileBytes(precious, "not ours");

    const QString root = MediaFiles::privateTemporaryRoot();
    const QString leftover = root + QStringLiteral("/video-0A5B3C4D-0000-4000-8000-000000000001");
    ASSERT_TRUE(QDir().mkpath(leftover));
    writeFileBytes(leftover + QStringLiteral("/copy.mov"), QByteArray(1024 * 1024, 'v'));
    ASSERT_TRUE(QFile::link(outside.path(), leftover + QStringLiteral("/link-to-elsewhere")));
    makeOld(leftover);
    const QString strayFile = root + QStringLiteral("/stray.tmp");
    writeFileBytes(strayFile, "left");
    makeOld(strayFile);
    const std::optional<QString> current = MediaFiles::makePrivateTemporaryFolder(QStringLiteral("video-"));
    ASSERT_TRUE(current);
    writeFileBytes(*current + QStringLiteral("/copy.mov"), "being imported");

    EXPECT_EQ(MediaFiles::sweepPrivateTemporaryRoot(), 2);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_FALSE(QFileInfo::exists(strayFile));
    EXPECT_TRUE(QFileInfo::exists(*current + QStringLiteral("/copy.mov")));
    EXPECT_EQ(readFileBytes(precious), QByteArray("not ours")) << "a link inside a leftover is not followed";
}

} // namespace
} // namespace quorvel::testing
