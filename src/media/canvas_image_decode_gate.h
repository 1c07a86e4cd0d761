#pragma once

#include "media/ordered_gate.h"

namespace quorvel {

// At most two image decodes at a time in the whole process: posters, the
// loading of animations and the overview's thumbnails take a slot first.
class CanvasImageDecodeGate {
public:
    static OrderedGate& shared()
    {
        static OrderedGate* gate = new OrderedGate(2);
        return *gate;
    }
};

} // namespace quorvel
