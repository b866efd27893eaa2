// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

class QSocketNotifier;

// A single-shot timer that the kernel keeps (a timerfd) and that the event
// loop watches as one more descriptor. A QTimer makes the loop hand poll a
// time-out on every wake-up, and the kernel then arms and cancels a timer
// of its own each time: for a loop that wakes for every reply, a cost on
// every exchange. This one is armed once per start and costs a wake-up
// nothing; while idle it is not watched at all. Where no timerfd can be
// had it falls back to a QTimer.
class KernelTimer final : public QObject {
    Q_OBJECT
public:
    explicit KernelTimer(QObject* parent = nullptr);
    ~KernelTimer() override;
    KernelTimer(const KernelTimer&) = delete;
    KernelTimer& operator=(const KernelTimer&) = delete;

    // Fires once, `ms` milliseconds from now (at least 1); a start while
    // armed starts over.
    void start(int ms);
    // Fires once, `ns` nanoseconds from now (at least 1): for the pauses of
    // a line, shorter than a millisecond's rounding allows.
    void startNs(std::uint64_t ns);
    void stop();
    bool isActive() const;

signals:
    void timeout();

private:
    void onExpired();

    int m_fd = -1;
    bool m_armed = false;
    std::unique_ptr<QSocketNotifier> m_expiry;
    QTimer m_fallback;
};
