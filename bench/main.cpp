// brindle-bench: the tests as a user runs them, side by side with the plain
// way of doing the same exchanges, in one run.
#include "Benchmarks.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const usage =
    "Usage: brindle-bench WHAT [--rounds N] [--baud N]\n"
    "  WHAT: serial (--baud N emulates a line of that speed), tcp, portread\n";

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* what = argv[1];
    int rounds = 3;
    long baud = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--baud"))
            baud = std::atol(argv[i + 1]);
    }
    if (rounds < 1)
        rounds = 1;
    if (!std::strcmp(what, "serial"))
        return SerialBench(baud, rounds);
    if (!std::strcmp(what, "tcp"))
        return TcpBench(rounds);
    if (!std::strcmp(what, "portread"))
        return PortReadBench(rounds);
    std::fputs(usage, stderr);
    return 2;
}
