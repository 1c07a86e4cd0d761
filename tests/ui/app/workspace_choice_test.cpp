/*
 * Checks how the start-up arguments and one environment variable decide which workspace is opened.
 * A table of argument lists runs through one fixture, which swaps folder placeholders for
 * temporary paths and counts the openings of the user's workspace, so a row can tell a deliberate
 * use of it from a fallback. A further test follows the scratch folder of a font lab launch from
 * creation to removal. The last one covers the choice of window content from the same kind of
 * arguments.
 */
#include "ui/app/workspace_choice.h"
#include "support/test_support.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel::testing {
namespace {

using LaunchSource = WorkspaceLaunch::Source;

// One row of the table below. The defaults leave the environment variable unset and expect a
// failure, since an empty chosen means that the choice has to throw.
struct ChoiceCase {
    const char* name;
    QStringList arguments; // "<usable>" and "<unusable>" stand for folders
    bool environment = false;
    // Only read when environment is true; false then puts the plain file's path into the variable.
    bool environmentUsable = true;
    std::optional<LaunchSource> chosen; // nothing: the start fails loudly
    bool aiRootSet = false;
};

class WorkspaceChoice : public ::testing::Test {
protected:
    // The opener for the user's workspace captures this fixture to count its calls, so the result
    // must not outlive the test.
    WorkspaceChoiceInputs inputs(const ChoiceCase& item)
    {
        WorkspaceChoiceInputs in;
        for (const QString& argument : item.arguments) {
            if (argument == QStringLiteral("<usable>"))
                in.arguments.append(usable.path());
            else if (argument == QStringLiteral("<unusable>"))
                in.arguments.append(unusable());
            else
                in.arguments.append(argument);
        }
        if (item.environment)
            in.environment.insert(QStringLiteral("QUORVEL_MCP_QA_WORKSPACE"), item.environmentUsable ? environmentFolder.path() : unusable());
        in.scratchParent = scratch.path();
        in.openTestFolder = [](const QString& folder) { return WorkspaceStore::openFolder(folder); };
        in.openUserWorkspace = [this] {
            ++userOpens;
            return WorkspaceStore::openFolder(userFolder.path());
        };
        return in;
    }

    // A plain file where a folder is expected.
    QString unusable() const { return blocker.file(QStringLiteral("not-a-folder")); }

    // A regular file at the path rules out both opening and creating a folder there, which a
    // merely missing path would not.
    void SetUp() override { writeFileBytes(unusable(), "x"); }

    ScopedDataHome home;
    TempFolder usable, environmentFolder, userFolder, scratch, blocker;
    int userOpens = 0;
};

TEST_F(WorkspaceChoice, FirstRequestedAlternativeWinsAndAFailingTestFolderStopsTheStart)
{
    const ChoiceCase cases[] = {
        {"nothing asked", {}, false, true, LaunchSource::User},
        {"test app folder", {"--mcp-test-app", "<usable>"}, false, true, LaunchSource::TestApp, true},
        {"test app over environment", {"--mcp-test-app", "<usable>"}, true, true, LaunchSource::TestApp, true},
        {"environment folder", {}, true, true, LaunchSource::Environment},
        {"font lab over test app", {"--font-lab", "--mcp-test-app", "<usable>"}, false, true, LaunchSource::FontLab},
        {"layout lab leaves the choice alone", {"--layout-lab"}, true, true, LaunchSource::Environment},
        {"unusable test app folder", {"--mcp-test-app", "<unusable>"}, true, true, std::nullopt},
        {"test app without a folder", {"--mcp-test-app"}, false, true, std::nullopt},
        {"unusable environment folder", {}, true, false, std::nullopt},
        {"only the first test app counts", {"--mcp-test-app", "<unusable>", "--mcp-test-app", "<usable>"}, false, true, std::nullopt},
    };
    for (const ChoiceCase& item : cases) {
        SCOPED_TRACE(item.name);
        // The rows share one fixture, so the count of the previous row must not leak into this
        // one.
        userOpens = 0;
        const WorkspaceChoiceInputs in = inputs(item);
        // Rows without an expected source end here; dereferencing item.chosen further down would
        // be undefined for them.
        if (!item.chosen) {
            EXPECT_THROW(chooseWorkspace(in), WorkspaceChoiceError);
            EXPECT_EQ(userOpens, 0) << "never falls through to the user's workspace";
            continue;
        }
        const WorkspaceLaunch launch = chooseWorkspace(in);
        EXPECT_EQ(launch.source, *item.chosen);
        EXPECT_EQ(launch.aiChangeStorageRoot.has_value(), item.aiRootSet);
        EXPECT_EQ(userOpens, *item.chosen == LaunchSource::User ? 1 : 0);
        if (*item.chosen == LaunchSource::TestApp) {
            EXPECT_EQ(launch.store->workspaceURL(), QDir(usable.path()).absolutePath());
            EXPECT_EQ(*launch.aiChangeStorageRoot, usable.path() + QStringLiteral("/.quorvel-ai/"));
        }
    }
}

TEST_F(WorkspaceChoice, FontLabFolderIsPrivateAndRemovedWithTheLaunch)
{
    // Kept outside the inner scope so that the path can still be looked up after the launch, and
    // the scratch folder it holds, is destroyed.
    QString folder;
    {
        const WorkspaceLaunch launch = chooseWorkspace(inputs({"font lab", {"--font-lab"}, false, true, LaunchSource::FontLab}));
        ASSERT_TRUE(launch.scratch);
        folder = launch.scratch->path();
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("quorvel-font-lab-")));
        // The prefix is 17 characters long, so mid(17) leaves the unique part: 32 hexadecimal
        // digits and 4 hyphens make the 36 checked below, with no room for braces.
        const QString uuid = QFileInfo(folder).fileName().mid(17);
        EXPECT_EQ(uuid, uuid.toUpper());
        EXPECT_EQ(uuid.size(), 36);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the file type bits. What stays must be full access for the owner and none
        // for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(launch.store->workspaceURL(), folder);
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(WindowContentChoice, FontLabNeedsAPathAndWinsOverTheLayoutLab)
{
    EXPECT_EQ(windowContent({}), WindowContent::Workspace);
    EXPECT_EQ(windowContent({QStringLiteral("--font-lab")}), WindowContent::Workspace);
    // Here /x follows --font-lab, which is what the line before lacks, and the font lab then wins
    // although --layout-lab is given too.
    EXPECT_EQ(windowContent({QStringLiteral("--font-lab"), QStringLiteral("/x"), QStringLiteral("--layout-lab")}), WindowContent::FontLab);
    EXPECT_EQ(windowContent({QStringLiteral("--layout-lab")}), WindowContent::LayoutLab);
}

} // namespace
} // namespace quorvel::testing
