#pragma once

#include "measure/Ticks.h"

#include <QString>
#include <cstdint>

// Numbers and texts that more than one place of the program uses.

// MeasureWindowMs, the length of every run, comes with measure/Ticks.h.

// Entries the driver's device and module lists ask for, and the size of the
// tables they are filled into.
inline constexpr int MaxListEntries = 255;
inline constexpr int DeviceTableSize = 256;

// The module library's connect, send and receive time-outs.
inline constexpr std::int32_t LibraryTimeoutMs = 2000;

// How long the socket test's connection attempt may take.
inline constexpr int ConnectTimeoutMs = 20000;

inline const QString AppName = QStringLiteral("Brindle");
inline const QString PleaseWaitText = QStringLiteral("Please wait...");
inline const QString InvalidAddressText = QStringLiteral("Invalid address!");
inline const QString InvalidPortText = QStringLiteral("Invalid port number!");
