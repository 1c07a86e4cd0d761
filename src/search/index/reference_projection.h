#pragma once

#include "document/stored_element.h"
#include "colour/output/metadata_output.h"
#include "search/types/reference_record.h"
#include "workspace/board_info.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace quorvel {

class BoardStore;
class Database;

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

    // `elementIDs` nullopt projects every live element. Throws the database's
    // errors and StoredDecodingError for an element that does not decode.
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
    // The records of the elements changed after `since`, with their ids;
    // none when the store's change history does not cover the span.
    static std::optional<std::pair<QSet<QUuid>, QList<ReferenceRecord>>> referenceDelta(BoardStore& store, qint64 since,
                                                                              const BoardInfo& info,
                                                                              const QString& projectTitle);
};

} // namespace quorvel
