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
    m_suspended = true;
}

std::int64_t Measurement::downMs(std::int32_t now) const {
    return m_downMs + (m_suspended ? ElapsedMs(m_suspendedAt, now) : 0);
}

void Measurement::BeginMeasure() {
    const std::int32_t now = m_ticks.GetTickCount();
    if (m_suspended) {
        m_downMs += ElapsedMs(m_suspendedAt, now);
        m_suspended = false;
        return;
    }
    m_state.Count = 0;
    m_state.StartTick = now;
    m_downMs = 0;
    m_unanswered = 0;
}

// An outage still open counts up to `now`, so the result stands still while suspended: started at
// 1000 and suspended at 6000, it gives 5000 at 9000 (8000 - 3000).
std::int32_t Measurement::measuredMs(std::int32_t now) const {
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(0, ElapsedMs(m_state.StartTick, now) - downMs(now)));
}

RunResult Measurement::ReportResult(std::int32_t now) {
    m_state.Ticks = measuredMs(now);
    return RunResult{m_state.Ticks, m_state.Count};
}

RunResult Measurement::soFar() {
    return RunResult{measuredMs(m_ticks.GetTickCount()), m_state.Count};
}
