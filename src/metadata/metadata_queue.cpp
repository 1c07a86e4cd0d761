#include "metadata/metadata_queue.h"

#include "metadata/metadata_item_header.h"

#include "document/stored_element.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_repository.h"
#include "platform/database.h"
#include "platform/uuid_text.h"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvel {

namespace {

QString titleOfProcessor(const QList<MetadataProcessorDescriptor>& descriptors, const QString& processor)
{
    for (const MetadataProcessorDescriptor& descriptor : descriptors) {
        if (descriptor.id == processor)
            return descriptor.title;
    }
    return processor;
}

// Holds `bytes` in `buffer`, reusing its storage: the row loop keeps a few
// such buffers and should not allocate for each row.
void metadataQueueHold(QByteArray& buffer, QByteArrayView bytes)
{
    buffer.resize(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(buffer.data(), bytes.data(), size_t(bytes.size()));
}

std::vector<MetadataItem> metadataQueueItems(Database& db, const std::optional<QSet<QUuid>>& only, MetadataResultLoad load);

} // namespace

std::vector<MetadataItem> MetadataQueue::items(Database& db, MetadataResultLoad load)
{
    return metadataQueueItems(db, std::nullopt, std::move(load));
}

std::vector<MetadataItem> MetadataQueue::items(Database& db, const QSet<QUuid>& elementIDs, MetadataResultLoad load)
{
    if (elementIDs.isEmpty())
        return {};
    return metadataQueueItems(db, elementIDs, std::move(load));
}

MetadataResultLoad MetadataQueue::resultLoad(std::weak_ptr<DatabaseQueue> database)
{
    return [database = std::move(database)](const QString& sourceID, const QString& processor) -> std::optional<QByteArray> {
        const std::shared_ptr<DatabaseQueue> queue = database.lock();
        if (!queue)
            return std::nullopt;
        return queue->read([&](Database& db) {
            std::optional<QByteArray> payload;
            db.forEachRow(QStringLiteral("SELECT payload FROM metadata_results WHERE source_id=? AND processor=?"),
                          {sourceID, processor}, [&payload](sqlite3_stmt* statement) {
                              payload = Database::columnBlob(statement, 0);
                          });
            return payload;
        });
    };
}

namespace {

std::vector<MetadataItem> metadataQueueItems(Database& db, const std::optional<QSet<QUuid>>& only, MetadataResultLoad load)
{
    const QList<MetadataProcessorDescriptor> descriptors = MetadataProcessors::descriptors();
    // Rows are read in place by column index: materialising every row's
    // values (and looking columns up by name) cost more than the SELECT.
    enum Column { ElementID, Element, SourceID, Processor, State, Error, Signature, ResultSignature };
    static const char* const columnNames[] = { "element_id", "element", "source_id", "processor", "state",
                                               "error", "signature", "result_signature" };

    std::vector<MetadataItem> items;
    // The canonical id text of each item, computed once; always 36 bytes.
    using SortKey = std::array<char, 36>;
    std::vector<SortKey> sortKeys;
    QByteArray currentElement;
    MetadataItemHeader header;
    // The list holds no stored output: each record knows where its output
    // is and loads it on first use. Elements showing the same content share
    // its source, so their records share one output, loaded once.
    const auto results = std::make_shared<const MetadataResultLoad>(std::move(load));
    QHash<QString, std::vector<std::pair<QString, MetadataRecordOutput>>> outputsBySource;
    std::vector<std::pair<QString, MetadataRecordOutput>>* sourceOutputs = nullptr;
    QByteArray lastSourceBytes;
    QString lastSource;
    QByteArray lastProcessorBytes;
    QString lastProcessor;
    QString lastTitle;
    QByteArray lastStateBytes;
    QString lastStateText;
    MetadataJobState lastState = MetadataJobState::Unavailable;
    // Ids are stored in upper case; a row written in lower case is found too.
    QString onlyClause;
    QVariantList onlyArguments;
    if (only) {
        QStringList marks;
        for (const QUuid& id : *only) {
            const QString text = uuidText(id);
            onlyArguments << text << text.toLower();
            marks << QStringLiteral("?,?");
        }
        onlyClause = QStringLiteral(" AND e.id IN (%1)").arg(marks.join(u','));
    }
    db.forEachRow(QStringLiteral(
        "SELECT e.id AS element_id,e.payload AS element,b.source_id AS source_id,j.processor AS processor,j.state AS state,"
        "j.error AS error,j.signature AS signature,r.signature AS result_signature "
        "FROM elements e JOIN element_metadata_sources b ON b.element_id=e.id "
        "JOIN metadata_sources s ON s.id=b.source_id JOIN metadata_jobs j ON j.source_id=s.id "
        "LEFT JOIN metadata_results r ON r.source_id=j.source_id AND r.processor=j.processor "
        "WHERE e.deleted_at IS NULL%1 ORDER BY e.id,j.processor").arg(onlyClause),
        onlyArguments, [&](sqlite3_stmt* statement) {
            const auto bytesOf = [statement](int column) -> std::optional<QByteArrayView> {
                switch (sqlite3_column_type(statement, column)) {
                case SQLITE_NULL:
                    return std::nullopt;
                case SQLITE_TEXT:
                case SQLITE_BLOB: {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
                    return QByteArrayView(bytes, sqlite3_column_bytes(statement, column));
                }
                default:
                    throw DatabaseError(SQLITE_MISMATCH, QStringLiteral("Column \"%1\" does not hold text.")
                                                             .arg(QLatin1String(columnNames[column])));
                }
            };
            const auto requiredBytes = [&](int column) {
                if (const std::optional<QByteArrayView> bytes = bytesOf(column))
                    return *bytes;
                throw DatabaseError(SQLITE_MISMATCH, QStringLiteral("Column \"%1\" does not hold text (it is NULL).")
                                                         .arg(QLatin1String(columnNames[column])));
            };
            const auto optionalText = [&](int column) -> std::optional<QString> {
                if (const std::optional<QByteArrayView> bytes = bytesOf(column))
                    return QString::fromUtf8(*bytes);
                return std::nullopt;
            };

            const QByteArrayView elementKey = requiredBytes(ElementID);
            if (items.empty() || elementKey != currentElement) {
                MetadataItem item;
                header.read(requiredBytes(Element), item);
                // The stored id is the canonical text already unless it was
                // written in lower case.
                const bool canonical = elementKey.size() == 36
                    && std::none_of(elementKey.begin(), elementKey.end(), [](char c) { return c >= 'a' && c <= 'f'; });
                const QByteArray key = canonical ? QByteArray() : uuidText(item.id).toUtf8();
                const QByteArrayView keyBytes = canonical ? elementKey : QByteArrayView(key);
                SortKey sortKey {};
                std::memcpy(sortKey.data(), keyBytes.data(), std::min<size_t>(sortKey.size(), size_t(keyBytes.size())));
                sortKeys.push_back(sortKey);
                items.push_back(std::move(item));
                metadataQueueHold(currentElement, elementKey);
            }
            MetadataRecord record;
            // Rows come ordered by processor within an element, an element's
            // rows share their source and a board has few processors and
            // states: each text is made again only when its bytes change.
            const auto reuse = [&](int column, QByteArray& lastBytes, QString& last) -> bool {
                const QByteArrayView bytes = requiredBytes(column);
                if (!last.isNull() && bytes == lastBytes)
                    return false;
                metadataQueueHold(lastBytes, bytes);
                last = QString::fromUtf8(bytes);
                return true;
            };
            if (reuse(SourceID, lastSourceBytes, lastSource) || !sourceOutputs)
                sourceOutputs = &outputsBySource[lastSource];
            record.sourceID = lastSource;
            if (reuse(Processor, lastProcessorBytes, lastProcessor))
                lastTitle = titleOfProcessor(descriptors, lastProcessor);
            record.processor = lastProcessor;
            record.title = lastTitle;
            if (reuse(State, lastStateBytes, lastStateText))
                lastState = metadataJobStateFromString(lastStateText).value_or(MetadataJobState::Unavailable);
            record.state = lastState;
            record.error = optionalText(Error);
            const QByteArrayView signature = requiredBytes(Signature);
            record.signature = QString::fromUtf8(signature);
            // A result row always has a signature: it is there exactly when
            // a result is stored.
            if (const std::optional<QByteArrayView> resultSignature = bytesOf(ResultSignature)) {
                record.resultSignature = *resultSignature == signature ? record.signature : QString::fromUtf8(*resultSignature);
                const auto known = std::find_if(sourceOutputs->begin(), sourceOutputs->end(),
                                                [&](const auto& output) { return output.first == record.processor; });
                if (known != sourceOutputs->end()) {
                    record.output = known->second;
                } else {
                    record.output = MetadataRecordOutput::stored(results, record.sourceID, record.processor);
                    sourceOutputs->emplace_back(record.processor, record.output);
                }
            }
            items.back().records.push_back(std::move(record));
        });
    // Element ids are stored as upper-case text, so the query's order is
    // already the order of their canonical text; sort anyway should a row
    // have been written in another case.
    if (!std::is_sorted(sortKeys.begin(), sortKeys.end())) {
        std::vector<size_t> order(items.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sortKeys[a] < sortKeys[b]; });
        std::vector<MetadataItem> sorted;
        sorted.reserve(items.size());
        for (const size_t index : order)
            sorted.push_back(std::move(items[index]));
        items = std::move(sorted);
    }
    return items;
}

} // namespace

} // namespace quorvel
