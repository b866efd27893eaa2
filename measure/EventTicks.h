// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExchangeRecorder.h"
#include "platform/TickCounter.h"

// A recorded run's millisecond counter, read off its recorder: the time of
// the recorder's last event (the run's start, a reply taken, a time-out).
// The end of an exchange is then read from the clock once, for its response
// time and for the run's end rule alike; a run cut short between events is
// measured up to its last one. The recorder begins before the measurement
// does, so that the measurement's start is the recorder's.
class EventTicks final : public TickCounter {
public:
    explicit EventTicks(const ExchangeRecorder& recorder) : m_recorder(recorder) {}
    std::int32_t GetTickCount() override {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(m_recorder.lastEventNs() / 1'000'000));
    }
    std::optional<std::uint64_t> preciseNs() override { return m_recorder.lastEventNs(); }

private:
    const ExchangeRecorder& m_recorder;
};
