#pragma once

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace quorvel::bench {

// Runs `ours` and its floor in turn once per iteration, so both see the same
// machine load; reports both medians and their ratio.
template <typename Ours, typename Floor>
void besideFloor(benchmark::State& state, Ours&& ours, Floor&& floor)
{
    std::vector<double> own;
    std::vector<double> bare;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ours();
        own.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        floor();
        bare.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (own.empty())
        return;
    std::sort(own.begin(), own.end());
    std::sort(bare.begin(), bare.end());
    state.counters["p50_ms"] = own[own.size() / 2];
    state.counters["floor_p50_ms"] = bare[bare.size() / 2];
    state.counters["ratio"] = own[own.size() / 2] / std::max(1e-6, bare[bare.size() / 2]);
}

} // namespace quorvel::bench
