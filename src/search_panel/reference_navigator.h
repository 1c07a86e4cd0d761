#pragma once

#include "document/canvas_camera.h"
#include "search/types/reference_record.h"
#include "workspace/board_info.h"

#include <QSet>
#include <QUuid>

namespace quorvel {

class CanvasDocument;

// Where a window was before it revealed its first search result: the board,
// its camera and its selection. At most one per window, never stored.
struct ReferenceNavigationCheckpoint {
    BoardInfo board;
    CanvasCamera camera;
    QSet<QUuid> selection;
};

// Shows a search result on the open board that holds it.
class ReferenceNavigator {
public:
    ReferenceNavigator() = delete;

    // False, changing nothing, when the document shows another board or no
    // longer holds the element. Otherwise selects only the element, brings
    // it into view, opens the matched annotation when the match lies in one,
    // and highlights the matched text region (or clears an earlier highlight
    // when the match has no region).
    static bool reveal(const ReferenceHit& hit, CanvasDocument& document);
};

} // namespace quorvel
