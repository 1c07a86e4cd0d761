/*
 * Copies annotations out of element records into annotation_search rows keyed by annotation id.
 * Replacing compares one element's stored ids with the wanted ones, and rebuilding empties the
 * table and feeds the live records through that same path. Neither operation keeps state between
 * calls, so the table itself is the only memory of earlier runs.
 */
#include "annotations/annotation_search_mirror.h"

#include "document/stored_element.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QSet>

namespace quorvel {

void AnnotationRepository::replace(const QUuid& elementID, const QList<ElementAnnotation>& annotations, Database& db)
{
    QSet<QString> wanted;
    for (const ElementAnnotation& annotation : annotations)
        wanted.insert(uuidText(annotation.id));

    const QString element = uuidText(elementID);
    const auto rows = db.query(QStringLiteral("SELECT annotation_id FROM annotation_search WHERE element_id=?"), {element});
    for (const SqlRow& row : rows) {
        const QString id = row.text(QStringLiteral("annotation_id"));
        if (!wanted.contains(id))
            db.execute(QStringLiteral("DELETE FROM annotation_search WHERE annotation_id=?"), {id});
    }

    static const QString upsert = QStringLiteral(
        "INSERT INTO annotation_search(annotation_id,element_id,body,anchor,updated_at) VALUES(?,?,?,?,?)\n"
        "ON CONFLICT(annotation_id) DO UPDATE SET body=excluded.body,anchor=excluded.anchor,updated_at=excluded.updated_at\n"
        "WHERE annotation_search.body != excluded.body OR annotation_search.anchor != excluded.anchor OR "
        "annotation_search.updated_at != excluded.updated_at");
    for (const ElementAnnotation& annotation : annotations) {
        const QByteArray anchor = encodeStoredJson(annotation.anchor.toJson());
        // The stored time is the annotation's own plus a fixed offset, so code reading this column
        // has to subtract it before comparing with updatedAt.
        db.execute(upsert, {uuidText(annotation.id), element, annotation.body, anchor,
                            annotation.updatedAt + kReferenceDateOffset});
    }
}

void AnnotationRepository::rebuild(Database& db)
{
    // Clearing the table first also drops rows of deleted elements, which the loop below does not
    // visit.
    db.execute(QStringLiteral("DELETE FROM annotation_search"));
    const auto rows = db.query(QStringLiteral("SELECT payload FROM elements WHERE deleted_at IS NULL"));
    for (const SqlRow& row : rows) {
        const StoredElement record = StoredElement::decode(row.blob(QStringLiteral("payload")));
        replace(record.id, record.annotations.value_or(QList<ElementAnnotation>()), db);
    }
    // Runs last because the command derives the index from the finished rows.
    db.execute(QStringLiteral("INSERT INTO annotation_fts(annotation_fts) VALUES('rebuild')"));
}

} // namespace quorvel
