// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// Ways the simulated module misbehaves on purpose.
enum class FaultMode {
    None,    // answers as a module does
    Silent,  // never answers
    Short,   // answers with one byte too few
    Double,  // answers with twice the reply's length
    Garbage, // answers with random bytes of the reply's length
    Split,   // answers in two writes with a pause between them
    Hangup,  // answers a few requests, then hangs up the line or connection
    Slow,    // answers after a long pause
};

std::optional<FaultMode> ParseFaultMode(const std::string& name);

// How many good answers the hang-up mode gives before it hangs up.
inline constexpr int HangupAfterReplies = 20;
// Pause of the split and slow modes, in milliseconds.
inline constexpr int SplitPauseMs = 50;
inline constexpr int SlowPauseMs = 1500;
