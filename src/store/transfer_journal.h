#pragma once

#include "store/reference_transfer.h"

#include <QList>
#include <QSet>
#include <QString>

namespace quorvel {

class Database;

// A journal row that cannot be read. Its bytes stay in the table and every
// asset name it mentions stays retained, so nothing it might need is lost;
// the rest of the journal goes on working around it.
struct QuarantinedTransfer {
    QString id;
    QString reason;

    friend bool operator==(const QuarantinedTransfer&, const QuarantinedTransfer&) = default;
};

// The board store's view of the reference transfer journal.
class TransferJournal {
public:
    struct Contents {
        QList<ReferenceTransfer> transfers; // in the order read
        QList<QuarantinedTransfer> quarantined;
    };

    // Every journal row; empty when the board has no journal table. Runs on
    // the caller's connection.
    static Contents read(Database& db);

    // The asset files the journal still needs: the "assetHashes" of every
    // entry that is not cancelled, plus every asset name found in a row that
    // cannot be read. Empty when the board has no journal table.
    // `assetDirectory` is the board's asset folder: a name found in an
    // unreadable row is kept only when that file is there, since the scan
    // can also pick up hashes that never named a file of this board.
    static QSet<QString> retainedTransferHashes(Database& db, const QString& assetDirectory);
};

} // namespace quorvel
