#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QFileSystemWatcher;

namespace quorvel {

// Watches the folders whose entries make up the workspace tree. One
// QFileSystemWatcher holds every path, since each watcher costs an inotify
// instance and users get only a few.
class WorkspaceWatcher : public QObject {
    Q_OBJECT

public:
    explicit WorkspaceWatcher(std::function<void()> onChange, QObject* parent = nullptr);
    ~WorkspaceWatcher() override;

    // Replaces the watched folders. Folders that cannot be watched are left
    // out silently until the set changes.
    void setFolders(const QStringList& folders);
    QStringList watchedFolders() const;

private:
    QFileSystemWatcher* watcher_;
    std::function<void()> onChange_;
};

} // namespace quorvel
