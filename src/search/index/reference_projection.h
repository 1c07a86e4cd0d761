#pragma once

#include "document/stored_element.h"
#include "colour/output/metadata_output.h"
#include "search/types/reference_record.h"
#include "workspace/board_info.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace quorvel {

class BoardStore;
class Database;
class DatabaseQueue;

// Reads one board database into reference records: seven statements per
// board, whatever its size, and one record per live element.
class ReferenceProjection {
public:
    ReferenceProjection() = delete;

    // What the board-wide reads give one element.
    struct ElementFacts {
        std::optional<double> changedAt;
        double boardCreatedAt = 0;
        QList<MetadataOutput> outputs;
        QStringList revisionLines;
        bool pending = false;
    };

    // What the board-wide reads give, as stored. Reading needs the database
    // at one revision; making records of the rows needs nothing else, so the
    // decoding, hashing and building can run on another thread.
    struct StoredRows {
        struct Job {
            QString processor;
            QString signature;
            QString state;
        };
        QList<StoredElement> elements;
        QHash<QString, double> changedAt; // by element id text
        double boardCreatedAt = 0;
        // By source id, in the order read.
        QHash<QString, QList<QByteArray>> results;
        QHash<QString, QList<Job>> jobs;
    };

    // `elementIDs` nullopt reads every live element. Throws the database's
    // errors and StoredDecodingError for an element that does not decode.
    static StoredRows readRows(Database& db, const std::optional<QSet<QUuid>>& elementIDs);
    // One record per element of `rows` (pure: reads no file, no database).
    static QList<ReferenceRecord> records(const StoredRows& rows, const BoardInfo& info, const QString& projectTitle,
                                          const QString& assets);
    // The rows read from `queue` and their records made after it is let go.
    static QList<ReferenceRecord> read(DatabaseQueue& queue, const BoardInfo& info, const QString& projectTitle,
                                       const QString& assets, const std::optional<QSet<QUuid>>& elementIDs);
    // readRows() and records() in one.
    static QList<ReferenceRecord> read(Database& db, const BoardInfo& info, const QString& projectTitle,
                                       const QString& assets, const std::optional<QSet<QUuid>>& elementIDs);

    // The record of one element (pure: reads no file, no database).
    static ReferenceRecord element(const StoredElement& element, const BoardInfo& info, const QString& projectTitle,
                                   const QString& assets, const ElementFacts& facts);

    // The file of a content hash inside an asset folder; none unless the
    // hash is 64 lower-case hexadecimal digits (a stored hash of a foreign
    // package must not lead out of it).
    static std::optional<QString> assetPath(const QString& assets, const QString& hash);

    // An open board, read on its store's executor.
    static QList<ReferenceRecord> referenceSnapshot(BoardStore& store, const BoardInfo& info, const QString& projectTitle);
    // The elements changed after `since`, with the store's database and
    // asset folder to read them from; none when the store's change history
    // does not cover the span. Runs on the store's executor and reads only
    // the history: deltaRecords() reads the rows on the caller's thread.
    struct ChangedElements {
        QSet<QUuid> ids;
        std::shared_ptr<DatabaseQueue> database;
        QString assets;
    };
    static std::optional<ChangedElements> changedSince(BoardStore& store, qint64 since);
    // The records of the changed elements that are still live, read at the
    // revision of the history or a later one (an element changed after it
    // is named again by the next span). Throws the database's errors.
    static QList<ReferenceRecord> deltaRecords(const ChangedElements& changed, const BoardInfo& info,
                                               const QString& projectTitle);
};

} // namespace quorvel
