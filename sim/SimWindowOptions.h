// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SimProcess.h"
#include "window/frmPerf.h"

// Window options with COM1 on the simulator's line, or the Ethernet boxes
// on its server: how the tests and the benchmark point a window at it.
inline FormOptions SimSerialOptions(const SimProcess& sim) {
    FormOptions options;
    options.com1 = sim.serialDevice();
    return options;
}

inline FormOptions SimTcpOptions(const SimProcess& sim) {
    FormOptions options;
    options.host = sim.tcpHost();
    options.port = sim.tcpPort();
    return options;
}
