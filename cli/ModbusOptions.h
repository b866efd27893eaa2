// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OptionReading.h"
#include "settings/TestSettings.h"

#include <QCommandLineOption>
#include <QList>
#include <cstdint>
#include <vector>

// The options that choose a run's Modbus request: --unit, --function,
// --start, --quantity, --value and --allow-writes.
QList<QCommandLineOption> ModbusRequestOptions();

// What the units of --unit may be: the lowest and highest, and whether a
// list ("1,3,5-9") may be given.
struct UnitRange {
    std::int32_t low;
    std::int32_t high;
    bool list;
};

// Reads those options into `request`, checked against the protocol's
// limits for its function; `units` gets every unit of --unit, in the order
// given (the first one is the request's too).
OptionCheck ReadModbusRequest(const QCommandLineParser& parser, const UnitRange& range,
                              ModbusRequest& request, std::vector<std::uint8_t>& units);

// "1,3,5-9" as the numbers it names, each from `low` to `high`, none twice;
// nothing for any other text.
std::optional<std::vector<std::int32_t>> NumberList(const QString& text, std::int32_t low,
                                                    std::int32_t high);
