// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <modbus.h>

// The simulated module's Modbus data: coils, discrete inputs, holding and
// input registers, each from address 0. Requests past them get libmodbus's
// exception 2 (illegal data address).
inline constexpr int SimBits = 2048;
inline constexpr int SimRegisters = 1024;

inline modbus_mapping_t* NewSimRegisterMap() {
    modbus_mapping_t* map = modbus_mapping_new(SimBits, SimBits, SimRegisters, SimRegisters);
    if (map)
        for (int i = 0; i < SimRegisters; ++i)
            map->tab_input_registers[i] = static_cast<std::uint16_t>(i);
    return map;
}

// Each request moves the module's first 16 inputs on, so that a reply is
// never the same twice.
inline void AdvanceSimInputs(modbus_mapping_t* map, unsigned& inputs) {
    inputs = (inputs + 1) & 0xFFFF;
    for (int i = 0; i < 16; ++i)
        map->tab_input_bits[i] = (inputs >> i) & 1;
    map->tab_input_registers[0] = static_cast<std::uint16_t>(inputs);
}
