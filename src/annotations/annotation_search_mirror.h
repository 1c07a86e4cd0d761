#pragma once

#include "values/element_annotation.h"

#include <QList>
#include <QUuid>

namespace quorvel {

class Database;

// Keeps the board database's annotation search rows (and through their
// triggers the full-text index) in step with the element records. Both
// operations run on the caller's connection inside the caller's transaction.
class AnnotationRepository {
public:
    // Makes the element's rows exactly its annotations; an empty list removes
    // them all. Unchanged rows are left alone so the index is not touched.
    static void replace(const QUuid& elementID, const QList<ElementAnnotation>& annotations, Database& db);

    // Recreates every row from the live element records, then rebuilds the
    // full-text index. A record that does not decode fails the rebuild.
    static void rebuild(Database& db);
};

} // namespace quorvel
