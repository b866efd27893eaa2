// SPDX-License-Identifier: GPL-3.0-or-later
// brindle-bench: the tests as the program runs them (its own event loop,
// sleeping until the next event), side by side with the simplest clients
// that do the same exchanges, in alternating rounds of one run.
#include "Benchmarks.h"
#include "platform/EventDispatcher.h"

#include <QApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>

namespace {

const char* const usage =
    "Usage: brindle-bench WHAT [--rounds N] [--baud N] [--cores LIST]\n"
    "  WHAT: serial (--baud N emulates a line of that speed), tcp, portread,\n"
    "        fleet (many Modbus/TCP targets, requests in flight),\n"
    "        bus (four units on a 9600 bit/s line, a scan of a silent one),\n"
    "        comedi (the boards comedi drives: in the kernel test's machine)\n"
    "  --rounds N    rounds of every figure, at least 3 (default 3)\n"
    "  --cores LIST  run the benchmark and the simulator on these cores only, e.g. 0,1\n";

// Keeps this process, and the simulator it starts, to the listed cores.
bool pinToCores(const char* list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QString& core : QString::fromLatin1(list).split(QLatin1Char(','))) {
        bool ok = false;
        const int n = core.toInt(&ok);
        if (!ok || n < 0 || n >= CPU_SETSIZE)
            return false;
        CPU_SET(n, &set);
    }
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 64;
    }
    const char* what = argv[1];
    if (!std::strcmp(what, "blocking-clients"))
        return BlockingClientsMain(argc - 2, argv + 2);
    int rounds = 3;
    long baud = 0;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fputs(usage, stderr);
            return 64;
        }
        if (!std::strcmp(argv[i], "--rounds")) {
            rounds = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--baud")) {
            baud = std::atol(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--cores")) {
            if (!pinToCores(argv[i + 1])) {
                std::fprintf(stderr, "brindle-bench: cannot run on cores %s\n", argv[i + 1]);
                return 64;
            }
            std::printf("on cores %s\n", argv[i + 1]);
        } else {
            std::fputs(usage, stderr);
            return 64;
        }
    }
    rounds = std::max(rounds, 3);

    // The window runs as in the program: the same event dispatcher, offscreen.
    UseProgramEventDispatcher();
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!std::strcmp(what, "serial"))
        return SerialBench(baud, rounds);
    if (!std::strcmp(what, "tcp"))
        return TcpBench(rounds);
    if (!std::strcmp(what, "fleet"))
        return FleetBench(rounds);
    if (!std::strcmp(what, "bus"))
        return BusBench(rounds);
    if (!std::strcmp(what, "portread"))
        return PortReadBench(rounds);
    if (!std::strcmp(what, "comedi"))
        return ComediBench(rounds);
    std::fputs(usage, stderr);
    return 64;
}
