// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSettings.h"

#include <QString>
#include <cstdint>
#include <vector>

// What a scan of a serial line tries: every speed with every framing, and
// at each every protocol with every unit, one request each.
struct SerialScan {
    QString device;
    std::vector<std::int32_t> bauds{9600};
    std::vector<SerialFraming> framings{SerialFraming()};
    std::vector<SerialProtocol> protocols{SerialProtocol::ModbusRtu};
    std::vector<std::uint8_t> units; // Modbus units, or ASCII addresses
    // How long a unit has to answer; 0: as long as the line takes for the
    // request and its reply, with the silences, and 12 ms more.
    std::int32_t timeoutMs = 0;
    bool keepLatency = false; // no low-latency request
    std::optional<Rs485Request> rs485;
};

// What a scan of a Modbus/TCP gateway tries: every unit id, one request
// each, on one connection.
struct SocketScan {
    QString host;
    std::uint16_t port = ModbusTcpPort;
    std::vector<std::uint8_t> units;
    std::int32_t timeoutMs = SocketScanTimeoutMs;
};
