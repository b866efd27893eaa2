// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/Constants.h" // MeasureWindowMs, the length of every run

#include <cstdint>

// Tick values are the millisecond counter taken as signed 32-bit numbers.
// Elapsed time is their unsigned 32-bit difference: right across both of
// the counter's passages (largest positive to most negative, and the wrap
// to 0), and never a signed overflow.
inline std::uint32_t ElapsedMs(std::int32_t start, std::int32_t now) {
    return static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(start);
}

// `tick` moved on by `ms`, wrapping as the counter does.
inline std::int32_t TickAfter(std::int32_t tick, std::int32_t ms) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) +
                                     static_cast<std::uint32_t>(ms));
}
