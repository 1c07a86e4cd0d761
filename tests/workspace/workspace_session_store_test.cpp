/*
 * Checks how window sessions are kept for each workspace folder as JSON text in the user defaults,
 * and how they come back from there. The fixture gives each test its own settings file, over which
 * the test builds a session store. Results are read from the store itself, or through a second
 * UserDefaults on the same file, which proves that a change reached the disk and not just memory.
 * The tests follow a session from first launch through restoring, quitting and closing to damaged
 * data.
 */
#include "support/test_support.h"

#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "workspace/workspace_session_store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel::testing {
namespace {

class WindowSessions : public ::testing::Test {
protected:
    QString settingsFile() const { return home.path() + QStringLiteral("/sessions.conf"); }
    // Returns an object whose keys are workspace paths and whose values are arrays of sessions.
    // Call it only after a store has written the key, because the string is dereferenced without a
    // check.
    QJsonObject storedValue()
    {
        UserDefaults reread(settingsFile());
        return QJsonDocument::fromJson(reread.string(QString::fromLatin1(WorkspaceSessionStore::key))->toUtf8()).object();
    }

    // Must stay declared before the defaults, whose initializer calls settingsFile and so needs
    // the folder's path already.
    ScopedDataHome home;
    UserDefaults defaults{settingsFile()};
    // Nothing is created at this path; here it serves only as the key for the list of windows.
    const QString workspace = QStringLiteral("/data/Library");
};

TEST_F(WindowSessions, FirstWindowShowsTheWaitingRoomAndIsStored)
{
    WorkspaceSessionStore store(defaults);
    const QUuid id = store.initialWindowID(workspace);
    // Asking again returns the stored window instead of adding another, which is why the list
    // below holds exactly one.
    EXPECT_EQ(store.initialWindowID(workspace), id);

    const QJsonArray list = storedValue().value(workspace).toArray();
    ASSERT_EQ(list.size(), 1);
    const QJsonObject session = list.first().toObject();
    EXPECT_EQ(session.value(QStringLiteral("id")).toString(), uuidText(id));
    EXPECT_TRUE(session.value(QStringLiteral("expandedProjectIDs")).isArray());
    EXPECT_EQ(session.value(QStringLiteral("showInbox")), QJsonValue(true));
    // Values that are not set are left out of the record rather than written as null.
    EXPECT_FALSE(session.contains(QStringLiteral("boardID")));
    EXPECT_FALSE(session.contains(QStringLiteral("focusedProjectID")));
}

TEST_F(WindowSessions, RoundTripThroughUserDefaults)
{
    const QUuid project = makeUuid();
    // Supplies the expanded projects a new window starts with. The entry that is not an id is
    // skipped, leaving a set of one.
    defaults.setValue(QString::fromLatin1(WorkspaceSessionStore::expandedProjectsKey),
        QJsonArray{uuidText(project), QStringLiteral("not a uuid")});
    // Declared outside the block so that it outlives the first store. The comparison further down
    // uses a new UserDefaults and a new store, so equality can come only from the file.
    WorkspaceWindowSession edited;
    {
        WorkspaceSessionStore store(defaults);
        const QUuid first = store.initialWindowID(workspace);
        const QUuid board = makeUuid();
        const WorkspaceWindowSession second = store.createWindow(workspace, board, makeUuid());
        EXPECT_EQ(second.showInbox, false);
        EXPECT_EQ(second.expandedProjectIDs, QSet<QUuid>{project});
        // A window without a board does not show the Waiting Room by itself: other windows exist
        // here, whereas the same call on an empty list gives true.
        EXPECT_EQ(store.createWindow(workspace, std::nullopt, makeUuid()).showInbox, false);
        // An existing id returns its session unchanged, whatever board is given.
        EXPECT_EQ(store.createWindow(workspace, makeUuid(), second.id), second);

        edited = second;
        edited.focusedProjectID = project;
        edited.expandedProjectIDs = {project, makeUuid()};
        // Leaves the session without a board, so the round trip also covers an absent value.
        edited.boardID.reset();
        edited.showInbox = true;
        store.update(edited, workspace);
        EXPECT_EQ(store.windows(workspace).size(), 3);
        // An update replaces the record in place, so the first window stays first and the edited
        // one is still found at index 1.
        EXPECT_EQ(store.windows(workspace).first().id, first);
    }
    UserDefaults reread(settingsFile());
    WorkspaceSessionStore restored(reread);
    EXPECT_EQ(restored.windows(workspace).at(1), edited);
    // Other windows are handed out once per process.
    const QList<QUuid> others = restored.additionalWindowIDs(workspace, restored.windows(workspace).first().id);
    // Three windows less the one passed in. The second call leaves out no real window and still
    // returns nothing, so the passed window counts as handed out too.
    EXPECT_EQ(others.size(), 2);
    EXPECT_TRUE(restored.additionalWindowIDs(workspace, QUuid()).isEmpty());
    // Two spellings of one folder share one list.
    EXPECT_EQ(restored.windows(QStringLiteral("/data/./x/../Library")).size(), 3);
}

TEST_F(WindowSessions, QuittingKeepsEverySessionAndClosingForgetsOne)
{
    WorkspaceSessionStore store(defaults);
    const QUuid first = store.initialWindowID(workspace);
    const WorkspaceWindowSession second = store.createWindow(workspace, makeUuid(), makeUuid());

    // Windows also close while the application quits. Ignoring close and update during that time
    // keeps the list as it was, so the next launch can restore it.
    store.isTerminating = true;
    store.close(first, workspace);
    WorkspaceWindowSession changed = second;
    changed.boardID.reset();
    store.update(changed, workspace);
    EXPECT_EQ(store.windows(workspace).size(), 2);
    EXPECT_EQ(store.windows(workspace).at(1), second);

    store.isTerminating = false;
    store.close(second.id, workspace);
    store.update(second, workspace); // a closed window does not come back
    store.close(first, workspace);
    EXPECT_TRUE(store.windows(workspace).isEmpty());
    // Closing the last window leaves an empty array under the workspace instead of removing the
    // key.
    EXPECT_TRUE(storedValue().value(workspace).isArray());
    EXPECT_TRUE(storedValue().value(workspace).toArray().isEmpty());
    // The next launch starts afresh with the Waiting Room.
    EXPECT_EQ(store.createWindow(workspace, std::nullopt, makeUuid()).showInbox, true);

    // Without a workspace nothing is stored.
    const WorkspaceWindowSession loose = store.createWindow(QString(), std::nullopt, makeUuid());
    EXPECT_EQ(loose.showInbox, true);
    EXPECT_TRUE(store.windows(QString()).isEmpty());
}

TEST_F(WindowSessions, AnUnchangedRecordLeavesTheSettingsFileAlone)
{
    WorkspaceSessionStore store(defaults);
    const WorkspaceWindowSession session = store.createWindow(workspace, makeUuid(), makeUuid());
    const QFileInfo before(settingsFile());
    ASSERT_TRUE(before.exists());
    const QByteArray bytes = readFileBytes(settingsFile());
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(settingsFile()).constData(), &first), 0);

    for (int i = 0; i < 20; ++i)
        store.update(session, workspace);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(settingsFile()).constData(), &after), 0);
    // Equal bytes alone would not reveal a rewrite: replacing the file gives it a new inode, and
    // writing in place moves its modification time.
    EXPECT_EQ(after.st_ino, first.st_ino) << "the file was not replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(readFileBytes(settingsFile()), bytes);

    WorkspaceWindowSession changed = session;
    // A real change must still get through, so the skipped writes above cannot come from updates
    // being dropped altogether.
    changed.showInbox = true;
    store.update(changed, workspace);
    EXPECT_EQ(storedValue().value(workspace).toArray().first().toObject().value(QStringLiteral("showInbox")), QJsonValue(true));
}

TEST_F(WindowSessions, ADamagedStoredValueStartsEmpty)
{
    QJsonObject good{{QStringLiteral("id"), uuidText(makeUuid())}, {QStringLiteral("expandedProjectIDs"), QJsonArray{}}};
    // Lacks the list of expanded projects. One bad record spoils the whole stored value, so even
    // the good session of the other workspace is not loaded.
    QJsonObject bad{{QStringLiteral("id"), uuidText(makeUuid())}};
    QJsonObject value{{workspace, QJsonArray{good}}, {QStringLiteral("/other"), QJsonArray{bad}}};
    defaults.setValue(QString::fromLatin1(WorkspaceSessionStore::key),
        QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
    WorkspaceSessionStore store(defaults);
    EXPECT_TRUE(store.windows(workspace).isEmpty());

    value.remove(QStringLiteral("/other"));
    defaults.setValue(QString::fromLatin1(WorkspaceSessionStore::key),
        QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
    // A new store is built over the mended value, so nothing the first one read can carry over.
    WorkspaceSessionStore intact(defaults);
    EXPECT_EQ(intact.windows(workspace).size(), 1);
}

} // namespace
} // namespace quorvel::testing
