#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

// The workspace's listing of one board.
struct BoardInfo {
    QUuid id;
    // The package folder's name without ".quorvel"; "Waiting Room" for the
    // Waiting Room board.
    QString title;
    // The package folder.
    QString url;
    std::optional<QUuid> projectID;
    bool isInbox = false;

    bool operator==(const BoardInfo&) const = default;
};

} // namespace quorvel
