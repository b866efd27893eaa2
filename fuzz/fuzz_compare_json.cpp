// SPDX-License-Identifier: GPL-3.0-or-later
// compare's reader of a run's JSON, and the comparison of what it read,
// one run a side and in sets.
#include "FuzzSupport.h"
#include "cli/RunComparison.h"

#include <cmath>

namespace {

bool finite(const FigureChange& f) {
    return std::isfinite(f.base) && std::isfinite(f.now) && std::isfinite(f.changePercent());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString failure;
    const auto run = ReadComparedRun(json, PercentileList(), failure);
    if (!run) {
        FUZZ_REQUIRE(!failure.isEmpty());
        return 0;
    }
    // What was read is what a run writes: finite figures, none negative.
    for (const double x : {run->rate, run->p50Us, run->p99Us, run->p999Us})
        FUZZ_REQUIRE(std::isfinite(x) && x >= 0);
    for (const auto& [upper, count] : run->buckets)
        FUZZ_REQUIRE(std::isfinite(upper) && upper >= 0);
    for (const FigureChange& f : CompareRuns(*run, *run))
        FUZZ_REQUIRE(finite(f) && !f.beyondNoise.value_or(false));
    const std::vector<ComparedRun> set(SetComparison::FewestRunsASide, *run);
    const SetComparison sets = CompareRunSets(set, set);
    for (const FigureChange& f : sets.figures)
        FUZZ_REQUIRE(finite(f) && !f.beyondNoise.value_or(false));
    if (sets.detectableRatePercent)
        FUZZ_REQUIRE(std::isfinite(*sets.detectableRatePercent));
    return 0;
}
