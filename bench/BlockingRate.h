#pragma once

#include "measure/Measurement.h"

// Runs `exchange` back to back for the measurement window in the program's
// own closed loop, and returns the rate per second; -1 when an exchange
// failed. `exchange` returns false when it fails, which ends the run.
template <typename Exchange> double BlockingRate(TickCounter& ticks, Exchange exchange) {
    TestState state;
    const auto result = MeasureClosedLoop(state, ticks, nullptr, exchange);
    return result ? result->rate() : -1;
}
