#pragma once

#include <QSet>
#include <QString>

namespace quorvel {

class Database;

// The board store's view of the reference transfer journal: which asset
// files unfinished and finished transfers still need.
class TransferJournal {
public:
    // The union of "assetHashes" of every journal entry that is not
    // cancelled; empty when the board has no journal table. Runs on the
    // caller's connection. An entry that cannot be read (its carried
    // metadata included) throws.
    static QSet<QString> retainedTransferHashes(Database& db);
};

} // namespace quorvel
