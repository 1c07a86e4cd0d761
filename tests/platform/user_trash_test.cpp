/*
 * Checks where UserTrash::moveToTrash puts a board package and what it leaves behind on failure.
 * The fixture builds a small tree in a scratch folder, and each test points HOME and XDG_DATA_HOME
 * into that tree before the call, so the trash is looked for there. Both tests also expect the
 * process's working folder to stay empty, whether the move succeeds or not.
 */
#include "platform/user_trash.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// A home folder, a working folder and a board package, all on one volume,
// with the process working in the working folder.
class UserTrashTest : public ::testing::Test {
protected:
    // The folders come first, since the manifest is written into one of them, and the old working
    // folder is noted before it is changed. Nothing is made below home, so the data folder is
    // missing when a test begins.
    void SetUp() override
    {
        QDir root(scratch.path());
        root.mkpath(QStringLiteral("home"));
        root.mkpath(QStringLiteral("working"));
        root.mkpath(QStringLiteral("workspace/Spring.quorvel"));
        writeFileBytes(package() + QStringLiteral("/manifest.json"), "{}");
        previousFolder = QDir::currentPath();
        QDir::setCurrent(scratch.path() + QStringLiteral("/working"));
    }

    // The working folder belongs to the whole process. It is put back before the fixture's
    // members, scratch among them, are destroyed.
    void TearDown() override { QDir::setCurrent(previousFolder); }

    QString package() const { return scratch.path() + QStringLiteral("/workspace/Spring.quorvel"); }
    // Hidden entries count too, so a stray dot file would show up.
    QStringList workingFolderEntries() const
    {
        return QDir(scratch.path() + QStringLiteral("/working")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempFolder scratch;
    QString previousFolder;
};

TEST_F(UserTrashTest, AMissingDataFolderIsMadeAndTheItemLandsInTheHomeTrash)
{
    ScopedEnvironment home("HOME", scratch.path() + QStringLiteral("/home"));
    ScopedEnvironment data("XDG_DATA_HOME", scratch.path() + QStringLiteral("/home/.local/share"));

    ASSERT_TRUE(UserTrash::moveToTrash(package()));

    EXPECT_FALSE(QFileInfo::exists(package()));
    // The package moves as a whole and keeps its name, so its manifest is found one level further
    // down.
    const QString trashed = scratch.path() + QStringLiteral("/home/.local/share/Trash/files/Spring.quorvel/manifest.json");
    EXPECT_TRUE(QFileInfo::exists(trashed));
    EXPECT_TRUE(workingFolderEntries().isEmpty()) << workingFolderEntries().join(QLatin1Char(' ')).toStdString();
    // A mask of the six group and other bits: a single one of them set on the Trash folder makes
    // the check fail.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFile::permissions(scratch.path() + QStringLiteral("/home/.local/share/Trash")) & others)
        << "the Trash is private";
}

TEST_F(UserTrashTest, ATrashThatCannotBeMadeLeavesTheItemWhereItWas)
{
    // The data folder would have to be made inside a regular file.
    writeFileBytes(scratch.path() + QStringLiteral("/home/blocked"), "not a folder");
    ScopedEnvironment home("HOME", scratch.path() + QStringLiteral("/home"));
    ScopedEnvironment data("XDG_DATA_HOME", scratch.path() + QStringLiteral("/home/blocked/share"));

    EXPECT_FALSE(UserTrash::moveToTrash(package()));

    // Looking for the manifest, not just the folder, also catches a package that was left in place
    // but emptied.
    EXPECT_TRUE(QFileInfo::exists(package() + QStringLiteral("/manifest.json")));
    EXPECT_TRUE(workingFolderEntries().isEmpty()) << workingFolderEntries().join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace quorvel::testing
