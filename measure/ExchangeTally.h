// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LatencyHistogram.h"
#include "ReplyFault.h"

#include <array>
#include <cstdint>

// What the exchanges with one module came to: the response time of each
// reply, the time-outs, and the bad replies by kind, a Modbus exception's
// also by its code. Counting allocates nothing.
class ExchangeTally {
public:
    void reply(std::uint64_t ns, ReplyFault fault, std::uint8_t exceptionCode) {
        m_latency.record(ns);
        if (fault != ReplyFault::None) {
            ++m_faults[static_cast<int>(fault)];
            ++m_badReplies;
            if (fault == ReplyFault::Exception)
                ++m_exceptions[exceptionCode];
        }
    }
    void timedOut() { ++m_timeouts; }
    // A reply that answers no request (a frame with no outstanding
    // transaction identifier): bad, and no exchange.
    void strayReply(ReplyFault fault) {
        ++m_faults[static_cast<int>(fault)];
        ++m_badReplies;
    }
    void clear() { *this = ExchangeTally(); }

    // Replies taken, good and bad.
    std::uint64_t exchanges() const { return m_latency.count(); }
    const LatencyHistogram& latency() const { return m_latency; }
    std::uint64_t timeouts() const { return m_timeouts; }
    std::uint64_t badReplies() const { return m_badReplies; }
    std::uint64_t badReplies(ReplyFault fault) const { return m_faults[static_cast<int>(fault)]; }
    // Modbus exception replies with that exception code.
    std::uint64_t exceptions(std::uint8_t code) const { return m_exceptions[code]; }

private:
    LatencyHistogram m_latency;
    std::uint64_t m_timeouts = 0;
    std::uint64_t m_badReplies = 0;
    std::array<std::uint64_t, ReplyFaultKinds> m_faults{};
    std::array<std::uint64_t, 256> m_exceptions{};
};
