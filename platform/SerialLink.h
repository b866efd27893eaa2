// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

// What the kernel tells in sysfs about what is behind a serial device.
struct SerialLinkFacts {
    QString device;                    // as given: "/dev/ttyUSB0"
    QString ttyName;                   // its name in sysfs: "ttyUSB0"
    QString systemName;                // as the system names it, below /dev: "ttyUSB0", "pts/1"
    bool hasDeviceLink = false;        // false for a pseudo-terminal or a virtual tty
    QString driver;                    // "ftdi_sio", "cp210x", "cdc_acm", "serial8250", ...
    QString usbVendorId;               // "0403"; empty when not on USB
    QString usbProductId;              // "6001"
    QString product;                   // "FT232R USB UART"
    QString manufacturer;              // "FTDI"
    std::optional<int> latencyTimerMs; // for adapters that have one
    QString latencyTimerPath;          // its sysfs file

    bool onUsb() const { return !usbVendorId.isEmpty(); }
    // Exchanges a second that a request/reply loop cannot pass because of
    // the latency timer: about one a timer period, when a reply is shorter
    // than the adapter's buffer. Nothing when there is no timer.
    std::optional<double> latencyCapPerSecond() const;
};

// Reads the facts of `device` from the sysfs tree at `sysRoot`: the
// device's own tty entry, the driver it links to, the USB device it hangs
// on (the nearest parent with vendor and product ids) and the adapter's
// latency timer.
SerialLinkFacts ReadSerialLinkFacts(const QString& device,
                                    const QString& sysRoot = QStringLiteral("/sys"));

// Whether `device` is (or links to) a pseudo-terminal's end: a line that
// keeps no parity and paces no bytes.
bool IsPseudoTerminal(const QString& device);
