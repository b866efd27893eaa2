// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Ticks.h"

#include <cstdint>

// The record of the current or last measurement. Values persist from one
// run to the next; only its Measurement changes them.
struct TestState {
    std::int32_t Count = 0;     // exchanges completed in the current or last run
    std::int32_t Ticks = 0;     // elapsed ms of the last reported run
    std::int32_t StartTick = 0; // tick counter when the run started
    // How long a run lasts; the command line may ask for another length.
    std::int32_t WindowMs = MeasureWindowMs;
};
