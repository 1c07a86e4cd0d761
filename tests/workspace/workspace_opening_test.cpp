/*
 * Covers what opening a workspace folder creates, keeps, adopts or refuses. The tests place files
 * in the folder first, open or reopen it, and then compare the store's state with the workspace
 * file and the hidden system folder that holds the Waiting Room. The last test builds stores
 * straight from their services instead, to check which folder is chosen at start-up and what is
 * remembered in the defaults.
 */
#include "workspace_test_support.h"

#include "platform/app_paths.h"
#include "platform/uuid_text.h"
#include "workspace/workspace_metadata.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Hidden entries are listed too, so a leftover ".creating.quorvel" would be seen.
QStringList systemEntries(const WorkspaceFixture& fixture)
{
    return QDir(fixture.path(QStringLiteral(".quorvel-system"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(WorkspaceOpening, FirstOpeningWritesTheWorkspaceFileAndTheWaitingRoom)
{
    WorkspaceFixture fixture;
    WorkspaceStore& store = fixture.open();

    ASSERT_TRUE(store.inbox());
    const BoardInfo inbox = *store.inbox();
    // The shown title is fixed and differs from both the package name and the stored title, which
    // are "Inbox".
    EXPECT_EQ(inbox.title, QStringLiteral("Waiting Room"));
    EXPECT_TRUE(inbox.isInbox);
    EXPECT_FALSE(inbox.projectID);
    EXPECT_EQ(inbox.url, fixture.path(QStringLiteral(".quorvel-system/Inbox.quorvel")));
    EXPECT_EQ(systemEntries(fixture), QStringList{QStringLiteral("Inbox.quorvel")});
    EXPECT_EQ(boardTitleInDatabase(inbox.url), QStringLiteral("Inbox"));

    const WorkspaceMetadata metadata = WorkspaceMetadata::read(fixture.root());
    // The file is compared byte for byte, so key order and the absence of spaces matter. The ids
    // are only known after opening and are filled in from what was read back.
    const QByteArray expected = "{\"format\":\"quorvel.workspace\",\"formatVersion\":1,\"inboxBoardID\":\""
        + uuidText(inbox.id).toUtf8() + "\",\"workspaceID\":\"" + uuidText(metadata.workspaceID).toUtf8() + "\"}";
    EXPECT_EQ(readFileBytes(fixture.path(QStringLiteral(".quorvel-workspace.json"))), expected);

    EXPECT_EQ(store.workspaceURL(), fixture.root());
    // The first scan on opening already counts as one revision.
    EXPECT_EQ(store.treeRevision(), 1);
    EXPECT_FALSE(store.errorMessage());
    EXPECT_FALSE(store.inboxError());
    EXPECT_TRUE(store.projects().isEmpty());
    EXPECT_EQ(store.referenceContainers(), QList<BoardInfo>{inbox});
    // A folder opened by the application itself is not remembered.
    EXPECT_FALSE(fixture.defaults->contains(QStringLiteral("quorvel.workspace.path")));
}

TEST(WorkspaceOpening, ReopeningKeepsIdentitiesAndNeverRebuildsALostWaitingRoom)
{
    WorkspaceFixture fixture;
    fixture.open();
    const QUuid workspaceID = WorkspaceMetadata::read(fixture.root()).workspaceID;
    const QString inboxPath = fixture.store().inbox()->url;

    fixture.reopen();
    EXPECT_EQ(WorkspaceMetadata::read(fixture.root()).workspaceID, workspaceID);

    // Removes the package behind the store's back; the loss shows only after the refresh.
    QDir(inboxPath).removeRecursively();
    fixture.store().refresh();
    EXPECT_FALSE(fixture.store().inbox());
    EXPECT_EQ(fixture.store().inboxError(),
        QStringLiteral("The Waiting Room is unavailable. Restore its package or try reopening Quorvel."));
    fixture.reopen();
    EXPECT_FALSE(fixture.store().inbox());
    // Reopening must not put an empty board where the user's own was lost, so the system folder
    // stays empty.
    EXPECT_TRUE(systemEntries(fixture).isEmpty());
}

TEST(WorkspaceOpening, WorkspaceFileNeedsOnlyItsRequiredKeys)
{
    WorkspaceFixture fixture;
    const QString file = fixture.path(QStringLiteral(".quorvel-workspace.json"));
    // The format name and version are wrong and the inbox id is absent, yet the folder opens,
    // since only the workspace id is required.
    writeFileBytes(file, "{\"format\":\"other\",\"formatVersion\":99,\"workspaceID\":\"" + uuidText(makeUuid()).toUtf8() + "\",\"extra\":1}");
    EXPECT_NO_THROW(fixture.open());
    EXPECT_TRUE(fixture.store().inbox());

    WorkspaceFixture broken;
    // Here the workspace id is missing, and opening has to fail before the system folder is
    // created.
    writeFileBytes(broken.path(QStringLiteral(".quorvel-workspace.json")), "{\"format\":\"quorvel.workspace\",\"formatVersion\":1}");
    EXPECT_ANY_THROW(broken.open());
    EXPECT_FALSE(QDir(broken.path(QStringLiteral(".quorvel-system"))).exists());
}

TEST(WorkspaceOpening, LeftoverPackageUnderConstruction)
{
    // An interrupted first opening left a complete package: it is finished.
    WorkspaceFixture complete;
    const QUuid id = complete.makeBoard(complete.path(QStringLiteral(".quorvel-system/.creating.quorvel")), QStringLiteral("Inbox"));
    complete.open();
    ASSERT_TRUE(complete.store().inbox());
    // The same id shows that the package was taken over and not built anew.
    EXPECT_EQ(complete.store().inbox()->id, id);

    // A half-built one holds nothing of the user's and must not block every
    // later opening: it is replaced by a new Waiting Room.
    WorkspaceFixture broken;
    // An empty manifest cannot be read, which marks the package as incomplete.
    writeFileBytes(broken.path(QStringLiteral(".quorvel-system/.creating.quorvel/manifest.json")), "");
    broken.open();
    ASSERT_TRUE(broken.store().inbox());
    EXPECT_EQ(systemEntries(broken), QStringList{QStringLiteral("Inbox.quorvel")});
}

TEST(WorkspaceOpening, AdoptsASingleCandidateUnderItsOwnName)
{
    WorkspaceFixture fixture;
    writeFileBytes(fixture.path(QStringLiteral(".quorvel-workspace.json")),
        "{\"format\":\"quorvel.workspace\",\"formatVersion\":1,\"workspaceID\":\"" + uuidText(makeUuid()).toUtf8() + "\"}");
    // The workspace file above names no inbox, so the store has to look for a package in the
    // system folder.
    const QUuid id = fixture.makeBoard(fixture.path(QStringLiteral(".quorvel-system/Captures.quorvel")));
    // The upper-case extension does not count as a package here, which leaves Captures as the
    // single candidate.
    fixture.makeBoard(fixture.path(QStringLiteral(".quorvel-system/Upper.QUORVEL")));
    fixture.open();
    ASSERT_TRUE(fixture.store().inbox());
    EXPECT_EQ(fixture.store().inbox()->id, id);
    EXPECT_TRUE(fixture.store().inbox()->url.endsWith(QStringLiteral("/Captures.quorvel")));
}

TEST(WorkspaceOpening, StartUpUsesTheRememberedPathElseTheDefaultFolder)
{
    WorkspaceFixture fixture;
    // The stores below share these defaults one after another, so the path remembered by one
    // decides what the next one opens.
    WorkspaceServices services;
    services.packages = fixture.packages;
    services.sessions = fixture.sessions;
    services.defaults = fixture.defaults.get();

    {
        // Nothing is remembered yet, so the default folder is opened and its path is stored for
        // the next start.
        WorkspaceStore store(services);
        const QString library = applicationDataPath(QStringLiteral("Library"));
        EXPECT_EQ(store.workspaceURL(), library);
        EXPECT_TRUE(store.inbox());
        EXPECT_EQ(fixture.defaults->string(QStringLiteral("quorvel.workspace.path")), library);
    }

    fixture.defaults->setValue(QStringLiteral("quorvel.workspace.path"), fixture.root());
    {
        // The remembered path now takes precedence over the default folder.
        WorkspaceStore store(services);
        EXPECT_EQ(store.workspaceURL(), fixture.root());
    }

    // A remembered folder that cannot be opened shows why; the default
    // folder is not tried behind the user's back.
    writeFileBytes(fixture.path(QStringLiteral(".quorvel-workspace.json")), "not json");
    // This constructor reports the failure through errorMessage() and leaves the workspace path
    // empty instead of throwing.
    WorkspaceStore store(services);
    EXPECT_TRUE(store.workspaceURL().isEmpty());
    EXPECT_TRUE(store.errorMessage());
    // The remembered path survives the failure, so a later start can try the same folder again.
    EXPECT_EQ(fixture.defaults->string(QStringLiteral("quorvel.workspace.path")), fixture.root());
}

} // namespace
} // namespace quorvel::testing
