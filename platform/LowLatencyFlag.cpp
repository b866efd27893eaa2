// SPDX-License-Identifier: GPL-3.0-or-later
#include "LowLatencyFlag.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

// Turns a serial driver's low-latency flag on and off by reading its settings, changing one bit
// and writing them back, and words the outcome for people and for reports. A request records the
// earlier settings only once the driver has taken the new ones; restoring relies on that record,
// so it needs the same device, still open.
QString LatencyRequest::text() const {
    switch (outcome) {
    case Outcome::NotAsked:
        return QStringLiteral("not asked");
    case Outcome::Set:
        return QStringLiteral("set");
    case Outcome::AlreadySet:
        return QStringLiteral("already set");
    case Outcome::Refused:
        return QStringLiteral("refused: ") + reason;
    }
    return {};
}

const char* LatencyRequest::name() const {
    switch (outcome) {
    case Outcome::NotAsked:
        return "not-asked";
    case Outcome::Set:
        return "set";
    case Outcome::AlreadySet:
        return "already-set";
    case Outcome::Refused:
        return "refused";
    }
    return "?";
}

LatencyRequest LowLatencyFlag::request(int fd) {
    // Forgets a change made on an earlier device, so that a request that fails leaves restore()
    // nothing to do.
    m_changed = false;
    serial_struct flags{};
    if (::ioctl(fd, TIOCGSERIAL, &flags) != 0)
        return {LatencyRequest::Outcome::Refused, QString::fromLocal8Bit(std::strerror(errno))};
    // A flag that was on already is not ours to clear: m_changed stays false and restore() leaves
    // it on.
    if (flags.flags & ASYNC_LOW_LATENCY)
        return {LatencyRequest::Outcome::AlreadySet, {}};
    const serial_struct previous = flags;
    flags.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &flags) != 0)
        return {LatencyRequest::Outcome::Refused, QString::fromLocal8Bit(std::strerror(errno))};
    m_previous = previous;
    m_changed = true;
    return {LatencyRequest::Outcome::Set, {}};
}

void LowLatencyFlag::restore(int fd) {
    if (!m_changed)
        return;
    // Cleared before the calls that may fail, so a second restore() does nothing.
    m_changed = false;
    // The other flags as they are now; only ours goes back.
    serial_struct flags{};
    if (::ioctl(fd, TIOCGSERIAL, &flags) != 0)
        return;
    flags.flags = (flags.flags & ~ASYNC_LOW_LATENCY) | (m_previous.flags & ASYNC_LOW_LATENCY);
    ::ioctl(fd, TIOCSSERIAL, &flags);
}
