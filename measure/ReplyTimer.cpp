// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplyTimer.h"

#include "ReplyRule.h"

// Turns one kernel timer into a watch on the reply: each firing measures the wait afresh, then
// either re-arms for the rest or calls m_expired.
ReplyTimer::ReplyTimer(ReplyRule& rule, std::function<void()> expired, QObject* parent)
    : QObject(parent), m_rule(rule), m_expired(std::move(expired)) {
    connect(&m_timer, &KernelTimer::timeout, this, &ReplyTimer::onTimer);
}

void ReplyTimer::start() {
    if (m_rule.timeoutMs() > 0)
        m_timer.start(m_rule.timeoutMs());
}

void ReplyTimer::onTimer() {
    const auto limitNs = static_cast<std::uint64_t>(m_rule.timeoutMs()) * 1'000'000u;
    const std::uint64_t waited = m_rule.waitingNs();
    if (waited < limitNs) {
        // Rounded up, so that 1 ns left arms 1 ms and not 0.
        m_timer.start(static_cast<int>((limitNs - waited + 999'999u) / 1'000'000u));
        return;
    }
    m_expired();
}
