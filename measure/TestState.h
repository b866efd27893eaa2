#pragma once

#include "Ticks.h"

#include <QByteArray>
#include <cstdint>

// The one record of the current or last measurement, shared by every test.
// Values persist from one run to the next; each test sets the fields it
// uses, and starting any test resets the count and the start tick.
struct TestState {
    QByteArray Request;         // request frame written for every exchange
    std::int32_t Count = 0;     // exchanges completed in the current or last run
    std::int32_t Ticks = 0;     // elapsed ms of the last reported run
    std::int32_t StartTick = 0; // tick counter when the run started
    // How long a run lasts; the command line may ask for another length.
    std::int32_t WindowMs = MeasureWindowMs;
};
