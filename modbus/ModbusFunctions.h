// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <iterator>

// The Modbus functions Brindle sends, one entry each: every rule of a
// request and its reply, every option check and help text takes what it
// needs from here. No Qt: the simulator reads it too.
struct ModbusFunction {
    std::uint8_t code;
    const char* name;
    // What it reads or writes: coils and inputs by the bit, registers by
    // the 16-bit word.
    enum class Data { Bits, Registers } data;
    // A read; a write of one value (its echo is the request); a write of
    // many (a byte count and the values follow the quantity).
    enum class Access { Read, WriteOne, WriteMany } access;
    std::uint16_t mostQuantity; // the most values one request takes

    constexpr bool writes() const { return access != Access::Read; }
    constexpr bool bits() const { return data == Data::Bits; }
    // A read's reply data, in bytes, for `quantity` values.
    constexpr std::int32_t readBytes(std::int32_t quantity) const {
        return bits() ? (quantity + 7) / 8 : 2 * quantity;
    }
};

inline constexpr ModbusFunction ModbusFunctions[] = {
    {1, "read coils", ModbusFunction::Data::Bits, ModbusFunction::Access::Read, 2000},
    {2, "read discrete inputs", ModbusFunction::Data::Bits, ModbusFunction::Access::Read, 2000},
    {3, "read holding registers", ModbusFunction::Data::Registers, ModbusFunction::Access::Read,
     125},
    {4, "read input registers", ModbusFunction::Data::Registers, ModbusFunction::Access::Read, 125},
    {5, "write single coil", ModbusFunction::Data::Bits, ModbusFunction::Access::WriteOne, 1},
    {6, "write single register", ModbusFunction::Data::Registers, ModbusFunction::Access::WriteOne,
     1},
    {15, "write multiple coils", ModbusFunction::Data::Bits, ModbusFunction::Access::WriteMany,
     1968},
    {16, "write multiple registers", ModbusFunction::Data::Registers,
     ModbusFunction::Access::WriteMany, 123},
};

// The entry of `code`; nothing for a function Brindle does not send.
constexpr const ModbusFunction* FindModbusFunction(std::uint8_t code) {
    for (const ModbusFunction& function : ModbusFunctions)
        if (function.code == code)
            return &function;
    return nullptr;
}

// The length of a request of this function in an RTU frame (unit, PDU,
// CRC) once `byteCount` is known for a write of many; 0 for a function
// not sent.
constexpr std::int32_t ModbusRtuRequestLength(std::uint8_t code, std::uint8_t byteCount) {
    const ModbusFunction* function = FindModbusFunction(code);
    if (!function)
        return 0;
    return function->access == ModbusFunction::Access::WriteMany ? 9 + byteCount : 8;
}
