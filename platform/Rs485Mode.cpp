// SPDX-License-Identifier: GPL-3.0-or-later
#include "Rs485Mode.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace {

// Reads errno, so it has to come straight after the call that failed, before another one can
// overwrite it.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString Rs485State::text() const {
    if (!supported)
        return QStringLiteral("not supported: ") + reason;
    if (!enabled)
        return QStringLiteral("off");
    return QStringLiteral("on, RTS %1 while sending, %2 ms before, %3 ms after%4")
        .arg(rtsOnSend ? QStringLiteral("high") : QStringLiteral("low"))
        .arg(delayBeforeMs)
        .arg(delayAfterMs)
        .arg(receiveDuringSend ? QStringLiteral(", receiving its own frames") : QString());
}

// The order of the tests matters: an unsupported state also has enabled false, and would otherwise
// be told to run with --rs485.
QString Rs485State::advice() const {
    if (!supported)
        return QStringLiteral("The driver switches no transmitter: on a two-wire RS-485 bus\n"
                              "the adapter must switch by itself (most USB adapters do).");
    if (!enabled)
        return QStringLiteral("The kernel can switch the transmitter by RTS: on a two-wire bus\n"
                              "whose adapter does not switch by itself, run with --rs485.");
    if (receiveDuringSend)
        return QStringLiteral("The line hears its own requests: each comes back before its\n"
                              "reply, and a run counts it as a bad reply.");
    return QStringLiteral("The kernel switches the transmitter for each request.");
}

// A failed query is an answer too: supported stays false, reason holds the error, and the other
// fields keep their defaults.
Rs485State ReadRs485State(int fd) {
    Rs485State state;
    serial_rs485 mode{};
    if (::ioctl(fd, TIOCGRS485, &mode) != 0) {
        state.reason = systemError();
        return state;
    }
    state.supported = true;
    state.enabled = mode.flags & SER_RS485_ENABLED;
    state.rtsOnSend = mode.flags & SER_RS485_RTS_ON_SEND;
    state.receiveDuringSend = mode.flags & SER_RS485_RX_DURING_TX;
    state.delayBeforeMs = mode.delay_rts_before_send;
    state.delayAfterMs = mode.delay_rts_after_send;
    return state;
}

std::optional<QString> Rs485Mode::request(int fd, const Rs485Request& request) {
    // From here until the driver accepts the new mode, every early return leaves restore() with
    // nothing to put back.
    m_changed = false;
    serial_rs485 previous{};
    if (::ioctl(fd, TIOCGRS485, &previous) != 0)
        return systemError();
    // Starts from the driver's present mode, so that flags and fields not set below are passed
    // back unchanged.
    serial_rs485 mode = previous;
    mode.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    // RTS is high while sending and must drop afterwards, or the transmitter would keep holding
    // the bus; receiving while sending is turned off so that requests are not read back as
    // replies.
    mode.flags &= ~static_cast<std::uint32_t>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
    mode.delay_rts_before_send = request.delayBeforeMs;
    mode.delay_rts_after_send = request.delayAfterMs;
    if (::ioctl(fd, TIOCSRS485, &mode) != 0)
        return systemError();
    // The whole earlier mode is kept, delays included, since restore() writes it back as one
    // piece.
    m_previous = previous;
    m_changed = true;
    return std::nullopt;
}

void Rs485Mode::restore(int fd) {
    if (!m_changed)
        return;
    // One restore for each accepted request: a second call, or one after a refused request, does
    // not touch the line.
    m_changed = false;
    ::ioctl(fd, TIOCSRS485, &m_previous);
}
