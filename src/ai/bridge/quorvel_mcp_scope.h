#pragma once

#include "ai/bridge/json_value.h"

#include <QSet>
#include <QString>
#include <QUuid>

namespace quorvel {

// The workspace, one project or one board as the read tools may address it,
// with the boards it covers.
struct QuorvelMCPScope {
    QString id;
    QString title;
    QString type; // "workspace", "project" or "board"
    QSet<QUuid> boardIDs;

    friend bool operator==(const QuorvelMCPScope&, const QuorvelMCPScope&) = default;

    // Board ids as upper-case UUID text, in no particular order.
    JsonValue toJson() const;
    // Throws JsonValueError on a missing or mistyped key, an unknown type or
    // a board id that is no UUID.
    static QuorvelMCPScope fromJson(const JsonValue& value);
};

// The selection of one workspace window, as offered to the read tools.
struct QuorvelMCPSelection {
    QString windowID;
    QUuid boardID;
    QSet<QUuid> elementIDs;

    friend bool operator==(const QuorvelMCPSelection&, const QuorvelMCPSelection&) = default;
};

} // namespace quorvel
