// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>

#include "RunEnd.h"
#include "RunResult.h"
#include "TestState.h"
#include "Ticks.h"
#include "platform/TickCounter.h"

#include <cstdint>
#include <limits>
#include <optional>

// One measurement's state and the rules that move it: its start, the end
// rule, the step that completes an exchange and the report. The window
// keeps one for all its tests, so that its values persist from run to run;
// a scripted run has one of its own. Nothing else changes its fields.
class Measurement {
public:
    // The window's count ends where its 32-bit number does.
    static constexpr std::int64_t WindowCountLimit = std::numeric_limits<std::int32_t>::max();
    // `countLimit`: the most exchanges a run may count; the run ends there.
    explicit Measurement(TickCounter& ticks, std::int32_t windowMs = MeasureWindowMs,
                         std::int64_t countLimit = WindowCountLimit);

    // A run is being prepared: the count and the ticks of the last one are
    // gone (but for a suspended measurement, which goes on).
    void clear();
    // The device is gone for a while (a run that reconnects): the time from
    // now until the next BeginMeasure is down time, which the ticks leave
    // out, while the end rule goes on by the clock. That BeginMeasure goes on
    // with the count and the start it had.
    void suspend();
    bool suspended() const { return m_suspended; }
    // Down time so far, in ms, the current outage included.
    std::int64_t downMs(std::int32_t now) const;
    // Starts a measurement: reads the counter once, Count = 0, StartTick =
    // now.
    void BeginMeasure();

    // The end rule: true once `now` is WindowMs or more past StartTick,
    // wrap-safe, so that a run that meets the counter's 32-bit passages
    // still ends after its window.
    bool runIsOver(std::int32_t now) const {
        return ElapsedMs(m_state.StartTick, now) >= static_cast<std::uint32_t>(m_state.WindowMs);
    }
    // The ms left until the run is over; 0 once it is.
    std::int64_t msLeft(std::int32_t now) const {
        return std::max<std::int64_t>(0, std::int64_t(m_state.WindowMs) -
                                             std::int64_t(ElapsedMs(m_state.StartTick, now)));
    }

    // Ends a measurement: Ticks = now - StartTick (wrap-safe), and the result.
    RunResult ReportResult(std::int32_t now);
    // The same, with the counter read now.
    RunResult reportNow() { return ReportResult(m_ticks.GetTickCount()); }
    // The figures so far, for a run that failed on the way; the state is
    // left as it is.
    RunResult soFar();

    // An exchange is done: counts it, reads the counter once and applies the
    // end rule. The run's end with its report once it is over, else nothing
    // (the next request is due at once). The exchange that completes at or
    // after the end still counts. The count limit ends the run as its end
    // would: in the window, where the count can go no higher (only a run far
    // longer than the window's, at millions a second, gets there), or the
    // number of exchanges a scripted run asked for.
    std::optional<RunEnd> completeExchange() {
        ++m_state.Count;
        const std::int32_t now = m_ticks.GetTickCount();
        if (runIsOver(now))
            return RunEnd::report(RunEnd::Kind::Finished, ReportResult(now));
        if (m_state.Count + m_unanswered >= m_countLimit)
            return RunEnd::report(RunEnd::Kind::CountLimit, ReportResult(now));
        return std::nullopt;
    }

    // A request was given up with no reply (a time-out): it counts toward
    // the count limit, as a scripted run's N tries, though not as an
    // exchange. The run's end with its report once the limit is met.
    std::optional<RunEnd> requestUnanswered() {
        ++m_unanswered;
        if (m_state.Count + m_unanswered < m_countLimit)
            return std::nullopt;
        return RunEnd::report(RunEnd::Kind::CountLimit, reportNow());
    }

    // A run that ended before its time: its report, the counter read now.
    RunEnd endNow(RunEnd::Kind kind) { return RunEnd::report(kind, reportNow()); }

    std::int32_t readTicks() { return m_ticks.GetTickCount(); }
    const TestState& state() const { return m_state; }
    std::int64_t countLimit() const { return m_countLimit; }

private:
    // Ticks = now - StartTick (wrap-safe) less the down time.
    std::int32_t measuredMs(std::int32_t now) const;
    // The same in ns, where the counter reads them; 0 where it does not.
    std::uint64_t measuredNs();
    RunResult resultAt(std::int32_t now);

    TickCounter& m_ticks;
    TestState m_state;
    bool m_suspended = false;
    std::int32_t m_suspendedAt = 0;
    std::int64_t m_downMs = 0; // of the outages that are over
    // The same in ns, where the counter reads them.
    std::optional<std::uint64_t> m_startNs;
    std::optional<std::uint64_t> m_suspendedAtNs;
    std::uint64_t m_downNs = 0;
    std::int64_t m_unanswered = 0; // requests given up since the start
    std::int64_t m_countLimit;
};
