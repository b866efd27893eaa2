// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ClosedLoop.h"
#include "measure/WindowRule.h"

// Runs `exchange` back to back for the measurement window in the program's
// own closed loop, and returns the rate per second; -1 when an exchange
// failed. `exchange` returns false when it fails, which ends the run.
template <typename Exchange> double BlockingRate(TickCounter& ticks, Exchange exchange) {
    Measurement measurement(ticks);
    WindowRule rule;
    const auto end = MeasureClosedLoop(measurement, rule, exchange);
    return end ? end->result->rate() : -1;
}
