/*
 * Keeps a map of documents and a list of their boards in step, moving a board shown again to the
 * end of the list.
 */
#include "ui/app/window_board_cache.h"

namespace quorvel {

void WindowBoardCache::remember(const std::shared_ptr<CanvasDocument>& document, const QUuid& boardID)
{
    documents_.insert(boardID, document);
    order_.removeAll(boardID);
    order_.append(boardID);
    // With A, B, C, D kept, remembering A and then E drops B.
    while (order_.size() > kCapacity)
        documents_.remove(order_.takeFirst());
}

void WindowBoardCache::remove(const QUuid& boardID)
{
    documents_.remove(boardID);
    order_.removeAll(boardID);
}

} // namespace quorvel
