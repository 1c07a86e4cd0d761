// The board's side of the metadata engine: reads of the job tables for the
// inspector and the AI context.
#include "store/board_store.h"

#include "document/persistence_error.h"
#include "metadata/metadata_queue.h"

namespace quorvel {

std::vector<MetadataItem> BoardStore::metadataItems()
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        return database_->read([](Database& db) { return MetadataQueue::items(db); });
    });
}

} // namespace quorvel
