#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace quorvel {

// Content keys and asset names: SHA-256 as 64 lower-case hex digits.
QString sha256Hex(QByteArrayView bytes);

// Hashes a file in chunks; nullopt when it cannot be read.
std::optional<QString> sha256HexOfFile(const QString& path);

// True for exactly 64 lower-case hex digits.
bool isSha256Hex(QStringView text);

} // namespace quorvel
