#include "BenchWindow.h"
#include "Benchmarks.h"
#include "measure/Measurement.h"

#include <QComboBox>

namespace {

// The least a pass can cost: the closed loop with nothing in it, that is
// one read of the tick counter and the end rule.
double bareLoopNsPerPass(TickCounter& ticks) {
    TestState state;
    const auto result = MeasureClosedLoop(state, ticks, [] { return true; });
    return result->ticks * 1e6 / result->count;
}

} // namespace

int PortReadBench(int rounds) {
    BenchWindow bench{FormOptions{}};
    bench.window->show();
    QComboBox* devices = bench.control<QComboBox>("lstDevice");
    const int board = devices->findText(QStringLiteral("DIO-3232 Board"));
    if (board < 0) {
        std::fprintf(stderr, "the simulated board is not listed\n");
        return 1;
    }
    std::printf("port read of the simulated DIO-3232 Board, Port# 0:\n");
    double testSum = 0, bareSum = 0;
    for (int round = 0; round < rounds; ++round) {
        devices->setCurrentIndex(board);
        emit devices->activated(board);
        bench.click("cmdDLLTest");
        const double rate = BenchWindow::reportedRate(bench.messages());
        const double testNs = rate > 0 ? 1e9 / rate : 0;
        const double bareNs = bareLoopNsPerPass(bench.ticks);
        testSum += testNs;
        bareSum += bareNs;
        std::printf("  port read loop %8.1f ns/pass   bare tick loop %8.1f ns/pass   ratio %.3f\n",
                    testNs, bareNs, testNs / bareNs);
    }
    std::printf("  mean           %8.1f ns/pass   bare tick loop %8.1f ns/pass   ratio %.3f\n",
                testSum / rounds, bareSum / rounds, testSum / bareSum);
    return 0;
}
