// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchWindow.h"
#include "Benchmarks.h"
#include "HeadlessFigures.h"
#include "RawLine.h"
#include "ReadWait.h"
#include "Rounds.h"
#include "SocatPair.h"
#include "serial/LineLimit.h"
#include "serial/SerialFrames.h"

#include <unistd.h>

namespace {

// The simplest blocking master: write the request, block in read until the
// whole reply is in (or wait in poll before each read), repeat for the
// measurement window.
double blockingMaster(const QString& device, const QByteArray& request, int replyLength,
                      ReadWait wait) {
    // With no speed given, OpenRawLine leaves the device at the speed it finds. Its flush drops
    // bytes an earlier run left behind, which would otherwise be counted as part of the first
    // reply.
    const int fd = OpenRawLine(device);
    if (fd < 0)
        return -1;
    char buffer[64];
    MonotonicTickCounter clock;
    // The lambda makes one exchange and returns false as soon as a write, wait or read fails.
    // Opening the line stays outside it, and so outside the measured exchanges.
    const double rate = BlockingRate(clock, [&] {
        if (::write(fd, request.constData(), std::size_t(request.size())) != request.size())
            return false;
        // A read may bring just part of the reply: 10 bytes can come as 4 and then 6, so the
        // counts are added up. Each read starts again at the front of the buffer, because the
        // bytes are counted and not kept.
        for (int got = 0; got < replyLength;) {
            if (!AwaitReadable(fd, wait))
                return false;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Zero must end the exchange too: it would leave got unchanged and the loop would go
            // round again.
            if (n <= 0)
                return false;
            got += int(n);
        }
        return true;
    });
    ::close(fd);
    return rate;
}

// The serial test of the window, `brindle run serial` and the blocking
// master, each protocol in turn, all on `device`.
void benchLine(const QString& device, long baud, int rounds) {
    FormOptions options;
    options.com1 = device;
    BenchWindow bench(options);
    if (baud > 0) {
        auto* speeds = bench.control<QComboBox>("cbSpeed");
        const int index = speeds->findText(QString::number(baud));
        // findText gives -1 for a speed the box does not list, and setting that index would clear
        // the selection.
        if (index >= 0)
            speeds->setCurrentIndex(index);
    }
    struct Protocol {
        const char* name;
        const char* option;
        SerialProtocol protocol;
        const char* runName;
    } protocols[] = {{"ASCII", "optASCII", SerialProtocol::Ascii, "ascii"},
                     {"Modbus/RTU", "optModbus", SerialProtocol::ModbusRtu, "rtu"}};
    // The figures' lambdas hold references to run, frames and replyLength, so RunRounds has to
    // finish within the same pass of this loop.
    for (const Protocol& p : protocols) {
        bench.click(p.option);
        SerialRun run;
        run.protocol = p.protocol;
        run.baud = baud > 0 ? std::int32_t(baud) : 9600; // a pseudo-terminal takes any
        const SerialFrames frames = FramesOf(run);
        // The blocking masters do not parse the reply; this length alone tells them when it is
        // complete.
        const int replyLength = int(frames.reply.size());
        Figure test{std::string(p.name) + " serial test",
                    [&] { return bench.runAsUser("cmdSerTest"); }};
        Figure headless{"brindle run serial", [&] {
                            return HeadlessRate(
                                {QStringLiteral("serial"), QStringLiteral("--device"), device,
                                 QStringLiteral("--baud"), QString::number(run.baud),
                                 QStringLiteral("--protocol"), QLatin1String(p.runName)});
                        }};
        Figure master{
            "blocking master",
            [&] { return blockingMaster(device, frames.request, replyLength, ReadWait::InRead); }};
        Figure polled{"poll-then-read master", [&] {
                          return blockingMaster(device, frames.request, replyLength,
                                                ReadWait::PollThenRead);
                      }};
        RunRounds({&test, &headless, &master, &polled}, rounds);
        PrintFigure(test, "/s");
        PrintFigure(headless, "/s");
        PrintFigure(master, "/s");
        PrintFigure(polled, "/s");
        // Above 1 the first figure is the faster: medians of 950 and 1000 print 0.950. Polled
        // against master shows the cost of the extra poll by itself.
        PrintRatio(test, master);
        PrintRatio(headless, master);
        PrintRatio(test, polled);
        PrintRatio(polled, master);
        PrintRatio(headless, test);
        // Without an emulated speed there is no line limit to compare with. With a limit of 50 /s
        // and a median of 45 the line reads 90.0%.
        if (baud > 0) {
            const double limit = SerialLineLimit(run);
            std::printf("  %-34s %12.1f /s   serial test at %.1f%%, brindle run at %.1f%% of it\n",
                        "line limit", limit, 100.0 * test.median() / limit,
                        100.0 * headless.median() / limit);
        }
    }
}

} // namespace

int SerialBench(long baud, int rounds) {
    QStringList args{QStringLiteral("--no-tcp")};
    if (baud > 0)
        args << QStringLiteral("--baud") << QString::number(baud);
    const std::string line =
        baud > 0 ? QStringLiteral("line emulated at %1 bit/s").arg(baud).toStdString()
                 : std::string("no line emulation");
    {
        // The block ends this simulator's lifetime before the socat pair and the second simulator
        // are created.
        SimProcess sim(args);
        if (!sim.started()) {
            std::fprintf(stderr, "cannot start brindle-sim\n");
            return 1;
        }
        std::printf("serial on the simulator's pseudo-terminal, %s:\n", line.c_str());
        benchLine(sim.serialDevice(), baud, rounds);
    }
    // The same on a pair of pseudo-terminals that socat relays between: the
    // simulator on one end, the clients on the other.
    SocatPair pair;
    // A missing pair is a skip and returns 0, since the figures of the first half are already
    // printed. A simulator that does not start on the pair returns 1.
    if (!pair.started()) {
        std::printf("serial on a socat pair: skipped, socat is not installed\n");
        return 0;
    }
    // The pair is declared before this simulator and so destroyed after it: the terminals outlast
    // the process that uses them. The << extends args itself, which keeps --no-tcp and the speed
    // from above.
    SimProcess sim(args << QStringLiteral("--device") << pair.moduleEnd());
    if (!sim.started()) {
        std::fprintf(stderr, "cannot start brindle-sim on the socat pair\n");
        return 1;
    }
    std::printf("serial on a socat pair, the simulator on its far end, %s:\n", line.c_str());
    benchLine(pair.brindleEnd(), baud, rounds);
    return 0;
}
