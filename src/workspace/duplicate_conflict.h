#pragma once

#include <QString>
#include <QUuid>

namespace quorvel {

// Two boards or two projects found with one identity.
struct DuplicateConflict {
    enum class Kind { Board, Project };

    QUuid id;
    Kind kind = Kind::Board;
    // The item that keeps the identity.
    QString originalURL;
    // The item that receives a new identity when imported as a copy.
    QString copyURL;

    bool operator==(const DuplicateConflict&) const = default;
};

} // namespace quorvel
