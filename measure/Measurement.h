#pragma once

#include "ExchangeRecorder.h"
#include "RunResult.h"
#include "TestState.h"
#include "Ticks.h"
#include "platform/TickCounter.h"

#include <cstdint>
#include <limits>
#include <optional>

// Starts a measurement: reads the counter once, Count = 0, StartTick = now.
void BeginMeasure(TestState& state, TickCounter& ticks);

// The end rule: true once `now` is WindowMs or more past StartTick,
// wrap-safe, so that a run that meets the counter's 32-bit passages still
// ends after its 5000 ms.
inline bool RunIsOver(const TestState& state, std::int32_t now) {
    return ElapsedMs(state.StartTick, now) >= static_cast<std::uint32_t>(state.WindowMs);
}

// Ends a measurement: Ticks = now - StartTick (wrap-safe), and the result.
RunResult ReportResult(TestState& state, std::int32_t now);

// An exchange is done: counts it, reads the counter once and applies the
// end rule. The run's result once it is over, else nothing (the next
// request is due at once). The exchange that completes at or after the end
// still counts.
inline std::optional<RunResult> CompleteExchange(TestState& state, TickCounter& ticks) {
    ++state.Count;
    const std::int32_t now = ticks.GetTickCount();
    // A count that can go no higher ends the run as its end would: only a
    // run far longer than the window's, at millions a second, gets there.
    if (!RunIsOver(state, now) && state.Count != std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return ReportResult(state, now);
}

// The closed loop of the tests that keep the thread for their run: starts
// the measurement and repeats `exchange` back to back until the run is
// over. `exchange` returns false when it failed, which ends the run without
// a result. With a recorder, each exchange is recorded, and a stop asked of
// it ends the run with what was measured so far.
template <typename Exchange>
std::optional<RunResult> MeasureClosedLoop(TestState& state, TickCounter& ticks,
                                           ExchangeRecorder* recorder, Exchange exchange) {
    BeginMeasure(state, ticks);
    if (recorder)
        recorder->begin();
    for (;;) {
        if (!exchange())
            return std::nullopt;
        if (recorder)
            recorder->exchangeDone();
        if (auto result = CompleteExchange(state, ticks))
            return result;
        if (recorder && recorder->stopRequested())
            return ReportResult(state, ticks.GetTickCount());
    }
}
