#pragma once

#include "document/stored_element.h"
#include "metadata/transfer_metadata.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

// The journal entry of one filing: the move or copy of Waiting Room
// elements into another board, with everything needed to finish or reverse
// it after a stop.
struct ReferenceTransfer {
    enum class State { Prepared, Completed, UndoPrepared, Undone, Cancelled };

    QUuid id;
    QUuid destinationID;
    bool copy = false;
    State state = State::Prepared;
    QList<StoredElement> originals;
    QList<StoredElement> inserted;
    QList<TransferMetadata> metadata;
    QSet<QString> assetHashes;
    QDateTime createdAt;

    static QString toString(State state);
    static std::optional<State> stateFromString(const QString& text);
    // Journalled but not yet carried out: a filing or its reversal.
    static bool isPending(State state) { return state == State::Prepared || state == State::UndoPrepared; }
    bool isPending() const { return isPending(state); }

    QJsonObject toJson() const;  // throws JsonEncodingError
    QByteArray encoded() const;  // compact, sorted keys
    static ReferenceTransfer fromJson(const QJsonObject& object); // throws StoredDecodingError
    static ReferenceTransfer decode(const QByteArray& bytes);     // throws JsonDecodingError
};

} // namespace quorvel
