#pragma once

#include <functional>

namespace quorvel {

// Runs `release` once the benchmarks are done and before the application
// object goes: widgets and workspaces a benchmark keeps across its runs must
// not outlive the application they were made in.
void releaseBeforeApplicationEnds(std::function<void()> release);

} // namespace quorvel
