// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

// Millisecond tick counter. Values are taken as signed 32-bit numbers and
// wrap like a 32-bit counter does; callers compare them wrap-safe.
class TickCounter {
public:
    virtual ~TickCounter() = default;
    virtual std::int32_t GetTickCount() = 0;
    // The moment of the last GetTickCount in ns of the monotonic clock,
    // where the counter reads the clock finer than its ms (a recorded
    // run's); nothing where it has only its ms (the window's).
    virtual std::optional<std::uint64_t> preciseNs() { return std::nullopt; }
};

// Milliseconds of the system's monotonic clock, truncated to 32 bits.
class MonotonicTickCounter final : public TickCounter {
public:
    std::int32_t GetTickCount() override;
};

// Nanoseconds of the system's monotonic clock, for response times.
class NanoClock {
public:
    virtual ~NanoClock() = default;
    virtual std::uint64_t nowNs() = 0;
};

class MonotonicNanoClock final : public NanoClock {
public:
    std::uint64_t nowNs() override;
};
