/*
 * Checks BoardStore::streamHash against two fixed digests, against sha256Hex over the same bytes
 * in memory for a large file, and for an exception when the file does not exist.
 */
#include "platform/sha256.h"
#include "store/board_store.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

// The transfer's hash of a file on disk: the standard SHA-256 digest in
// lower-case hex, whatever the file's size against the read chunk.
TEST(StreamHash, IsTheSha256OfTheFileInLowerCaseHex)
{
    // 3145745 bytes: the 17 beyond three whole mebibytes leave a short last piece.
    QByteArray large(3 * 1048576 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide a mebibyte, so neighbouring
    // mebibyte blocks differ and a skipped or swapped one would change the digest.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 131) % 251);
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    const Case cases[] = {
        {"empty", QByteArray(), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
        {"abc", QByteArray("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
        {"several chunks", large, sha256Hex(large)},
    };
    TempFolder folder;
    for (const Case& test : cases) {
        const QString path = folder.file(QString::fromLatin1(test.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test.bytes);
        file.close();
        EXPECT_EQ(BoardStore::streamHash(path), test.expected) << test.name;
    }
    EXPECT_ANY_THROW(BoardStore::streamHash(folder.file(QStringLiteral("missing"))));
}
