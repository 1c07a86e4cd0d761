/*
 * Exercises creating, renaming and deleting projects against real folders, checking both the
 * resulting listing and what open boards are told. Each test lays out its folders through the
 * fixture and then opens the store, which takes in what it finds on disk. The fixture's sessions
 * object stands for the open boards: tests fill its open set and failSave flag beforehand, then
 * read its log, locations and holds. Refused operations are compared by their message through
 * failureOf.
 */
#include "workspace_test_support.h"

#include "platform/uuid_text.h"
#include "workspace/project_metadata.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

TEST(ProjectOperations, CreateTakesTheNextFreeFolderName)
{
    WorkspaceFixture fixture;
    // A plain file is enough to occupy the name, so " Ideas " is trimmed to "Ideas", found taken,
    // and becomes "Ideas 2".
    writeFileBytes(fixture.path(QStringLiteral("Ideas")), "a file");
    WorkspaceStore& store = fixture.open();
    const ProjectInfo project = awaitResult(store.createProject(QStringLiteral(" Ideas ")));
    EXPECT_EQ(project.name, QStringLiteral("Ideas 2"));
    EXPECT_TRUE(project.boards.isEmpty());
    const ProjectMetadata metadata = ProjectMetadata::read(project.url);
    EXPECT_EQ(metadata.projectID, project.id);
    // Compares exact bytes, so key order, spacing and the version number all belong to the format
    // on disk.
    EXPECT_EQ(readFileBytes(project.url + QStringLiteral("/.quorvel-project.json")),
        "{\"format\":\"quorvel.project\",\"formatVersion\":1,\"projectID\":\"" + uuidText(project.id).toUtf8() + "\"}");
    EXPECT_EQ(store.projects(), QList<ProjectInfo>{project});
}

TEST(ProjectOperations, RenameMovesTheFolderAndRepointsOpenBoards)
{
    WorkspaceFixture fixture;
    const QUuid id = fixture.makeProject(QStringLiteral("Old"));
    const QUuid board = fixture.makeBoard(fixture.path(QStringLiteral("Old/B.quorvel")));
    fixture.makeProject(QStringLiteral("Other"));
    fixture.sessions->open.insert(board);
    WorkspaceStore& store = fixture.open();

    const qint64 revision = store.treeRevision();
    // The trailing space trims away to the current name, so nothing changes and the revision must
    // not move.
    awaitResult(store.renameProject(id, QStringLiteral("Old ")));
    EXPECT_EQ(store.treeRevision(), revision);

    EXPECT_TRUE(failureOf(store.renameProject(id, QStringLiteral("Other"))));
    EXPECT_TRUE(QDir(fixture.path(QStringLiteral("Old"))).exists());

    awaitResult(store.renameProject(id, QStringLiteral("New")));
    EXPECT_TRUE(fixture.project(QStringLiteral("New")));
    EXPECT_EQ(fixture.project(QStringLiteral("New"))->id, id);
    EXPECT_EQ(fixture.sessions->locations.value(board), fixture.path(QStringLiteral("New/B.quorvel")));
    // The log shows that a hold was taken on the board; a count of zero shows it was released
    // again after the move.
    EXPECT_EQ(fixture.sessions->holds, 0);
    EXPECT_TRUE(fixture.sessions->log.contains(QStringLiteral("hold ") + uuidText(board).left(8)));
}

TEST(ProjectOperations, DeleteTrashesTheFolderOrResumesEveryBoard)
{
    WorkspaceFixture fixture;
    const QUuid id = fixture.makeProject(QStringLiteral("Gone"));
    const QUuid first = fixture.makeBoard(fixture.path(QStringLiteral("Gone/A.quorvel")));
    const QUuid second = fixture.makeBoard(fixture.path(QStringLiteral("Gone/B.quorvel")));
    fixture.sessions->open = {first, second};
    fixture.sessions->failSave = true;
    WorkspaceStore& store = fixture.open();

    EXPECT_EQ(failureOf(store.deleteProject(id)), QStringLiteral("save failed"));
    EXPECT_TRUE(QDir(fixture.path(QStringLiteral("Gone"))).exists());
    const QString a = uuidText(first).left(8);
    const QString b = uuidText(second).left(8);
    // Both boards are stopped before either is resumed, and the failed save must resume both of
    // them.
    EXPECT_EQ(fixture.sessions->log.filter(QStringLiteral("Metadata")),
        (QStringList{QStringLiteral("stopMetadata ") + a, QStringLiteral("stopMetadata ") + b,
            QStringLiteral("resumeMetadata ") + a, QStringLiteral("resumeMetadata ") + b}));

    fixture.sessions->failSave = false;
    fixture.sessions->log.clear();
    awaitResult(store.deleteProject(id));
    EXPECT_EQ(fixture.trashed, QStringList{fixture.path(QStringLiteral("Gone"))});
    EXPECT_TRUE(fixture.sessions->log.contains(QStringLiteral("remove ") + a));
    EXPECT_TRUE(fixture.sessions->log.contains(QStringLiteral("remove ") + b));
    EXPECT_TRUE(store.projects().isEmpty());
    // A deleted id gets the same message as a missing workspace folder.
    EXPECT_EQ(failureOf(store.deleteProject(id)), QStringLiteral("Choose a workspace folder to continue."));
}

} // namespace
} // namespace quorvel::testing
