// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LatencyHistogram.h"
#include "ReplyFault.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// What the exchanges with one module came to: the response time of each
// reply, the time-outs, and the bad replies by kind, a Modbus exception's
// also by its code. Counting allocates nothing.
class ExchangeTally {
public:
    // A reply taken at `now` (the run's clock), `ns` after its request.
    void reply(std::uint64_t now, std::uint64_t ns, ReplyFault fault, std::uint8_t exceptionCode) {
        m_latency.record(ns);
        if (fault == ReplyFault::None)
            m_lastGoodAt = now;
        else {
            ++m_faults[static_cast<int>(fault)];
            ++m_badReplies;
            if (fault == ReplyFault::Exception)
                ++m_exceptions[exceptionCode];
        }
    }
    void timedOut() { ++m_timeouts; }
    // The reply to a request that had timed out: no exchange.
    void lateReply() { ++m_late; }
    // A frame that answers no request (its transaction identifier is no
    // request's waiting or late, a copy of a reply, bytes out of step): no
    // exchange, and counted apart from the exchanges' bad replies, so that
    // the run is judged by its exchanges.
    void strayReply() { ++m_strays; }
    // Requests that were out when their connection was lost: neither
    // answered nor timed out.
    void requestsLost(std::uint64_t n) { m_lost += n; }
    void clear() { *this = ExchangeTally(); }
    // Adds what `other` counted: the tally of both, as one that counted
    // them all.
    void add(const ExchangeTally& other) {
        m_latency.add(other.m_latency);
        m_timeouts += other.m_timeouts;
        m_badReplies += other.m_badReplies;
        m_late += other.m_late;
        m_strays += other.m_strays;
        m_lost += other.m_lost;
        m_lastGoodAt = std::max(m_lastGoodAt, other.m_lastGoodAt);
        for (std::size_t k = 0; k < m_faults.size(); ++k)
            m_faults[k] += other.m_faults[k];
        for (std::size_t c = 0; c < m_exceptions.size(); ++c)
            m_exceptions[c] += other.m_exceptions[c];
    }

    // Replies taken, good and bad.
    std::uint64_t exchanges() const { return m_latency.count(); }
    const LatencyHistogram& latency() const { return m_latency; }
    std::uint64_t timeouts() const { return m_timeouts; }
    std::uint64_t badReplies() const { return m_badReplies; }
    std::uint64_t lateReplies() const { return m_late; }
    std::uint64_t strayReplies() const { return m_strays; }
    std::uint64_t lostRequests() const { return m_lost; }
    // The clock's reading at the last good reply; 0 before any.
    std::uint64_t lastGoodAt() const { return m_lastGoodAt; }
    std::uint64_t badReplies(ReplyFault fault) const { return m_faults[static_cast<int>(fault)]; }
    // Modbus exception replies with that exception code.
    std::uint64_t exceptions(std::uint8_t code) const { return m_exceptions[code]; }

private:
    LatencyHistogram m_latency;
    std::uint64_t m_timeouts = 0;
    std::uint64_t m_badReplies = 0;
    std::uint64_t m_late = 0;
    std::uint64_t m_strays = 0;
    std::uint64_t m_lost = 0;
    std::uint64_t m_lastGoodAt = 0;
    std::array<std::uint64_t, ReplyFaultKinds> m_faults{};
    std::array<std::uint64_t, 256> m_exceptions{};
};
