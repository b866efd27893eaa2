#include "Measurement.h"

void BeginMeasure(TestState& state, TickCounter& ticks) {
    const std::int32_t now = ticks.GetTickCount();
    state.Count = 0;
    state.StartTick = now;
}

RunResult ReportResult(TestState& state, std::int32_t now) {
    state.Ticks = static_cast<std::int32_t>(ElapsedMs(state.StartTick, now));
    return RunResult{state.Ticks, state.Count};
}
