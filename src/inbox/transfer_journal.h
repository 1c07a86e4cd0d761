#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>

namespace quorvel {

class Database;

// The board store's view of the reference transfer journal: which asset
// files unfinished and finished transfers still need.
class TransferJournal {
public:
    // Decodes one carried metadata item fully, throwing when it does not
    // decode. The metadata records live above this library, so the caller
    // supplies it (TransferMetadata::fromJson).
    using MetadataItemCheck = std::function<void(const QJsonObject&)>;

    // The union of "assetHashes" of every journal entry that is not
    // cancelled; empty when the board has no journal table. Runs on the
    // caller's connection. An entry that cannot be read throws.
    static QSet<QString> retainedTransferHashes(Database& db, const MetadataItemCheck& checkMetadataItem);
};

} // namespace quorvel
