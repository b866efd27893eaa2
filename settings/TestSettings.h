// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Constants.h"

#include <QString>
#include <cstdint>

// What each test is started with: typed values, read and checked by whoever
// starts it (the window from its boxes and lists, or the command line).

enum class SerialProtocol { Ascii, ModbusRtu };

struct SerialRun {
    QString portName; // the port as the user knows it ("COM1"); empty where only the device is
    QString device;   // the system's device, "/dev/ttyS0"
    std::int32_t baud = 9600;
    SerialProtocol protocol = SerialProtocol::Ascii;
    std::int16_t address = 1; // the ASCII command's module address, 0 to 255
    bool keepLatency = false; // no low-latency request: the device keeps its own setting
};

struct SocketRun {
    QString host;           // as typed
    std::uint16_t port = 0; // 1 to 65535
};

struct LibraryRun {
    QString host;           // as typed
    std::uint16_t port = 0; // 1 to 65535
    QString portText;       // the port as the user gave it, for the messages
    // The library's connect, send and receive time-outs.
    std::int32_t timeoutMs = LibraryTimeoutMs;
};

struct PortRun {
    std::uint16_t port = 0; // the 8-bit port of the open device
};
