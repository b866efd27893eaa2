// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FuzzSupport.h"
#include "modbus/ModbusFunctions.h"
#include "settings/TestSettings.h"

#include <algorithm>

// A Modbus request of any function a run sends, its fields taken from the
// fuzzer's bytes within the protocol's limits.
inline ModbusRequest FuzzModbusRequest(FuzzInput& in) {
    const ModbusFunction& function = ModbusFunctions[in.byte() % std::size(ModbusFunctions)];
    ModbusRequest request;
    request.function = function.code;
    request.unit = in.byte();
    request.start = in.u16();
    const std::uint16_t wanted = in.u16();
    request.quantity = static_cast<std::uint16_t>(1 + wanted % function.mostQuantity);
    if (function.writes())
        request.values.assign(request.quantity,
                              function.bits() ? std::uint16_t(wanted & 1) : wanted);
    return request;
}
