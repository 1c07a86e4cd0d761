/*
 * Turns every directoryChanged signal into a call of one callback, which is not told the path.
 */
#include "workspace/workspace_watcher.h"

#include <QFileSystemWatcher>

namespace quorvel {

WorkspaceWatcher::WorkspaceWatcher(std::function<void()> onChange, QObject* parent)
    : QObject(parent)
    , watcher_(new QFileSystemWatcher(this))
    , onChange_(std::move(onChange))
{
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) { onChange_(); });
}

WorkspaceWatcher::~WorkspaceWatcher() = default;

void WorkspaceWatcher::setFolders(const QStringList& folders)
{
    const QStringList current = watcher_->directories();
    // QFileSystemWatcher warns when removePaths or addPaths gets an empty list, so both calls are
    // skipped in that case.
    if (!current.isEmpty())
        watcher_->removePaths(current);
    if (!folders.isEmpty())
        watcher_->addPaths(folders);
}

QStringList WorkspaceWatcher::watchedFolders() const
{
    return watcher_->directories();
}

} // namespace quorvel
