// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Constants.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// What each test is started with: typed values, read and checked by whoever
// starts it (the window from its boxes and lists, or the command line).

enum class SerialProtocol { Ascii, ModbusRtu };

enum class SerialParity { None, Even, Odd };

// How each character goes on the line: a start bit, the data bits, a
// parity bit where there is one, the stop bits. The window's tests use 8N1.
struct SerialFraming {
    std::int32_t dataBits = 8; // 7 or 8
    SerialParity parity = SerialParity::None;
    std::int32_t stopBits = 1; // 1 or 2

    std::int32_t bitsPerCharacter() const {
        return 1 + dataBits + (parity == SerialParity::None ? 0 : 1) + stopBits;
    }
    // "8N1", "7E1"
    QString text() const {
        const char parityLetter = parity == SerialParity::None   ? 'N'
                                  : parity == SerialParity::Even ? 'E'
                                                                 : 'O';
        return QStringLiteral("%1%2%3").arg(dataBits).arg(QLatin1Char(parityLetter)).arg(stopBits);
    }
};

// The Modbus request a run repeats: by default the window's, Read Discrete
// Inputs of 8 inputs from address 0 of unit 1.
struct ModbusRequest {
    std::uint8_t unit = 1;
    std::uint8_t function = 2; // 1 to 6, 15, 16
    std::uint16_t start = 0;   // the first address, as the protocol counts (from 0)
    std::uint16_t quantity = 8;
    std::vector<std::uint16_t> values; // a write's: 0 or 1 for coils, a word for registers

    bool operator==(const ModbusRequest&) const = default;
};

// What a run asks of the kernel's RS-485 mode: the driver switches the
// line's transmitter on by RTS for each frame it sends, and off after it,
// with these delays around the frame.
struct Rs485Request {
    std::uint32_t delayBeforeMs = 0; // RTS on, then this long before the first bit
    std::uint32_t delayAfterMs = 0;  // after the last bit, this long before RTS off
};

struct SerialRun {
    QString portName; // the port as the user knows it ("COM1"); empty where only the device is
    QString device;   // the system's device, "/dev/ttyS0"
    std::int32_t baud = 9600;
    SerialFraming framing;
    SerialProtocol protocol = SerialProtocol::Ascii;
    std::int16_t address = 1; // the ASCII command's module address, 0 to 255
    ModbusRequest modbus{};   // Modbus/RTU's request
    // A bus: the units (Modbus) or addresses (ASCII) polled in turn, one
    // request each, in this order; empty or one: the unit or address above.
    std::vector<std::uint8_t> units;
    bool isBus() const { return units.size() > 1; }
    bool keepLatency = false;          // no low-latency request: the device keeps its own setting
    std::optional<Rs485Request> rs485; // the kernel's RS-485 mode, when asked for
};

struct SocketRun {
    QString host;           // as typed
    std::uint16_t port = 0; // 1 to 65535
    ModbusRequest modbus{};
};

// One Modbus/TCP server of a run that measures several.
struct TcpTarget {
    QString host;           // as typed
    std::uint16_t port = 0; // 1 to 65535
    // The units polled behind it, a gateway's, in turn; none: the request's.
    std::vector<std::uint8_t> units;
    // Its own function (a read) and requests in flight; none: the run's.
    std::optional<std::uint8_t> function;
    std::optional<std::int32_t> inFlight;
    // "host:port", "[::1]:502"
    QString name() const {
        return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host) +
               QStringLiteral(":%1").arg(port);
    }
};

// A run of many connections on one thread: each target gets `connections`
// connections, each with `inFlight` requests outstanding, to each of its
// units in turn. Each (target, unit) is one part of the run.
struct FleetRun {
    std::vector<TcpTarget> targets;
    std::int32_t connections = 1;
    std::int32_t inFlight = 1;
    // A request not answered so long is given up; 0: none is.
    std::int32_t timeoutMs = DefaultReplyTimeoutMs;
    ModbusRequest modbus{};
    // A connection lost during the run is made again, the target's parts
    // down meanwhile, and one that has this many time-outs in a row is
    // taken as lost (0: none is).
    bool reconnect = false;
    std::int32_t timeoutsInARow = 0;
    // Tries in a row a lost connection gets before its target is given up;
    // 0: no bound.
    std::int32_t reconnectTries = 0;
    // The kernel is asked for the times each request leaves and each reply
    // arrives at.
    bool kernelStamps = true;
    // The units of the target `t`.
    std::vector<std::uint8_t> unitsOf(std::size_t t) const {
        return targets[t].units.empty() ? std::vector<std::uint8_t>{modbus.unit} : targets[t].units;
    }
    // The request and the requests in flight of the target `t`.
    ModbusRequest requestOf(std::size_t t) const {
        ModbusRequest request = modbus;
        if (targets[t].function)
            request.function = *targets[t].function;
        return request;
    }
    std::int32_t inFlightOf(std::size_t t) const { return targets[t].inFlight.value_or(inFlight); }
    // The most requests in flight on a connection.
    static constexpr std::int32_t MostInFlight = 64;
};

struct LibraryRun {
    QString host;           // as typed
    std::uint16_t port = 0; // 1 to 65535
    QString portText;       // the port as the user gave it, for the messages
    // The library's connect, send and receive time-outs.
    std::int32_t timeoutMs = LibraryTimeoutMs;
    // By default the window's read of 8 coils.
    ModbusRequest modbus{1, 1, 0, 8, {}};
};

struct PortRun {
    std::uint16_t port = 0; // the 8-bit port of the open device
};
