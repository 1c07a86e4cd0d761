#pragma once

namespace quorvel {

class CanvasDocument;

// Fills an open, empty board with the sample content: notes in several
// looks, two painted pictures (the first with an annotation pin), a named
// palette and notes about pins, search and the Waiting Room.
namespace SampleBoard {
// False, changing nothing, when the board has elements or a picture cannot
// be painted.
bool populate(CanvasDocument& document);
} // namespace SampleBoard

} // namespace quorvel
