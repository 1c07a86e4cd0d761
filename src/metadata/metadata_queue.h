#pragma once

#include "metadata/metadata_item.h"

#include <QSet>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

class Database;

// The queue operations on one board database's metadata jobs. Each runs on
// the caller's connection, inside a transaction the caller holds.
class MetadataQueue {
public:
    // One item per live element whose source has at least one job, ordered by
    // the element id's upper-case text; records in ascending processor id.
    // Throws when an element record or a stored result does not decode: no
    // item is skipped silently.
    static std::vector<MetadataItem> items(Database& db);
};

} // namespace quorvel
