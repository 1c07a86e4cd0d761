/*
 * Binds four tool names to static functions on the write service. getBoard and getChanges return a
 * finished reply, so they use setHandler; renderBoard returns a future and has to go through
 * setContinuedHandler.
 */
#include "ai/tools/quorvel_board_reading_tools.h"

#include "ai/tools/quorvel_board_reader.h"
#include "ai/tools/quorvel_board_render_tool.h"
#include "ai/tools/quorvel_change_history.h"
#include "ai/tools/quorvel_waiting_room_listing.h"

namespace quorvel {

void QuorvelBoardReadingTools::install(QuorvelWriteService& service)
{
    service.setHandler(QStringLiteral("quorvel_get_board"), &QuorvelBoardReader::getBoard);
    service.setContinuedHandler(QStringLiteral("quorvel_render_board"), &QuorvelBoardRenderTool::renderBoard);
    service.setContinuedHandler(QStringLiteral("quorvel_list_waiting_room"), &QuorvelWaitingRoomListing::listWaitingRoom);
    service.setHandler(QStringLiteral("quorvel_get_changes"), &QuorvelChangeHistory::getChanges);
}

} // namespace quorvel
