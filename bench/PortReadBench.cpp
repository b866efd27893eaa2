#include "BenchWindow.h"
#include "Benchmarks.h"
#include "measure/Measurement.h"

#include <QComboBox>
#include <QPushButton>

namespace {

// The least a pass can cost: read the tick counter and apply the end rule.
double bareLoopNsPerPass(TickCounter& ticks) {
    TestState state;
    BeginMeasure(state, ticks);
    std::int32_t now;
    do {
        ++state.Count;
        now = ticks.GetTickCount();
    } while (!RunIsOver(state, now));
    const std::uint32_t elapsed = ElapsedMs(state.StartTick, now);
    return elapsed * 1e6 / state.Count;
}

} // namespace

int PortReadBench(int rounds) {
    BenchWindow bench{FormOptions{}};
    bench.window->show();
    const int board = bench.window->lstDevice->findText(QStringLiteral("DIO-3232 Board"));
    if (board < 0) {
        std::fprintf(stderr, "the simulated board is not listed\n");
        return 1;
    }
    std::printf("port read of the simulated DIO-3232 Board, Port# 0:\n");
    double testSum = 0, bareSum = 0;
    for (int round = 0; round < rounds; ++round) {
        bench.window->lstDevice->setCurrentIndex(board);
        emit bench.window->lstDevice->activated(board);
        bench.window->cmdDLLTest->click();
        const double rate = BenchWindow::reportedRate(bench.window->Text1->text());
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
