// SPDX-License-Identifier: GPL-3.0-or-later
#include "TickCounter.h"

#include <time.h>

// Reads CLOCK_MONOTONIC, which setting the wall clock does not move, and scales it to milliseconds
// or nanoseconds.
std::int32_t MonotonicTickCounter::GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits: 2147483648 ms, nearly 25 days, comes out as -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

std::uint64_t MonotonicNanoClock::nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}
