// SPDX-License-Identifier: GPL-3.0-or-later
#include "Measurement.h"

#include <algorithm>

// Measures a run as the time since StartTick less its outages. suspend() opens an outage, and
// BeginMeasure() either closes it, keeping count and start, or begins afresh. Reports take the
// outages off, while the end rule does not.
Measurement::Measurement(TickCounter& ticks, std::int32_t windowMs, std::int64_t countLimit)
    : m_ticks(ticks), m_countLimit(countLimit) {
    m_state.WindowMs = windowMs;
}

void Measurement::clear() {
    if (m_suspended)
        return;
    m_state.Count = 0;
    m_state.Ticks = 0;
    m_unanswered = 0;
}

void Measurement::suspend() {
    m_suspendedAt = m_ticks.GetTickCount();
    m_suspendedAtNs = m_ticks.preciseNs();
    m_suspended = true;
}

std::int64_t Measurement::downMs(std::int32_t now) const {
    return m_downMs + (m_suspended ? ElapsedMs(m_suspendedAt, now) : 0);
}

void Measurement::BeginMeasure() {
    const std::int32_t now = m_ticks.GetTickCount();
    const std::optional<std::uint64_t> nowNs = m_ticks.preciseNs();
    if (m_suspended) {
        m_downMs += ElapsedMs(m_suspendedAt, now);
        if (nowNs && m_suspendedAtNs && *nowNs > *m_suspendedAtNs)
            m_downNs += *nowNs - *m_suspendedAtNs;
        m_suspended = false;
        return;
    }
    m_state.Count = 0;
    m_state.StartTick = now;
    m_startNs = nowNs;
    m_downMs = 0;
    m_downNs = 0;
    m_unanswered = 0;
}

// An outage still open counts up to `now`, so the result stands still while suspended: started at
// 1000 and suspended at 6000, it gives 5000 at 9000 (8000 - 3000).
std::int32_t Measurement::measuredMs(std::int32_t now) const {
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(0, ElapsedMs(m_state.StartTick, now) - downMs(now)));
}

std::uint64_t Measurement::measuredNs() {
    const std::optional<std::uint64_t> now = m_ticks.preciseNs();
    if (!now || !m_startNs || *now < *m_startNs)
        return 0;
    std::uint64_t down = m_downNs;
    if (m_suspended && m_suspendedAtNs && *now > *m_suspendedAtNs)
        down += *now - *m_suspendedAtNs;
    const std::uint64_t span = *now - *m_startNs;
    return span > down ? span - down : 0;
}

RunResult Measurement::resultAt(std::int32_t now) {
    RunResult result{measuredMs(now), m_state.Count};
    result.elapsedNs = measuredNs();
    return result;
}

RunResult Measurement::ReportResult(std::int32_t now) {
    const RunResult result = resultAt(now);
    m_state.Ticks = result.ticks;
    return result;
}

RunResult Measurement::soFar() {
    return resultAt(m_ticks.GetTickCount());
}
