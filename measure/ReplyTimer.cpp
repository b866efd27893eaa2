#include "ReplyTimer.h"

#include "ExchangeRecorder.h"

ReplyTimer::ReplyTimer(ExchangeRecorder* recorder, std::function<void()> expired, QObject* parent)
    : QObject(parent), m_recorder(recorder), m_expired(std::move(expired)) {
    connect(&m_timer, &KernelTimer::timeout, this, &ReplyTimer::onTimer);
}

void ReplyTimer::start() {
    if (m_recorder && m_recorder->plan().timeoutMs > 0)
        m_timer.start(m_recorder->plan().timeoutMs);
}

void ReplyTimer::onTimer() {
    const auto limitNs = static_cast<std::uint64_t>(m_recorder->plan().timeoutMs) * 1'000'000u;
    const std::uint64_t waited = m_recorder->waitingNs();
    if (waited < limitNs) {
        m_timer.start(static_cast<int>((limitNs - waited + 999'999u) / 1'000'000u));
        return;
    }
    m_expired();
}
