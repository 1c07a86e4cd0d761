#pragma once

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace quorvel::bench {

// CPU time of the whole process (every thread, user and system) in ms.
inline double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs `ours` and its floor in turn once per iteration, so both see the same
// machine load; reports both medians and their ratio, the wall time's and,
// because a loaded machine stretches wall time, the process CPU time's.
template <typename Ours, typename Floor>
void besideFloor(benchmark::State& state, Ours&& ours, Floor&& floor)
{
    std::vector<double> own, ownCpu;
    std::vector<double> bare, bareCpu;
    for (auto _ : state) {
        QElapsedTimer timer;
        double cpu = processCpuMs();
        timer.start();
        ours();
        own.push_back(timer.nsecsElapsed() / 1e6);
        ownCpu.push_back(processCpuMs() - cpu);
        cpu = processCpuMs();
        timer.restart();
        floor();
        bare.push_back(timer.nsecsElapsed() / 1e6);
        bareCpu.push_back(processCpuMs() - cpu);
    }
    if (own.empty())
        return;
    const auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double ownP50 = median(own), bareP50 = median(bare);
    const double ownCpuP50 = median(ownCpu), bareCpuP50 = median(bareCpu);
    state.counters["p50_ms"] = ownP50;
    state.counters["floor_p50_ms"] = bareP50;
    state.counters["ratio"] = ownP50 / std::max(1e-6, bareP50);
    state.counters["cpu_p50_ms"] = ownCpuP50;
    state.counters["floor_cpu_p50_ms"] = bareCpuP50;
    state.counters["cpu_ratio"] = ownCpuP50 / std::max(1e-3, bareCpuP50);
}

} // namespace quorvel::bench
