// SPDX-License-Identifier: GPL-3.0-or-later
#include "KernelTimer.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

// Runs single-shot time-outs through a timerfd watched by a socket notifier, or through a QTimer
// when no descriptor could be made; a negative m_fd sends starts and stops to the QTimer. A start
// arms the descriptor and enables the notifier; the expiry makes the descriptor readable, and
// onExpired() reads it, disarms and emits timeout().
KernelTimer::KernelTimer(QObject* parent)
    : QObject(parent), m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (m_fd >= 0) {
        // Watched only while armed: an idle timer adds nothing to the
        // loop's waits.
        m_expiry = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        m_expiry->setEnabled(false);
        connect(m_expiry.get(), &QSocketNotifier::activated, this, &KernelTimer::onExpired);
    } else {
        m_fallback.setSingleShot(true);
        m_fallback.setTimerType(Qt::PreciseTimer);
        connect(&m_fallback, &QTimer::timeout, this, &KernelTimer::timeout);
    }
}

KernelTimer::~KernelTimer() {
    // The notifier goes before its descriptor is closed, so the loop never watches a number that
    // is closed or reused.
    m_expiry.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void KernelTimer::start(int ms) {
    // Widened before the multiplication: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    startNs(static_cast<std::uint64_t>(std::max(ms, 1)) * 1'000'000u);
}

void KernelTimer::startNs(std::uint64_t ns) {
    // A time of zero would disarm the timerfd instead of firing it at once.
    ns = std::max<std::uint64_t>(ns, 1);
    if (m_fd < 0) {
        // Rounded up so that it does not fire early: 1,500,000 ns becomes 2 ms. The cap keeps the
        // value within an int.
        m_fallback.start(
            static_cast<int>(std::min<std::uint64_t>((ns + 999'999) / 1'000'000, INT32_MAX)));
        return;
    }
    // The interval stays zero, which makes the timer fire once.
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
    // Re-arming discards an expiry that has not been read yet.
    m_armed = ::timerfd_settime(m_fd, 0, &when, nullptr) == 0;
    if (m_armed != m_expiry->isEnabled())
        m_expiry->setEnabled(m_armed);
}

void KernelTimer::stop() {
    if (m_fd < 0) {
        m_fallback.stop();
        return;
    }
    if (!m_armed)
        return;
    const itimerspec never{};
    ::timerfd_settime(m_fd, 0, &never, nullptr);
    m_armed = false;
    m_expiry->setEnabled(false);
}

bool KernelTimer::isActive() const {
    return m_armed || m_fallback.isActive();
}

void KernelTimer::onExpired() {
    std::uint64_t expiries = 0;
    if (::read(m_fd, &expiries, sizeof expiries) != sizeof expiries)
        return; // re-armed or stopped since it became readable
    // Cleared before the signal, so that a slot may start the timer again without that start being
    // undone here.
    m_armed = false;
    m_expiry->setEnabled(false);
    emit timeout();
}
