#pragma once

#include "canvas_engine/canvas_rect.h"
#include "values/canvas_element.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <optional>

namespace quorvel {

class CanvasImportedContent;

// The pure half of putting imported content on a board: which contents make
// elements and at what size, how a group of new elements is laid out around
// a point, and where a frame captured from a video goes. The document does
// the placement against its elements and the undo step.
class DocumentInsertion {
public:
    static constexpr double rowGap = 32;         // between the elements of a row, between rows
    static constexpr int elementsPerRow = 4;
    static constexpr double longestImageSide = 320; // images are never enlarged
    static constexpr double longestVideoSide = 384; // videos always scale to it
    static constexpr int maxPaletteColors = 16;
    static constexpr int frameSearchRings = 5;

    // The element for one content, or nothing when the content is not
    // accepted. Its position is (0, 0) and its zIndex 0: the caller lays it
    // out and gives it the next stacking index.
    static std::optional<CanvasElement> elementFor(const CanvasImportedContent& content);

    // Rows of at most four elements around `point`, every row starting at
    // the same left edge; each position is snapped to the grid on its own.
    static void layOutAround(QList<CanvasElement>& elements, QPointF point);

    // Size of a new image element for a picture of `pixelSize`.
    static QSizeF imageExtent(QSizeF pixelSize);

    // The cell for a frame of `frameSize` captured from `video`, found by the
    // ring search beside the video and then down its column; nothing when
    // the board below the video is too crowded.
    static std::optional<CanvasRect> capturedFrameCell(const QList<CanvasElement>& elements,
                                                       const CanvasElement& video, QSizeF frameSize,
                                                       const std::optional<CanvasRect>& visibleBounds);
};

} // namespace quorvel
