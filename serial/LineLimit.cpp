// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineLimit.h"

#include "SerialFrames.h"

double RtuSilenceSeconds(std::int32_t baud) {
    return baud > 19200 ? 0.00175 : 35.0 / baud;
}

double SerialLineLimit(const SerialRun& run) {
    const SerialFrames frames = FramesOf(run);
    double seconds =
        10.0 * static_cast<double>(frames.request.size() + frames.reply.size()) / run.baud;
    if (run.protocol == SerialProtocol::ModbusRtu)
        seconds += RtuSilenceSeconds(run.baud);
    return 1.0 / seconds;
}
