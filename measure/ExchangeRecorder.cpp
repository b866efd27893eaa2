// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExchangeRecorder.h"

#include <algorithm>

ExchangeRecorder::ExchangeRecorder(NanoClock& clock, const RecordingPlan& plan,
                                   RunProgress* progress, SampleQueue* samples)
    : m_clock(clock), m_plan(plan), m_progress(progress), m_samples(samples) {
    // Room for the run, and for the time-out that may end it late.
    const auto stepMs = static_cast<std::size_t>(StepNs / 1'000'000);
    m_timeline.reserve(
        static_cast<std::size_t>(std::max(0, m_plan.durationMs) + std::max(0, m_plan.timeoutMs)) /
            stepMs +
        2);
}

void ExchangeRecorder::begin() {
    m_latency.clear();
    m_timeline.assign(1, 0);
    m_step = 0;
    m_timeouts = 0;
    m_badReplies = 0;
    m_faults.fill(0);
    m_start = m_last = m_end = m_clock.nowNs();
    m_nextStep = m_start + StepNs;
    m_nextProgress = m_start + ProgressNs;
    m_nextMark = std::min(m_nextStep, m_nextProgress);
    m_begun = true;
}

void ExchangeRecorder::timedOut() {
    const std::uint64_t now = m_clock.nowNs();
    m_last = now;
    ++m_timeouts;
    if (now >= m_nextMark)
        passMarks(now);
}

void ExchangeRecorder::finish() {
    m_end = m_clock.nowNs();
}

void ExchangeRecorder::passMarks(std::uint64_t now) {
    while (now >= m_nextStep) {
        m_timeline.push_back(0);
        ++m_step;
        m_nextStep += StepNs;
    }
    if (now >= m_nextProgress) {
        while (now >= m_nextProgress)
            m_nextProgress += ProgressNs;
        if (m_progress)
            m_progress->progress(now - m_start, m_latency.count());
    }
    m_nextMark = std::min(m_nextStep, m_nextProgress);
}

std::vector<std::uint64_t> ExchangeRecorder::perSecond() const {
    const std::size_t stepsPerSecond = 1'000'000'000 / StepNs;
    std::vector<std::uint64_t> seconds((m_timeline.size() + stepsPerSecond - 1) / stepsPerSecond);
    for (std::size_t i = 0; i < m_timeline.size(); ++i)
        seconds[i / stepsPerSecond] += m_timeline[i];
    return seconds;
}
