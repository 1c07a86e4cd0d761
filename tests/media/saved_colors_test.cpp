/*
 * Checks the saved colour list: adding, replacing, the limit of sixty, and what the file on disk
 * holds afterwards. A colour passed to add or replace becomes an upper-case hex key, and the tests
 * compare those keys both in the list and as read back from its file. A list built with no path
 * serves the tests that need no file. The last tests make a write fail or kill a process during
 * one, and check that neither the list in memory nor the earlier file is lost.
 */
#include "media/canvas_palette_importer.h"
#include "media/quorvel_saved_colors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Dereferences the parsed result without checking it, so pass only well-formed hex text.
Color savedColorsHex(const QString& hex)
{
    return *CanvasPaletteImporter::color(hex);
}

// Gives a different colour for each i from 0 to 255: red counts i % 16 and green i / 16, both in
// fifteenths. One fifteenth is exactly 17/255, so 17 has red and green of hex 11 and no two
// numbers round to the same key.
Color savedColorsNumbered(int i)
{
    return Color { (i % 16) / 15.0, ((i / 16) % 16) / 15.0, 0.5, 1 };
}

TEST(QuorvelSavedColors, AddingPutsTheColourFirstOnce)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QuorvelSavedColors::fileName());
    QuorvelSavedColors list(path);
    list.add(savedColorsHex(QStringLiteral("#112233")));
    list.add(savedColorsHex(QStringLiteral("#445566")));
    // 0.0004 of 255 is about 0.1, so red is 17.1 and still rounds to 11 hex. The match is made on
    // the rounded key, and the colour moves to the front instead of appearing twice.
    list.add(Color { 0x11 / 255.0 + 0.0004, 0x22 / 255.0, 0x33 / 255.0, 1 }); // rounds to #112233
    EXPECT_EQ(list.keys(), (QStringList { QStringLiteral("#112233"), QStringLiteral("#445566") }));
    list.add(Color { std::nan(""), 0, 0, 1 });
    EXPECT_EQ(list.keys().size(), 2) << "a colour without an sRGB form is not saved";
    EXPECT_EQ(QuorvelSavedColors::read(path), list.keys()) << "every change is written";
    EXPECT_EQ(QuorvelSavedColors(path).keys(), list.keys()) << "a new start reads the list back";
}

TEST(QuorvelSavedColors, TheListKeepsTheNewestSixty)
{
    QuorvelSavedColors list(std::nullopt);
    for (int i = 0; i < 61; ++i)
        list.add(savedColorsNumbered(i));
    ASSERT_EQ(list.keys().size(), 60);
    EXPECT_EQ(list.keys().first(), savedColorsNumbered(60).hexRGB());
    EXPECT_FALSE(list.keys().contains(savedColorsNumbered(0).hexRGB())) << "the 61st drops the oldest";

    // 70 colours of which 65 distinct: the first 60 distinct, in order.
    QList<Color> given;
    QStringList expected;
    // The first five numbers go in twice, side by side. If duplicates counted towards the limit,
    // the list would end at number 54 instead of 59.
    for (int i = 0; i < 65; ++i) {
        given.append(savedColorsNumbered(i));
        if (i < 5)
            given.append(savedColorsNumbered(i));
        if (i < 60)
            expected.append(savedColorsNumbered(i).hexRGB());
    }
    ASSERT_EQ(given.size(), 70);
    list.replace(given);
    EXPECT_EQ(list.keys(), expected);
}

TEST(QuorvelSavedColors, UnreadableFilesAreAnEmptyList)
{
    QTemporaryDir folder;
    // Broken JSON loses even its complete first entry, while a valid list loses only the entries
    // that are not colours and has its short form widened.
    struct Case { const char* what; QByteArray bytes; QStringList keys; };
    const Case cases[] = {
        { "truncated", QByteArray("[\"#112233\",\"#44"), {} },
        { "not a list", QByteArray("{\"a\":1}"), {} },
        { "mixed", QByteArray("[\"#112233\",7,\"nope\",\"#abc\"]"), { QStringLiteral("#112233"), QStringLiteral("#AABBCC") } },
    };
    for (const Case& c : cases) {
        const QString path = folder.filePath(QString::fromUtf8(c.what));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(QuorvelSavedColors::read(path), c.keys) << c.what;
    }
    EXPECT_TRUE(QuorvelSavedColors::read(folder.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(QuorvelSavedColors, AFailedWriteKeepsTheListInMemoryAndSaysWhy)
{
    QTemporaryDir folder;
    // The list's path is a folder: the staged file cannot replace it.
    const QString path = folder.filePath(QStringLiteral("SavedColors.clr"));
    // The inner folder keeps the target from being empty, so it cannot be swapped out as an empty
    // directory either.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    QuorvelSavedColors list(path);
    list.add(savedColorsHex(QStringLiteral("#123456")));
    EXPECT_EQ(list.keys(), QStringList { QStringLiteral("#123456") });
    EXPECT_FALSE(list.lastWriteError().isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(QuorvelSavedColors, AProcessKilledMidWriteLeavesThePreviousList)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QuorvelSavedColors::fileName());
    QProcess child;
    child.start(QStringLiteral(QUORVEL_SAVED_COLORS_CHILD),
        { path, QStringLiteral("#112233,#445566,#778899"), QStringLiteral("#ABCDEF") });
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child dies during its last write";
    // Newest first, so the three colours come back in reverse order, and the one being written at
    // the crash is absent.
    EXPECT_EQ(QuorvelSavedColors::read(path),
        (QStringList { QStringLiteral("#778899"), QStringLiteral("#445566"), QStringLiteral("#112233") }));
}

} // namespace
} // namespace quorvel
