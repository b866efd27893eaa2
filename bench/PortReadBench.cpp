// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchWindow.h"
#include "Benchmarks.h"
#include "Rounds.h"

namespace {

// The least a pass can cost: the closed loop with nothing in it, that is
// one read of the tick counter and the end rule.
double bareLoopNsPerPass(TickCounter& ticks) {
    Measurement measurement(ticks);
    WindowRule rule;
    const auto end = MeasureClosedLoop(measurement, rule, [] { return true; });
    return end->result->ticks * 1e6 / end->result->count;
}

} // namespace

int PortReadBench(int rounds) {
    BenchWindow bench{FormOptions{}};
    QComboBox* devices = bench.control<QComboBox>("lstDevice");
    const int board = devices->findText(QStringLiteral("DIO-3232 Board"));
    if (board < 0) {
        std::fprintf(stderr, "the simulated board is not listed\n");
        return 1;
    }
    std::printf("port read of the simulated DIO-3232 Board, Port# 0, in ns per pass:\n");
    Figure test{"port read test", [&] {
                    // The device is closed after each run: choose it again.
                    devices->setCurrentIndex(board);
                    emit devices->activated(board);
                    const double rate = bench.runAsUser("cmdDLLTest");
                    return rate > 0 ? 1e9 / rate : 0;
                }};
    Figure bare{"bare tick loop", [&] { return bareLoopNsPerPass(bench.ticks); }};
    RunRounds({&test, &bare}, rounds);
    PrintFigure(test, "ns");
    PrintFigure(bare, "ns");
    PrintRatio(test, bare);
    return 0;
}
