#pragma once

namespace quorvel {

class QuorvelWriteService;

// The board-reading tools of the write service: read a board, render it,
// list the Waiting Room and read the AI change history.
class QuorvelBoardReadingTools {
public:
    QuorvelBoardReadingTools() = delete;

    static void install(QuorvelWriteService& service);
};

} // namespace quorvel
