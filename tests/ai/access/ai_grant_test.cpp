/*
 * Checks how AI access grants are stored in the settings, read back, migrated and carried over to
 * a renamed workspace, and how a workspace gets its key and identifier. The fixture gives each
 * test its own settings file and workspace folder, and computes the key under which the store
 * keeps its values. Tests write raw settings under that key plus suffixes such as .level, .inbox,
 * .excluded and .readonly, or go through the store, and then compare the two views. The identity
 * tests do without the fixture and work on real files and links.
 */
#include "ai/access/ai_grant.h"
#include "ai/access/ai_workspace_identity.h"
#include "platform/atomic_file.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "support/test_support.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

// As text this ID sorts before kGrantBoardB, 0A before FF, which the test of the array order
// relies on. The parse result is dereferenced unchecked, so the literals must stay valid UUIDs.
const QUuid kGrantBoardA = *parseUuid(u"0A6A2B8C-7E3F-4D2B-9C1A-000000000001");
const QUuid kGrantBoardB = *parseUuid(u"FF6A2B8C-7E3F-4D2B-9C1A-000000000002");
const QUuid kGrantInbox = *parseUuid(u"5B6A2B8C-7E3F-4D2B-9C1A-000000000003");

class AIGrantFixture : public ::testing::Test {
protected:
    AIGrantFixture()
        : defaults(folder.file(QStringLiteral("Settings.conf")))
        , grants(defaults)
        , workspace(folder.file(QStringLiteral("Workspace")))
    {
        // The folder is created before its key is computed, so the key is taken from a path that
        // can be resolved, as it will be in the tests.
        QDir().mkpath(workspace);
        key = AIGrantStore::grantKey(workspace);
    }

    // The order of these members matters: the settings file lies in the folder and the store is
    // built on the settings, so each must be constructed before the next.
    testing::TempFolder folder;
    UserDefaults defaults;
    AIGrantStore grants;
    QString workspace;
    QString key;
};

// One row of the table: stored writes raw settings for a key, and level is what reading that key
// must then give.
struct StoredGrantCase {
    const char* name;
    std::function<void(UserDefaults&, const QString& key)> stored;
    AIAccessLevel level;
};

// A known level text wins. Otherwise the bare Boolean decides, with false giving Off and true
// giving EditWithUndo, and when neither is stored the result is EditWithUndo as well.
TEST_F(AIGrantFixture, StoredLevelFollowsLevelKeyThenOlderBoolean)
{
    const QList<StoredGrantCase> cases{
        {"nothing stored", [](UserDefaults&, const QString&) {}, AIAccessLevel::EditWithUndo},
        {"bare false", [](UserDefaults& d, const QString& k) { d.setValue(k, false); }, AIAccessLevel::Off},
        {"bare true", [](UserDefaults& d, const QString& k) { d.setValue(k, true); }, AIAccessLevel::EditWithUndo},
        {"level wins over bare false",
         [](UserDefaults& d, const QString& k) {
             d.setValue(k, false);
             d.setValue(k + ".level", QStringLiteral("editWithUndo"));
         },
         AIAccessLevel::EditWithUndo},
        {"unknown level, no bare", [](UserDefaults& d, const QString& k) { d.setValue(k + ".level", QStringLiteral("admin")); },
         AIAccessLevel::EditWithUndo},
        {"unknown level, bare false",
         [](UserDefaults& d, const QString& k) {
             // Level texts are case sensitive: ReadOnly is not readOnly, so it counts as unknown
             // and the bare false decides.
             d.setValue(k + ".level", QStringLiteral("ReadOnly"));
             d.setValue(k, false);
         },
         AIAccessLevel::Off},
        {"read only", [](UserDefaults& d, const QString& k) { d.setValue(k + ".level", QStringLiteral("readOnly")); },
         AIAccessLevel::ReadOnly},
    };
    int index = 0;
    for (const StoredGrantCase& c : cases) {
        // Each row gets a key of its own, the fixture's key followed by 0, 1, 2 and so on, so that
        // values stored by one row cannot affect the next.
        const QString caseKey = key + QString::number(index++);
        c.stored(defaults, caseKey);
        EXPECT_EQ(AIGrantStore::storedLevel(caseKey, defaults), c.level) << c.name;
    }
}

TEST_F(AIGrantFixture, NeverConfiguredWorkspaceEditsWithUndoAndEmptyPathIsOff)
{
    const AIGrant grant = grants.load(workspace, kGrantInbox, QStringLiteral("never-seen"));
    EXPECT_EQ(grant.level, AIAccessLevel::EditWithUndo);
    EXPECT_TRUE(grant.excludedBoards.isEmpty());
    EXPECT_TRUE(grant.readOnlyBoards.isEmpty());
    // An empty path names no workspace, so it must not get the default of an unconfigured one.
    EXPECT_EQ(grants.load(QString(), kGrantInbox, QString()).level, AIAccessLevel::Off);
}

// The Boolean is false for Off alone, so reading it by itself tells only whether there is access.
// The exact level comes from the .level text.
TEST_F(AIGrantFixture, SettingLevelWritesLevelAndOlderBoolean)
{
    const QList<std::pair<AIAccessLevel, bool>> cases{{AIAccessLevel::Off, false},
                                                      {AIAccessLevel::ReadOnly, true},
                                                      {AIAccessLevel::DraftsOnly, true},
                                                      {AIAccessLevel::EditWithUndo, true}};
    for (const auto& [level, bare] : cases) {
        // All passes use the same key, so each one also shows that storing replaces the level left
        // by the pass before.
        grants.storeLevel(workspace, level, QStringLiteral("id"));
        EXPECT_EQ(defaults.string(key + ".level"), AIAccessLevels::toString(level));
        EXPECT_EQ(defaults.boolean(key), bare);
        EXPECT_EQ(grants.load(workspace, std::nullopt, QStringLiteral("id")).level, level);
    }
}

// A stored false turns into the inbox ID in the .excluded array, and the flag is removed.
TEST_F(AIGrantFixture, OlderWaitingRoomFlagMigratesOnce)
{
    defaults.setValue(key + ".inbox", false);
    AIGrant grant = grants.load(workspace, kGrantInbox, QStringLiteral("id"));
    EXPECT_TRUE(grant.excludedBoards.contains(kGrantInbox));
    EXPECT_FALSE(defaults.contains(key + ".inbox"));
    EXPECT_EQ(defaults.array(key + ".excluded"), QJsonArray{uuidText(kGrantInbox)});
    // The flag is gone by now, so this load has to reach the same answer from the .excluded array
    // alone.
    grant = grants.load(workspace, kGrantInbox, QStringLiteral("id"));
    EXPECT_EQ(grant.excludedBoards, QSet<QUuid>{kGrantInbox});
}

TEST_F(AIGrantFixture, OlderWaitingRoomFlagStaysWhenTrueOrWithoutWaitingRoom)
{
    // A true flag hides nothing, so there is nothing to move and it stays in place.
    defaults.setValue(key + ".inbox", true);
    EXPECT_TRUE(grants.load(workspace, kGrantInbox, QStringLiteral("id")).excludedBoards.isEmpty());
    EXPECT_TRUE(defaults.contains(key + ".inbox"));
    defaults.setValue(key + ".inbox", false);
    // Without an inbox ID the false flag cannot become an excluded board. It has to survive, or
    // the choice would be lost before a load that does have the ID.
    EXPECT_TRUE(grants.load(workspace, std::nullopt, QStringLiteral("id")).excludedBoards.isEmpty());
    EXPECT_TRUE(defaults.contains(key + ".inbox"));
}

TEST_F(AIGrantFixture, BoardAccessMovesBetweenSetsAndArraysAreSortedUpperCase)
{
    AIGrant grant;
    // B is hidden first, yet A must lead the stored array, so neither insertion order nor the hash
    // order of a set may show in the settings.
    grant.setAccess(kGrantBoardB, BoardAIAccess::Hidden);
    grant.setAccess(kGrantBoardA, BoardAIAccess::Hidden);
    grants.storeBoards(workspace, grant, QStringLiteral("id"));
    EXPECT_EQ(defaults.array(key + ".excluded"), (QJsonArray{uuidText(kGrantBoardA), uuidText(kGrantBoardB)}));

    // Changing B to read only has to take it out of .excluded as well as put it into .readonly, so
    // storing must write both arrays.
    grant.setAccess(kGrantBoardB, BoardAIAccess::ReadOnly);
    grants.storeBoards(workspace, grant, QStringLiteral("id"));
    EXPECT_EQ(defaults.array(key + ".excluded"), QJsonArray{uuidText(kGrantBoardA)});
    EXPECT_EQ(defaults.array(key + ".readonly"), QJsonArray{uuidText(kGrantBoardB)});

    // This last change is checked in memory only. A must stay hidden while B is opened.
    grant.setAccess(kGrantBoardB, BoardAIAccess::ReadWrite);
    EXPECT_EQ(grant.access(kGrantBoardB), BoardAIAccess::ReadWrite);
    EXPECT_EQ(grant.access(kGrantBoardA), BoardAIAccess::Hidden);
}

// When the arrays disagree, the stricter answer wins, so a board listed as both hidden and read
// only is hidden.
TEST_F(AIGrantFixture, BoardInBothArraysReadsHiddenAndJunkIsSkipped)
{
    const QString lower = uuidText(kGrantBoardA).toLower();
    // The lower-case ID must parse to the same board as the upper-case one. The bad text here and
    // the number 7 below are dropped without losing the valid entries beside them.
    defaults.setValue(key + ".excluded", QJsonArray{lower, QStringLiteral("not-a-uuid")});
    defaults.setValue(key + ".readonly", QJsonArray{uuidText(kGrantBoardA), 7});
    const AIGrant grant = grants.load(workspace, std::nullopt, QStringLiteral("id"));
    EXPECT_EQ(grant.access(kGrantBoardA), BoardAIAccess::Hidden);
    EXPECT_EQ(grant.excludedBoards.size(), 1);
}

// Renaming changes the path and with it the key, so the grant can be found only through the
// identifier WS-1 given when it was stored.
TEST_F(AIGrantFixture, RenamedWorkspaceKeepsItsGrantThroughItsIdentity)
{
    grants.storeLevel(workspace, AIAccessLevel::ReadOnly, QStringLiteral("WS-1"));
    // The level of this grant is never set, yet ReadOnly is expected after the move, so storing
    // boards must leave the stored level alone.
    AIGrant boards;
    boards.setAccess(kGrantBoardA, BoardAIAccess::Hidden);
    grants.storeBoards(workspace, boards, QStringLiteral("WS-1"));

    const QString renamed = folder.file(QStringLiteral("Renamed"));
    ASSERT_TRUE(QDir().rename(workspace, renamed));
    const AIGrant moved = grants.load(renamed, std::nullopt, QStringLiteral("WS-1"));
    EXPECT_EQ(moved.level, AIAccessLevel::ReadOnly);
    EXPECT_EQ(moved.excludedBoards, QSet<QUuid>{kGrantBoardA});
    // Stored under the new key too, so the old one is no longer needed.
    EXPECT_EQ(defaults.string(AIGrantStore::grantKey(renamed) + ".level"), QStringLiteral("readOnly"));

    // Another workspace, never configured, keeps the default.
    const QString other = folder.file(QStringLiteral("Other"));
    QDir().mkpath(other);
    EXPECT_EQ(grants.load(other, std::nullopt, QStringLiteral("WS-2")).level, AIAccessLevel::EditWithUndo);
}

// Two folders store under the same identifier. A third one without settings of its own must take
// Off, which was stored last, and not the earlier ReadOnly.
TEST_F(AIGrantFixture, MovedGrantFollowsTheLastStoredOne)
{
    const QString second = folder.file(QStringLiteral("Second"));
    QDir().mkpath(second);
    grants.storeLevel(workspace, AIAccessLevel::ReadOnly, QStringLiteral("WS-1"));
    grants.storeLevel(second, AIAccessLevel::Off, QStringLiteral("WS-1"));
    const QString third = folder.file(QStringLiteral("Third"));
    QDir().mkpath(third);
    EXPECT_EQ(grants.load(third, std::nullopt, QStringLiteral("WS-1")).level, AIAccessLevel::Off);
}

TEST(AIWorkspaceIdentity, KeyIsOneCanonicalPath)
{
    testing::TempFolder folder;
    const QString real = folder.file(QStringLiteral("Real"));
    QDir().mkpath(real);
    const QString link = folder.file(QStringLiteral("Link"));
    ASSERT_TRUE(QFile::link(real, link));
    const QString key = aiWorkspaceKey(real);
    EXPECT_EQ(key.size(), 64);
    // A trailing slash, a link, a dot part and a step back through .. all lead to the same folder.
    // The part x is never created, so x/.. has to be removed as text, since the file system could
    // not walk through it.
    for (const QString& spelling : {real + "/", link, real + "/./", folder.path() + "/x/../Real"})
        EXPECT_EQ(aiWorkspaceKey(spelling), key) << spelling.toStdString();
    EXPECT_NE(aiWorkspaceKey(folder.path()), key);
    // An empty path gives an empty key, not the key of some real folder.
    EXPECT_TRUE(aiWorkspaceKey(QString()).isEmpty());
}

// Only a string workspaceID inside a JSON object counts. A missing or numeric ID, an array and
// text that is not JSON each fall back to the key of the folder.
TEST(AIWorkspaceIdentity, IdentifierIsTheFilesWorkspaceIDElseTheKey)
{
    testing::TempFolder folder;
    const QString file = folder.file(QStringLiteral(".quorvel-workspace.json"));
    struct Case {
        const char* name;
        QByteArray content;
        bool fromFile;
    };
    const QList<Case> cases{
        {"id", R"({"workspaceID":"abc-123","format":"quorvel.workspace"})", true},
        {"no id", R"({"format":"quorvel.workspace"})", false},
        {"number id", R"({"workspaceID":5})", false},
        {"array", R"([1,2])", false},
        {"junk", "not json", false},
    };
    for (const Case& c : cases) {
        testing::writeFileBytes(file, c.content);
        const QString id = aiWorkspaceIdentifier(folder.path());
        EXPECT_EQ(id, c.fromFile ? QStringLiteral("abc-123") : aiWorkspaceKey(folder.path())) << c.name;
    }
    // With no file at all, the fallback is the same as for an unusable one.
    QFile::remove(file);
    EXPECT_EQ(aiWorkspaceIdentifier(folder.path()), aiWorkspaceKey(folder.path()));
}

// The kept identifier answers exactly as reading the file every time would,
// through each way the file can change.
TEST(AIWorkspaceIdentity, KeptIdentifierFollowsEveryChangeOfTheFile)
{
    testing::TempFolder first;
    testing::TempFolder second;
    const QString file = first.file(QStringLiteral(".quorvel-workspace.json"));
    // The IDs A, B-2 and C-333 have 1, 3 and 5 characters, so those rewrites change the size of
    // the file too, and not just its time, which may be too coarse to tell quick writes apart.
    const auto idFile = [](const char* id) { return QByteArray(R"({"workspaceID":")") + id + R"("})"; };
    struct Step {
        const char* name;
        std::function<void()> change;
        QString folder;
        QString expected;
    };
    // The steps build on each other: each finds the file as the step before left it, so their
    // order must be kept. The second folder never gets a file and so answers with its key.
    const QList<Step> steps{
        {"first read", [&] { testing::writeFileBytes(file, idFile("A")); }, first.path(), QStringLiteral("A")},
        {"asked again", [] {}, first.path(), QStringLiteral("A")},
        {"replaced by a staged write", [&] { writeFileAtomically(file, idFile("B-2")); }, first.path(), QStringLiteral("B-2")},
        {"rewritten in place", [&] { testing::writeFileBytes(file, idFile("C-333")); }, first.path(), QStringLiteral("C-333")},
        {"another folder", [] {}, second.path(), aiWorkspaceKey(second.path())},
        {"back to the first", [] {}, first.path(), QStringLiteral("C-333")},
        {"removed", [&] { QFile::remove(file); }, first.path(), aiWorkspaceKey(first.path())},
        {"written again", [&] { writeFileAtomically(file, idFile("D")); }, first.path(), QStringLiteral("D")},
        {"no folder", [] {}, QString(), QString()},
    };
    // One object serves all steps, so an identifier kept too long would show up as a wrong answer
    // in a later step.
    AIWorkspaceIdentity identity;
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(identity.identifier(step.folder), step.expected) << step.name;
        // Asking again without a change in between must match a fresh read of the file.
        EXPECT_EQ(identity.identifier(step.folder), aiWorkspaceIdentifier(step.folder)) << step.name;
    }
}

} // namespace
} // namespace quorvel
