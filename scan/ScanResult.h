// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ReplyFault.h"
#include "settings/TestSettings.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// One request of a scan: the unit asked, and on a serial line the speed,
// framing and protocol it was asked at.
struct ScanTry {
    std::uint8_t unit = 1;
    std::int32_t baud = 0; // 0: not a serial line's
    SerialFraming framing;
    SerialProtocol protocol = SerialProtocol::ModbusRtu;
};

// What came back to one request of a scan.
struct ScanAnswer {
    ScanTry tried;
    std::uint64_t responseNs = 0;
    // A Modbus exception reply's code: the unit is there and said no.
    std::optional<std::uint8_t> exceptionCode;
    // Of a garbled answer: what was wrong with it, and how many bytes came.
    ReplyFault fault = ReplyFault::None;
    qsizetype bytes = 0;
    bool lineFault = false; // the line reported a framing or parity error
};

// How a scan went: every unit that answered, every answer that could not
// be read (which usually means a wrong framing), and how far it got.
struct ScanResult {
    std::vector<ScanAnswer> found;
    std::vector<ScanAnswer> garbled;
    std::uint64_t tries = 0;     // requests sent
    std::uint64_t elapsedNs = 0; // from the first request to the end
    // Why the device or the connection could not be used, if it could not.
    std::optional<QString> failure;
    // The speeds and framings the device would not take, each with why;
    // the scan went on with the others.
    std::vector<QString> refused;
    // Units whose request the server answered by closing the connection,
    // asked once more on a new one and closed on again: not known.
    std::vector<std::uint8_t> closedOn;
    bool interrupted = false; // stopped from outside before its end
};

// Told how a scan goes, and its end.
class ScanView {
public:
    virtual ~ScanView() = default;
    // `done` of `total` requests were judged; `trying` is the next.
    virtual void progress(const ScanTry& trying, std::uint64_t done, std::uint64_t total,
                          std::size_t found) = 0;
    virtual void scanEnded(const ScanResult& result) = 0;
};
