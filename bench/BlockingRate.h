#pragma once

#include "measure/Elapsed.h"
#include "measure/TestState.h"
#include "platform/TickCounter.h"

// Runs `exchange` back to back for the measurement window, as the tests do,
// and returns the rate per second; -1 when the first exchange failed.
// `exchange` returns false when an exchange fails, which ends the run.
template <typename Exchange> double BlockingRate(TickCounter& ticks, Exchange exchange) {
    const std::int32_t start = ticks.GetTickCount();
    std::int32_t now = start;
    long count = 0;
    while (ElapsedMs(start, now) < static_cast<std::uint32_t>(MeasureWindowMs)) {
        if (!exchange())
            break;
        ++count;
        now = ticks.GetTickCount();
    }
    const std::uint32_t elapsed = ElapsedMs(start, now);
    return elapsed == 0 ? -1 : count * 1000.0 / elapsed;
}
