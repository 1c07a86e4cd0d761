#pragma once

#include "workspace/board_info.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace quorvel {

// The workspace's listing of one project folder and its boards.
struct ProjectInfo {
    QUuid id;
    QString name;
    QString url;
    QList<BoardInfo> boards;

    bool operator==(const ProjectInfo&) const = default;
};

} // namespace quorvel
