// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Ticks.h"

#include <cstdint>

// The record of the current or last measurement. Values persist from one
// run to the next; only its Measurement changes them.
struct TestState {
    // Exchanges completed in the current or last run: the window's runs end
    // at the largest 32-bit count, a scripted run counts on.
    std::int64_t Count = 0;
    std::int32_t Ticks = 0;     // elapsed ms of the last reported run
    std::int32_t StartTick = 0; // tick counter when the run started
    // How long a run lasts; the command line may ask for another length.
    std::int32_t WindowMs = MeasureWindowMs;
};
