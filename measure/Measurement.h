#pragma once

#include "Elapsed.h"
#include "TestState.h"

#include <QString>
#include <cstdint>

class TickCounter;
class MessagesBox;

// Starts a measurement: reads the counter once, Count = 0,
// StartTick = now, EndTick = StartTick + 5000.
void BeginMeasure(TestState& state, TickCounter& ticks);

// The end rule: true once `now` is at or past EndTick. Computed on the
// elapsed time as an unsigned 32-bit difference, so a run that meets the
// counter's 32-bit passages still ends after its 5000 ms.
inline bool RunIsOver(const TestState& state, std::int32_t now) {
    return ElapsedMs(state.StartTick, now) >= static_cast<std::uint32_t>(MeasureWindowMs);
}

// Ends a measurement: Ticks = now - StartTick (wrap-safe) and the two
// report lines in the messages box.
void ReportResult(TestState& state, std::int32_t now, MessagesBox& text1);

// The rate in the pattern "0.000": ASCII digits, no grouping, and the
// default locale's decimal separator.
QString FormatRate(double rate);
