#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// Content keys and asset names: SHA-256 as 64 lower-case hex digits.
QString sha256Hex(QByteArrayView bytes);

// The digest of the bytes, computed once per shared buffer: content that
// travels from its producer to its consumers as copies of one QByteArray (a
// parsed font file on its way to the renderer and the asset store) is
// hashed once, by the producer, which asks for it to be remembered;
// consumers find it, or hash bytes the producer never saw (a file read
// again) without keeping them. Sound because a remembered buffer is held:
// while shared it cannot change (a write detaches the writer's copy) nor
// be reused for other bytes. Raw-data arrays, whose owner may change them,
// are always hashed.
enum class SharedDigest { LookUp, Remember };
QString sha256HexOfShared(const QByteArray& bytes, SharedDigest use = SharedDigest::LookUp);

// Hashes a file in chunks; nullopt when it cannot be read.
std::optional<QString> sha256HexOfFile(const QString& path);

// True for exactly 64 lower-case hex digits.
bool isSha256Hex(QStringView text);

// A hash fed in pieces, for contents never held in memory whole. Runs on
// OpenSSL's libcrypto, which uses the processor's SHA instructions.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes);
    // The digest as 64 lower-case hex digits; the hash takes no more data.
    QString hexResult();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace quorvel
