// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <cstdint>

// Numbers and texts that more than one place of the program uses: each has
// its home here, and the lists, defaults and help texts are built from it.

// The length of every measurement, in milliseconds of the tick counter.
inline constexpr std::int32_t MeasureWindowMs = 5000;

// The speeds of the serial section's list, in its order.
inline constexpr std::array<std::int32_t, 5> SerialSpeeds = {9600, 19200, 38400, 57600, 115200};

// The serial devices behind COM1 and COM2 unless the command line names others.
inline const QString DefaultCom1Device = QStringLiteral("/dev/ttyS0");
inline const QString DefaultCom2Device = QStringLiteral("/dev/ttyS1");

// The Ethernet section's start values.
inline const QString DefaultModuleHost = QStringLiteral("192.168.0.100");
inline constexpr std::uint16_t ModbusTcpPort = 502; // the port Modbus/TCP modules listen on

// Entries the driver's device and module lists ask for, and the size of the
// tables they are filled into.
inline constexpr int MaxListEntries = 255;
inline constexpr int DeviceTableSize = 256;

// The unit ids a request may carry: a Modbus serial line addresses its
// units from 1 to 247 (0 is the broadcast, 248 to 255 are reserved); a
// Modbus/TCP unit id and an ASCII module's address are any byte.
inline constexpr std::int32_t LowestRtuUnit = 1;
inline constexpr std::int32_t HighestRtuUnit = 247;
inline constexpr std::int32_t HighestUnitId = 255;

// How long a run waits for a reply by default, and a scan of a Modbus/TCP
// server for each unit's.
inline constexpr std::int32_t DefaultReplyTimeoutMs = 1000;
inline constexpr std::int32_t SocketScanTimeoutMs = 500;

// The module library's connect, send and receive time-outs.
inline constexpr std::int32_t LibraryTimeoutMs = 2000;

// How long the socket test's connection attempt may take.
inline constexpr int ConnectTimeoutMs = 20000;

inline const QString AppName = QStringLiteral("Brindle");
inline const QString PleaseWaitText = QStringLiteral("Please wait...");
inline const QString InvalidAddressText = QStringLiteral("Invalid address!");
inline const QString InvalidPortText = QStringLiteral("Invalid port number!");
