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
    FUZZ_REQUIRE(std::isfinite(run->rate) && run->rate >= 0);
    FUZZ_REQUIRE(run->quantilesUs.size() == PercentileList().items().size());
    for (const double x : run->quantilesUs)
        FUZZ_REQUIRE(std::isfinite(x) && x >= 0);
    // Its histogram holds what it counted, each bucket once, rising.
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < run->buckets.size(); ++i) {
        const auto& [upper, count] = run->buckets[i];
        FUZZ_REQUIRE(std::isfinite(upper) && upper >= 0);
        FUZZ_REQUIRE(i == 0 || upper > run->buckets[i - 1].first);
        held += count;
    }
    FUZZ_REQUIRE(held == run->count);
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
