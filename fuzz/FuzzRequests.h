// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FuzzSupport.h"
#include "settings/TestSettings.h"

#include <algorithm>

// A Modbus request of any function a run sends, its fields taken from the
// fuzzer's bytes within the protocol's limits.
inline ModbusRequest FuzzModbusRequest(FuzzInput& in) {
    static constexpr std::uint8_t Functions[] = {1, 2, 3, 4, 5, 6, 15, 16};
    ModbusRequest request;
    request.function = Functions[in.byte() % std::size(Functions)];
    request.unit = in.byte();
    request.start = in.u16();
    const std::uint16_t wanted = in.u16();
    switch (request.function) {
    case 1:
    case 2:
        request.quantity = static_cast<std::uint16_t>(1 + wanted % 2000);
        break;
    case 3:
    case 4:
        request.quantity = static_cast<std::uint16_t>(1 + wanted % 125);
        break;
    case 5:
        request.quantity = 1;
        request.values = {static_cast<std::uint16_t>(wanted & 1)};
        break;
    case 6:
        request.quantity = 1;
        request.values = {wanted};
        break;
    case 15:
        request.quantity = static_cast<std::uint16_t>(1 + wanted % 1968);
        request.values.assign(request.quantity, 1);
        break;
    default:
        request.quantity = static_cast<std::uint16_t>(1 + wanted % 123);
        request.values.assign(request.quantity, wanted);
        break;
    }
    return request;
}
