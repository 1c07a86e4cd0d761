#include "metadata/metadata_queue.h"

#include "document/stored_element.h"
#include "metadata/metadata_processors.h"
#include "metadata/metadata_repository.h"
#include "platform/database.h"
#include "platform/uuid_text.h"

#include <QHash>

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

} // namespace

std::vector<MetadataItem> MetadataQueue::items(Database& db)
{
    const QList<MetadataProcessorDescriptor> descriptors = MetadataProcessors::descriptors();
    const std::vector<SqlRow> rows = db.query(QStringLiteral(
        "SELECT e.id AS element_id,e.payload AS element,b.source_id AS source_id,j.processor AS processor,j.state AS state,"
        "j.error AS error,j.signature AS signature,r.signature AS result_signature,r.payload AS result "
        "FROM elements e JOIN element_metadata_sources b ON b.element_id=e.id "
        "JOIN metadata_sources s ON s.id=b.source_id JOIN metadata_jobs j ON j.source_id=s.id "
        "LEFT JOIN metadata_results r ON r.source_id=j.source_id AND r.processor=j.processor "
        "WHERE e.deleted_at IS NULL ORDER BY e.id,j.processor"));

    std::vector<MetadataItem> items;
    QString currentElement;
    for (const SqlRow& row : rows) {
        const QString elementKey = row.text(QStringLiteral("element_id"));
        if (items.empty() || elementKey != currentElement) {
            const StoredElement element = StoredElement::decode(row.blob(QStringLiteral("element")));
            MetadataItem item;
            item.id = element.id;
            item.title = MetadataItem::titleOf(element);
            item.kind = MetadataRepository::source(element).kind;
            item.pasteOrigin = element.pasteOrigin;
            item.annotations = element.annotations.value_or(QList<ElementAnnotation>{});
            items.push_back(std::move(item));
            currentElement = elementKey;
        }
        MetadataRecord record;
        record.sourceID = row.text(QStringLiteral("source_id"));
        record.processor = row.text(QStringLiteral("processor"));
        record.title = titleOfProcessor(descriptors, record.processor);
        record.state = metadataJobStateFromString(row.text(QStringLiteral("state"))).value_or(MetadataJobState::Unavailable);
        record.error = row.optionalText(QStringLiteral("error"));
        record.signature = row.text(QStringLiteral("signature"));
        record.resultSignature = row.optionalText(QStringLiteral("result_signature"));
        if (const std::optional<QByteArray> payload = row.optionalBlob(QStringLiteral("result")))
            record.output = MetadataOutput::decode(*payload);
        items.back().records.push_back(std::move(record));
    }
    // Element ids are stored as upper-case text, so the query's order is
    // already the order of their canonical text; sort anyway should a row
    // have been written in another case.
    std::stable_sort(items.begin(), items.end(), [](const MetadataItem& a, const MetadataItem& b) {
        return uuidText(a.id) < uuidText(b.id);
    });
    return items;
}

} // namespace quorvel
