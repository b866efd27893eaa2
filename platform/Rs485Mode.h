// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/TestSettings.h"

#include <QString>
#include <cstdint>
#include <linux/serial.h>
#include <optional>

// The line's RS-485 state as the kernel tells it (TIOCGRS485).
struct Rs485State {
    bool supported = false; // the driver has an RS-485 mode
    QString reason;         // where it does not: the system's words
    bool enabled = false;
    bool rtsOnSend = false; // RTS high while sending (else low)
    bool receiveDuringSend = false;
    std::uint32_t delayBeforeMs = 0;
    std::uint32_t delayAfterMs = 0;

    // "off", "on, RTS high while sending, 0 ms before, 0 ms after",
    // "not supported: ..."
    QString text() const;
    // What it means for a bus, in a sentence.
    QString advice() const;
};

Rs485State ReadRs485State(int fd);

// Sets the RS-485 mode of an open line and puts it back as it was when the
// line closes, as the low-latency flag is.
class Rs485Mode {
public:
    // The reason in the system's words when the line does not take it.
    std::optional<QString> request(int fd, const Rs485Request& request);
    void restore(int fd);

private:
    bool m_changed = false;
    serial_rs485 m_previous{};
};
