// SPDX-License-Identifier: GPL-3.0-or-later
#include "DioBackend.h"

SimulatedDioBackend::SimulatedDioBackend() {
    DioDevice unit{3, "Remote I/O Unit RIO-3", 0, 0, 0, {}};
    for (int i = 1; i <= 3; ++i)
        unit.modules.push_back(
            {0x30 + i, "Module " + std::to_string(i) + " (DI-16)", 16, 2, 0, {}});
    m_devices = {
        {0, "DEMO Board", 16, 2, 16, {}},
        {1, "DIO-3232 Board", 32, 4, 32, {}},
        {2, "DI-4 Board", 4, 0, 0, {}},
        unit,
    };
}
