#pragma once

#include "document/stored_element.h"
#include "store/reference_transfer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quorvel {

// The records AI tools leave behind in a workspace's journal. Each encodes
// to one JSON object keyed by its field names (absent optionals left out,
// dates as ISO-8601 whole seconds) and decodes strictly: a missing, null or
// mistyped required member, or an unknown state, makes the record
// unreadable (StoredDecodingError).

struct AIChangeSet {
    // Reverting: an undo has started and not finished (a stop cut it short);
    // the next start, or the next undo, takes it to its end.
    enum class Status { Open, Kept, Reverted, PartiallyReverted, Reverting };

    QUuid id;
    QString client;
    QString owner;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    Status status = Status::Open;
    QList<QUuid> boardIDs;
    QMap<QString, qint64> counts;
    QStringList skippedOnUndo;

    bool operator==(const AIChangeSet&) const = default;

    // "3 added · 1 new boards": the nine known counts in a fixed order.
    QString countSummary() const;

    static QString toString(Status status);
    QJsonObject toJson() const;
    static AIChangeSet fromJson(const QJsonObject& object);
};

struct AITransferRecord {
    ReferenceTransfer transfer;
    QUuid inboxID;
    QUuid destinationID;

    QJsonObject toJson() const;
    static AITransferRecord fromJson(const QJsonObject& object);
};

struct AIChangeOp {
    QUuid id;
    QUuid changesetID;
    QString tool;
    QUuid boardID;
    QString summary;
    QList<StoredElement> before;
    QList<StoredElement> after;
    std::optional<AITransferRecord> transfer;
    bool createdBoard = false;
    QDateTime createdAt;
    bool reverted = false;
    // Written before the work it records: the work may or may not have
    // happened. Holds the ids of the elements the work writes (none for a
    // board's creation or a filing, whose records name what they make). The
    // next start looks at the boards and completes the op or drops it.
    std::optional<QList<QUuid>> prepared;

    QJsonObject toJson() const;
    static AIChangeOp fromJson(const QJsonObject& object);
};

struct AIProposal {
    enum class State { Pending, Approved, Declined, Expired, Conflict, Executed, Failed };

    static constexpr int kLifetimeSeconds = 900;

    QString id;
    std::optional<QUuid> changesetID;
    QString owner;
    QString client;
    QString tool;
    QByteArray arguments;
    QString payloadHash;
    QMap<QString, QString> fingerprints;
    QString summary;
    QStringList detail;
    bool destructive = false;
    bool inAppOnly = false;
    QList<QUuid> boardIDs;
    QDateTime createdAt;
    QDateTime expiresAt;
    State state = State::Pending;
    std::optional<QByteArray> result;
    std::optional<QString> reason;

    // Identity, state and result only: a proposal whose summary or expiry
    // was edited is still the same proposal.
    bool operator==(const AIProposal& other) const
    {
        return id == other.id && state == other.state && result == other.result;
    }

    // "prp_" and 20 lower-case hex digits of a new random UUID.
    static QString makeID();
    static QString toString(State state);
    QJsonObject toJson() const;
    static AIProposal fromJson(const QJsonObject& object);
};

struct AISuggestion {
    enum class State { Open, Accepted, Dismissed };

    QUuid elementID;
    QUuid inboxID;
    std::optional<QUuid> boardID;
    QString boardTitle;
    std::optional<QString> newBoardTitle;
    std::optional<QString> section;
    QStringList labels;
    QString reason;
    QString client;
    std::optional<QUuid> changesetID;
    State state = State::Open;
    QDateTime createdAt;

    bool operator==(const AISuggestion&) const = default;

    // Where the element would be filed: the board's title, or a new board
    // in typographic quotes, then " / " and the section when one is given.
    QString destinationText() const;

    QJsonObject toJson() const;
    static AISuggestion fromJson(const QJsonObject& object);
};

struct AIDraftBoard {
    QUuid boardID;
    std::optional<QUuid> changesetID;
    QString client;
    bool kept = false;

    QJsonObject toJson() const;
    static AIDraftBoard fromJson(const QJsonObject& object);
};

} // namespace quorvel
