#pragma once

namespace quorvel {

// Clears the upper halves of the wide vector registers where the processor
// has them. Some of Qt's drawing routines leave them dirty, and until they
// are cleared every scalar floating-point instruction of the quantizers
// runs several times slower (measured: 16 ms become 43 ms on one palette).
// Harmless elsewhere; does nothing on processors without AVX.
void clearUpperVectorState();

} // namespace quorvel
