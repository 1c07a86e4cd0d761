#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// Content keys and asset names: SHA-256 as 64 lower-case hex digits.
QString sha256Hex(QByteArrayView bytes);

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
