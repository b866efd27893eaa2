// SPDX-License-Identifier: GPL-3.0-or-later
#include "Measurement.h"

Measurement::Measurement(TickCounter& ticks, std::int32_t windowMs, std::int64_t countLimit)
    : m_ticks(ticks), m_countLimit(countLimit) {
    m_state.WindowMs = windowMs;
}

void Measurement::clear() {
    m_state.Count = 0;
    m_state.Ticks = 0;
}

void Measurement::BeginMeasure() {
    const std::int32_t now = m_ticks.GetTickCount();
    m_state.Count = 0;
    m_state.StartTick = now;
}

RunResult Measurement::ReportResult(std::int32_t now) {
    m_state.Ticks = static_cast<std::int32_t>(ElapsedMs(m_state.StartTick, now));
    return RunResult{m_state.Ticks, m_state.Count};
}

RunResult Measurement::soFar() {
    return RunResult{
        static_cast<std::int32_t>(ElapsedMs(m_state.StartTick, m_ticks.GetTickCount())),
        m_state.Count};
}
