/*
 * Checks the rules for names in a workspace and the helpers that keep one item from landing on
 * another. Names go through WorkspaceStore::validName, which returns the trimmed name or throws.
 * Moving and numbering are tried on real temporary folders, since their results depend on what
 * exists there.
 */
#include "workspace_test_support.h"

#include "platform/atomic_file.h"
#include "workspace/workspace_folder.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

const QString refusal = QStringLiteral("Choose a short name without slashes, colons, or a leading dot");

// An accepted name gives nullopt, which differs from the expected message and so fails the
// comparison in the caller.
std::optional<QString> refusalOf(const QString& name)
{
    try {
        WorkspaceStore::validName(name);
    } catch (const std::exception& failure) {
        return errorMessageOf(failure);
    }
    return std::nullopt;
}

TEST(WorkspaceNames, AcceptsTrimmedNamesUpTo180Bytes)
{
    struct Case {
        QString proposed;
        QString accepted;
    };
    // The limit applies to the UTF-8 length: the sign 0x20AC takes 3 bytes, so 60 of them fill it
    // exactly. Trimming also removes wide Unicode spaces, and a dot is allowed when it is not
    // leading.
    const Case cases[] = {
        {QStringLiteral("Moodboard"), QStringLiteral("Moodboard")},
        {QStringLiteral("  Moodboard \n"), QStringLiteral("Moodboard")},
        {QStringLiteral("\u3000Refs\u2003"), QStringLiteral("Refs")},
        {QString(180, u'a'), QString(180, u'a')},
        {QString(60, QChar(0x20AC)), QString(60, QChar(0x20AC))}, // 180 bytes
        {QStringLiteral("Refs.v2"), QStringLiteral("Refs.v2")},
        {QStringLiteral("quorvel"), QStringLiteral("quorvel")},
    };
    for (const Case& item : cases)
        EXPECT_EQ(WorkspaceStore::validName(item.proposed), item.accepted) << item.proposed.toStdString();
}

TEST(WorkspaceNames, RefusesWithTheFixedMessage)
{
    // The entry with 0xE9 has only 180 characters but 179 + 2 = 181 bytes, so counting characters
    // would let it pass. The package extension is refused in any letter case.
    const QString refused[] = {
        QString(),
        QStringLiteral("   \n\t"),
        QStringLiteral("."),
        QStringLiteral(".."),
        QStringLiteral(".hidden"),
        QStringLiteral("a/b"),
        QStringLiteral("a:b"),
        QString(181, u'a'),
        QString(61, QChar(0x20AC)), // 61 characters, 183 bytes
        QString(179, u'a') + QChar(0xE9), // 181 bytes
        // A folder named like a package would be taken for a board.
        QStringLiteral("X.quorvel"),
        QStringLiteral("X.QuorVel"),
    };
    for (const QString& name : refused)
        EXPECT_EQ(refusalOf(name), refusal) << name.toStdString();
}

TEST(WorkspaceNames, MoveItemNeverReplaces)
{
    TempFolder folder;
    writeFileBytes(folder.file(QStringLiteral("a/file")), "a");
    writeFileBytes(folder.file(QStringLiteral("b/file")), "b");
    writeFileBytes(folder.file(QStringLiteral("plain")), "p");
    // Tries both a folder with content and a plain file as the obstacle.
    for (const QString& target : {QStringLiteral("b"), QStringLiteral("plain")}) {
        try {
            WorkspaceFolder::moveItem(folder.file(QStringLiteral("a")), folder.file(target));
            // Reached only when the move did not throw, which would otherwise go unnoticed.
            ADD_FAILURE() << "moved onto " << target.toStdString();
        } catch (const FileOperationError& failure) {
            // The same error number is expected for both kinds of target.
            EXPECT_EQ(failure.errorNumber(), EEXIST);
        }
    }
    // After the refused moves both folders still hold their own file.
    EXPECT_EQ(readFileBytes(folder.file(QStringLiteral("a/file"))), "a");
    EXPECT_EQ(readFileBytes(folder.file(QStringLiteral("b/file"))), "b");
    WorkspaceFolder::moveItem(folder.file(QStringLiteral("a")), folder.file(QStringLiteral("c")));
    EXPECT_EQ(readFileBytes(folder.file(QStringLiteral("c/file"))), "a");
}

TEST(WorkspaceNames, NumberedFreeNames)
{
    TempFolder folder;
    EXPECT_EQ(WorkspaceFolder::numberedFreePath(folder.path(), QStringLiteral("Moodboard"), QStringLiteral(".quorvel")),
        folder.file(QStringLiteral("Moodboard.quorvel")));
    QDir().mkpath(folder.file(QStringLiteral("Moodboard.quorvel")));
    // A plain file blocks a name just as a folder does, so with the bare name and number 2 taken
    // the result is number 3.
    writeFileBytes(folder.file(QStringLiteral("Moodboard 2.quorvel")), "file");
    EXPECT_EQ(WorkspaceFolder::numberedFreePath(folder.path(), QStringLiteral("Moodboard"), QStringLiteral(".quorvel")),
        folder.file(QStringLiteral("Moodboard 3.quorvel")));
}

} // namespace
} // namespace quorvel::testing
