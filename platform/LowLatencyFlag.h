// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <linux/serial.h>

// What became of the request for low latency on an opened serial device.
struct LatencyRequest {
    enum class Outcome {
        NotAsked,   // the user kept the device's own setting
        Set,        // the flag was off and is on now
        AlreadySet, // the flag was on before
        Refused,    // the device does not take the request
    };
    Outcome outcome = Outcome::NotAsked;
    QString reason; // for Refused: the system's words

    // "set", "already set", "refused: ...", "not asked"
    QString text() const;
    // As reports name the outcome: "set", "already-set", "refused", "not-asked".
    const char* name() const;
};

// The kernel's low-latency flag of a serial device (ASYNC_LOW_LATENCY):
// with it, the driver hands received bytes on at once; a USB adapter of
// the ftdi_sio kind also drops its latency timer to 1 ms. A user who may
// open the device may set it. restore() puts the flags back as they were.
class LowLatencyFlag {
public:
    LatencyRequest request(int fd);
    // Puts back the flags that request() changed, if it changed any.
    void restore(int fd);

private:
    bool m_changed = false;
    serial_struct m_previous{};
};
