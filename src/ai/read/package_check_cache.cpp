#include "ai/read/package_check_cache.h"

#include "store/board_store.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace quorvel {

QString PackageCheckCache::stamp(const QString& packagePath)
{
    QString text;
    for (const char* name : {"manifest.json", "canvas.sqlite", "canvas.sqlite-wal"}) {
        const QFileInfo file(QDir(packagePath).filePath(QString::fromLatin1(name)));
        text += QStringLiteral("%1:%2:%3;").arg(QString::fromLatin1(name)).arg(file.exists() ? file.size() : -1)
                    .arg(file.exists() ? file.lastModified().toMSecsSinceEpoch() : 0);
    }
    const QFileInfo folder(packagePath);
    text += QString::number(folder.lastModified().toMSecsSinceEpoch());
    return text;
}

std::optional<QString> PackageCheckCache::failure(const QString& packagePath)
{
    const QString key = QDir::cleanPath(packagePath);
    const QString current = stamp(key);
    const auto found = entries_.constFind(key);
    if (found != entries_.cend() && found->stamp == current)
        return found->failure;
    Entry entry{current, std::nullopt};
    ++checks_;
    try {
        BoardStore::validatePackage(key, false);
    } catch (const std::exception& error) {
        entry.failure = QString::fromUtf8(error.what());
    }
    entries_.insert(key, entry);
    return entry.failure;
}

} // namespace quorvel
