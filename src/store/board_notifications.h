#pragma once

#include <QObject>
#include <QUuid>

namespace quorvel {

// Process-wide announcements of board stores, emitted on the main thread:
// "QuorvelMetadataChanged" with the board's id after every commit that wrote
// and every change of a board's metadata.
class BoardNotifications : public QObject {
    Q_OBJECT
public:
    static inline const QString metadataChangedName = QStringLiteral("QuorvelMetadataChanged");

    static BoardNotifications& instance();
    // Queues the announcement on the main thread.
    static void postMetadataChanged(const QUuid& boardID);

Q_SIGNALS:
    void metadataChanged(const QUuid& boardID);

private:
    BoardNotifications() = default;
};

} // namespace quorvel
