// Reading outside files: whole files under a cap and the head of a file,
// with everything that is not a regular file refused before any read.
#include "media/media_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

TEST(MediaFilesRead, WholeFilesUnderTheCapAndHeadsOfAnySize)
{
    testing::TempFolder folder;
    const QByteArray ten("0123456789");
    // The different bytes at the tail make a read that stops early, or repeats its first part,
    // fail the comparison.
    const QByteArray large = QByteArray(200000, 'x') + "end";
    testing::writeFileBytes(folder.file(QStringLiteral("ten")), ten);
    testing::writeFileBytes(folder.file(QStringLiteral("empty")), {});
    testing::writeFileBytes(folder.file(QStringLiteral("large")), large);
    QDir().mkpath(folder.file(QStringLiteral("folder")));
    // A plain blocking open of a FIFO for reading waits until a writer appears, so a reader that
    // did not refuse it would hang here instead of returning wrong bytes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file(QStringLiteral("fifo"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("ten")), folder.file(QStringLiteral("link"))));

    // `cap` is a limit for the whole read but a length for the head: with ten bytes and a cap of 4
    // the whole read gives nothing and the head gives 0123. A cap of 0 still allows an empty head,
    // and an empty file fits it, while -1 refuses both reads. A link is judged by its target.
    const struct {
        const char* name;
        QString path;
        qint64 cap;
        std::optional<QByteArray> whole;
        std::optional<QByteArray> head;
    } cases[] = {
        { "under the cap", folder.file(QStringLiteral("ten")), 11, ten, ten },
        { "at the cap", folder.file(QStringLiteral("ten")), 10, ten, ten },
        { "over the cap", folder.file(QStringLiteral("ten")), 4, std::nullopt, QByteArray("0123") },
        { "a zero cap", folder.file(QStringLiteral("ten")), 0, std::nullopt, QByteArray() },
        { "a negative cap", folder.file(QStringLiteral("ten")), -1, std::nullopt, std::nullopt },
        { "an empty file", folder.file(QStringLiteral("empty")), 0, QByteArray(), QByteArray() },
        { "larger than one read", folder.file(QStringLiteral("large")), large.size(), large, large },
        { "a link to a file", folder.file(QStringLiteral("link")), 10, ten, ten },
        { "a folder", folder.file(QStringLiteral("folder")), 1 << 20, std::nullopt, std::nullopt },
        { "a FIFO", folder.file(QStringLiteral("fifo")), 1 << 20, std::nullopt, std::nullopt },
        { "a device", QStringLiteral("/dev/zero"), 1 << 20, std::nullopt, std::nullopt },
        { "nothing there", folder.file(QStringLiteral("missing")), 1 << 20, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        // Comparing optionals keeps an empty array apart from no answer, which the zero-cap and
        // empty-file rows depend on.
        EXPECT_EQ(MediaFiles::readRegularFile(c.path, c.cap), c.whole) << c.name;
        EXPECT_EQ(MediaFiles::readRegularFileHead(c.path, c.cap), c.head) << c.name;
    }
}

} // namespace
} // namespace quorvel
