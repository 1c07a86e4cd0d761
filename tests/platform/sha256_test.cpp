#include "platform/sha256.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Vector {
    QByteArray input;
    const char* digest;
};

std::vector<Vector> knownVectors()
{
    return {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

TEST(Sha256Test, KnownVectorsAsLowerCaseHex)
{
    for (const Vector& v : knownVectors()) {
        SCOPED_TRACE(v.digest);
        EXPECT_EQ(sha256Hex(v.input), QString::fromLatin1(v.digest));
    }
}

TEST(Sha256Test, FileDigestMatchesTheBytes)
{
    testing::TempFolder folder;
    for (const Vector& v : knownVectors()) {
        SCOPED_TRACE(v.digest);
        const QString path = folder.file(QStringLiteral("asset"));
        testing::writeFileBytes(path, v.input);
        EXPECT_EQ(sha256HexOfFile(path), QString::fromLatin1(v.digest));
    }
    EXPECT_EQ(sha256HexOfFile(folder.file(QStringLiteral("missing"))), std::nullopt);
}

// Fed in pieces of any size, the hash is the hash of the whole.
TEST(Sha256Test, PiecesHashLikeTheWhole)
{
    QByteArray bytes(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    const QString whole = sha256Hex(bytes);
    for (const qsizetype piece : {qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(65), qsizetype(4096), qsizetype(299999)}) {
        SCOPED_TRACE(piece);
        Sha256 hash;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            hash.addData(QByteArrayView(bytes.constData() + at, std::min(piece, bytes.size() - at)));
        EXPECT_EQ(hash.hexResult(), whole);
    }
}

// A remembered digest never outlives the bytes it was computed from: every
// way of getting other bytes into a buffer at hand gives their own digest.
TEST(Sha256Test, SharedBufferDigestFollowsTheBytes)
{
    const QString abc = QString::fromLatin1(knownVectors()[1].digest);
    const QString abd = sha256Hex(QByteArray("abd"));

    QByteArray original("abc");
    QByteArray copy = original;
    EXPECT_EQ(sha256HexOfShared(original, SharedDigest::Remember), abc);
    EXPECT_EQ(sha256HexOfShared(copy), abc) << "a copy shares the buffer and its digest";

    copy[2] = 'd'; // detaches the copy
    EXPECT_EQ(sha256HexOfShared(copy), abd);
    EXPECT_EQ(sha256HexOfShared(original), abc);

    // A buffer with no visible second owner: the write still lands in a new
    // buffer, since the remembered one is held.
    QByteArray alone("abc");
    EXPECT_EQ(sha256HexOfShared(alone, SharedDigest::Remember), abc);
    alone[2] = 'd';
    EXPECT_EQ(sha256HexOfShared(alone), abd);

    // Raw data belongs to its owner, who may change it at any time.
    char raw[] = "abc";
    const QByteArray view = QByteArray::fromRawData(raw, 3);
    EXPECT_EQ(sha256HexOfShared(view, SharedDigest::Remember), abc);
    raw[2] = 'd';
    EXPECT_EQ(sha256HexOfShared(view), abd);

    EXPECT_EQ(sha256HexOfShared(QByteArray()), QString::fromLatin1(knownVectors()[0].digest));
}

// Far more buffers than are remembered: each still gets its own digest.
TEST(Sha256Test, SharedBufferDigestsOfManyBuffers)
{
    QList<QByteArray> buffers;
    for (int i = 0; i < 300; ++i)
        buffers.append(QByteArray::number(i));
    for (const SharedDigest use : {SharedDigest::Remember, SharedDigest::LookUp}) {
        for (const QByteArray& bytes : std::as_const(buffers))
            ASSERT_EQ(sha256HexOfShared(bytes, use), sha256Hex(bytes)) << bytes.constData();
    }
}

TEST(Sha256Test, RecognisesDigestText)
{
    const QString valid = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(isSha256Hex(valid));
    EXPECT_FALSE(isSha256Hex(valid.toUpper()));
    EXPECT_FALSE(isSha256Hex(valid.left(63)));
    EXPECT_FALSE(isSha256Hex(valid + u'0'));
    EXPECT_FALSE(isSha256Hex(valid.left(63) + u'g'));
    EXPECT_FALSE(isSha256Hex(QString()));
}

} // namespace
} // namespace quorvel
