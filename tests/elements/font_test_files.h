#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel::testing {

// Real fonts of the Debian packages the install script adds.
inline const QString kDejaVuSans = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
inline const QString kDejaVuSansBold = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
inline const QString kQuicksandFolder = QStringLiteral("/usr/share/fonts/truetype/quicksand/");
inline const QString kInterVariable = QStringLiteral("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf");

QByteArray fontFileBytes(const QString& path);
// The same font as WOFF 1.0 with its tables stored uncompressed.
QByteArray woffCopy(const QByteArray& sfnt);
// The same font as WOFF2, made by the woff2_compress tool.
QByteArray woff2Copy(const QString& ttfPath);
// A font collection of `faces` faces that all share the tables of `sfnt`.
QByteArray sharedTableCollection(const QByteArray& sfnt, int faces);
// Any font or collection as WOFF2, made by the woff2_compress tool.
QByteArray woff2OfBytes(const QByteArray& fontOrCollection);

} // namespace quorvel::testing
