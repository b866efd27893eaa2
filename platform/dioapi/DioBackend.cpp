// SPDX-License-Identifier: GPL-3.0-or-later
#include "DioBackend.h"

namespace {

// Builds the fixed list of simulated devices in the constructor, with a helper that fills in each
// record and marks it as simulated.
DioDevice simulated(std::int32_t number, std::string name, std::int16_t di, std::int16_t dio,
                    std::int16_t dout) {
    DioDevice device;
    device.deviceNum = number;
    device.name = std::move(name);
    device.diChannels = di;
    device.dioPorts = dio;
    device.doChannels = dout;
    device.backend = "simulated";
    return device;
}

} // namespace

SimulatedDioBackend::SimulatedDioBackend() {
    // The unit has no channels of its own; they belong to its modules, numbered 0x31 to 0x33,
    // which must be added before the unit is copied into the list.
    DioDevice unit = simulated(3, "Remote I/O Unit RIO-3", 0, 0, 0);
    for (int i = 1; i <= 3; ++i)
        unit.modules.push_back(
            simulated(0x30 + i, "Module " + std::to_string(i) + " (DI-16)", 16, 2, 0));
    m_devices = {
        simulated(0, "DEMO Board", 16, 2, 16),
        simulated(1, "DIO-3232 Board", 32, 4, 32),
        simulated(2, "DI-4 Board", 4, 0, 0),
        unit,
    };
}
