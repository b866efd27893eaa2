#include "BenchWindow.h"
#include "Benchmarks.h"
#include "serial/SerialFrames.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The plain way: write the request, block until the whole reply is in,
// repeat for the measurement window.
double blockingLoop(const QString& device, const QByteArray& request, int replyLength) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    ::tcflush(fd, TCIOFLUSH);
    char buffer[64];
    MonotonicTickCounter clock;
    const double rate = BlockingRate(clock, [&] {
        if (::write(fd, request.constData(), request.size()) != request.size())
            return false;
        int got = 0;
        while (got < replyLength) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            got += int(n);
        }
        return true;
    });
    ::close(fd);
    return rate;
}

} // namespace

int SerialBench(long baud, int rounds) {
    QStringList args{QStringLiteral("--no-tcp")};
    if (baud > 0)
        args << QStringLiteral("--baud") << QString::number(baud);
    SimProcess sim(args);
    if (!sim.started()) {
        std::fprintf(stderr, "cannot start brindle-sim\n");
        return 1;
    }
    std::printf("serial, %s:\n",
                baud > 0 ? qPrintable(QStringLiteral("line emulated at %1 bit/s").arg(baud))
                         : "no line emulation");
    BenchWindow bench(SimSerialOptions(sim));
    bench.window->show();

    struct Protocol {
        const char* name;
        const char* option;
        SerialFrames frames;
    } protocols[] = {{"ASCII", "optASCII", AsciiFrames(1)},
                     {"Modbus/RTU", "optModbus", ModbusRtuFrames()}};
    for (const Protocol& p : protocols) {
        bench.click(p.option);
        const QByteArray& request = p.frames.request;
        const int replyLength = int(p.frames.reply.size());
        double testSum = 0, loopSum = 0;
        for (int round = 0; round < rounds; ++round) {
            bench.click("cmdSerTest");
            const double test = bench.waitForReport();
            const double loop = blockingLoop(sim.serialDevice(), request, replyLength);
            testSum += test;
            loopSum += loop;
            printRates(qPrintable(QStringLiteral("%1 serial test").arg(p.name)), test,
                       "blocking loop", loop);
        }
        printRates(qPrintable(QStringLiteral("%1 mean").arg(p.name)), testSum / rounds,
                   "blocking loop mean", loopSum / rounds);
        if (baud > 0) {
            const double limit = baud / 10.0 / double(request.size() + replyLength);
            std::printf("  %-28s %12.1f /s   serial test at %.1f%% of it\n", "line limit", limit,
                        100.0 * testSum / rounds / limit);
        }
    }
    return 0;
}
