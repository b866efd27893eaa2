// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CheckedRule.h"
#include "ExchangeStep.h"
#include "Measurement.h"
#include "WindowRule.h"

#include <optional>
#include <type_traits>

// What one exchange of a closed loop came to, for an exchange that reads
// replies: whether it was made at all (false ends the run), and what the
// reply was.
struct ClosedExchange {
    bool made = true;
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;
};

// The loop of the tests that keep the thread for their run: starts the
// measurement and repeats the exchange back to back until the run is over.
// The exchange returns false (or a ClosedExchange not made) when it failed,
// which ends the loop with nothing: the caller says why. Each exchange is a reply taken by the
// rule, which may end the run early with the figures so far. The loop is the same for every rule
// and is compiled for each, its calls inline.
template <typename Exchange> class ClosedLoop final : private ReplyRuleUser {
public:
    ClosedLoop(Measurement& measurement, Exchange& exchange)
        : m_measurement(measurement), m_exchange(exchange) {}

    std::optional<RunEnd> run(ReplyRule& rule) {
        rule.lend(*this);
        return m_end;
    }

private:
    void use(WindowRule& rule) override { m_end = loop(rule); }
    void use(CheckedRule& rule) override { m_end = loop(rule); }

    template <typename Rule> std::optional<RunEnd> loop(Rule& rule) {
        rule.begin(); // first: a rule that reads the clock lends the start its reading
        m_measurement.BeginMeasure();
        for (;;) {
            ClosedExchange done;
            if constexpr (std::is_same_v<decltype(m_exchange()), bool>)
                done.made = m_exchange();
            else
                done = m_exchange();
            if (!done.made)
                return std::nullopt;
            if (auto end = AfterReply(m_measurement, rule,
                                      rule.replyTaken(done.fault, done.exceptionCode, 0)))
                return end;
        }
    }

    Measurement& m_measurement;
    Exchange& m_exchange;
    std::optional<RunEnd> m_end;
};

template <typename Exchange>
std::optional<RunEnd> MeasureClosedLoop(Measurement& measurement, ReplyRule& rule,
                                        Exchange exchange) {
    return ClosedLoop<Exchange>(measurement, exchange).run(rule);
}
