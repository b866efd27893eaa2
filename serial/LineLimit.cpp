// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineLimit.h"

#include "SerialFrames.h"

// At exactly 19200 baud the formula still holds: 11 bits a character give 3.5 * 11 / 19200, about
// 2.005 ms.
double RtuSilenceSeconds(std::int32_t baud, std::int32_t bitsPerCharacter) {
    return baud > 19200 ? 0.00175 : 3.5 * bitsPerCharacter / baud;
}

double SerialLineLimit(const SerialRun& run) {
    const SerialFrames frames = FramesOf(run);
    const std::int32_t bits = run.framing.bitsPerCharacter();
    // The casts keep the division in floating point; 130 bits at 9600 baud take about 13.5 ms,
    // some 74 exchanges a second.
    double seconds = static_cast<double>(bits) *
                     static_cast<double>(frames.request.size() + frames.reply.size()) / run.baud;
    if (run.protocol == SerialProtocol::ModbusRtu)
        seconds += RtuSilenceSeconds(run.baud, bits) * (run.isBus() ? 2 : 1);
    return 1.0 / seconds;
}
