/*
 * Pins down where the application's data lives and how folders for it are made. The environment
 * alone decides the location, asking for it creates nothing on disk, and ensurePrivateFolder()
 * either leaves a folder with mode 0700 or returns false. The scoped environment objects are named
 * locals, so they outlive the calls that read the environment.
 */
#include "platform/app_paths.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {


TEST(AppPathsTest, DataFolderFollowsOverrideThenXdgThenHome)
{
    // An override is returned exactly as given, while the other two sources get a suffix:
    // "/Quorvel" after the XDG folder, "/.local/share/Quorvel" after the home folder.
    const QString data = QStringLiteral("/tmp/quorvel-override/Quorvel");
    const QString xdg = QStringLiteral("/tmp/xdg-data");
    const QString home = QStringLiteral("/tmp/some-home");
    struct Case {
        const char* name;
        const QString* dataHome;
        const QString* xdgHome;
        QString expected;
    };
    const Case cases[] = {
        {"override wins", &data, &xdg, data},
        {"XDG data home", nullptr, &xdg, QStringLiteral("/tmp/xdg-data/Quorvel")},
        {"home fallback", nullptr, nullptr, QStringLiteral("/tmp/some-home/.local/share/Quorvel")},
    };
    const testing::ScopedEnvironment homeEnvironment("HOME", &home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop so that both objects end with their case, before the next case
        // sets its own values.
        const testing::ScopedEnvironment dataEnvironment("QUORVEL_DATA_HOME", c.dataHome);
        const testing::ScopedEnvironment xdgEnvironment("XDG_DATA_HOME", c.xdgHome);
        EXPECT_EQ(applicationDataFolder(), c.expected);
        EXPECT_EQ(applicationDataPath(QStringLiteral("Working/ABC")), c.expected + QStringLiteral("/Working/ABC"));
    }
}

TEST(AppPathsTest, ScopedDataHomeRedirectsTheDataFolder)
{
    const testing::ScopedDataHome home;
    EXPECT_EQ(applicationDataFolder(), QDir::cleanPath(home.path() + QStringLiteral("/Quorvel")));
    EXPECT_FALSE(QFile::exists(applicationDataFolder())); // not created by asking
}

TEST(AppPathsTest, PrivateFoldersAreCreatedWithMode0700)
{
    const testing::ScopedDataHome home;
    const QString nested = applicationDataPath(QStringLiteral("Working/Board"));
    ASSERT_TRUE(ensurePrivateFolder(nested));
    EXPECT_EQ(testing::fileMode(nested), 0700);

    // An existing folder with looser permissions is tightened.
    const QString existing = applicationDataPath(QStringLiteral("Open"));
    // The mode mkpath() gives depends on the umask, so the chmod below makes the starting mode a
    // known 0755.
    QDir().mkpath(existing);
    ::chmod(QFile::encodeName(existing).constData(), 0755);
    ASSERT_TRUE(ensurePrivateFolder(existing));
    EXPECT_EQ(testing::fileMode(existing), 0700);
    ASSERT_TRUE(ensurePrivateFolder(existing)); // idempotent
}

TEST(AppPathsTest, PrivateFolderRefusesFilesAndLinks)
{
    testing::TempFolder folder;
    testing::writeFileBytes(folder.file(QStringLiteral("file")), "x");
    QDir().mkpath(folder.file(QStringLiteral("real")));
    // The target is relative to the link's own folder, so the link leads to a real directory. A
    // check that followed it would accept it.
    ASSERT_EQ(::symlink("real", QFile::encodeName(folder.file(QStringLiteral("link"))).constData()), 0);
    EXPECT_FALSE(ensurePrivateFolder(folder.file(QStringLiteral("file"))));
    EXPECT_FALSE(ensurePrivateFolder(folder.file(QStringLiteral("link"))));
}

} // namespace
} // namespace quorvel
