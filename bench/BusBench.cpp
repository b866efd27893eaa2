// SPDX-License-Identifier: GPL-3.0-or-later
// A Modbus/RTU bus of four units on an emulated 9600 bit/s line: `brindle
// run serial --unit 1-4` beside the simplest master that polls the same
// units with the same silences, against the line's limit; and the time a
// scan of a line where no unit answers takes.
#include "Benchmarks.h"
#include "BlockingRate.h"
#include "HeadlessFigures.h"
#include "RawLine.h"
#include "Rounds.h"
#include "SimProcess.h"
#include "serial/LineLimit.h"
#include "serial/SerialFrames.h"

#include <time.h>
#include <unistd.h>

namespace {

constexpr std::int32_t Baud = 9600;

// Write a unit's request, block in read until its whole reply is in, keep
// the silence, and on to the next unit.
double blockingBusMaster(const QString& device, const std::vector<SerialFrames>& units,
                         double silenceS) {
    const int fd = OpenRawLine(device, B9600);
    if (fd < 0)
        return -1;
    const timespec silence{0, static_cast<long>(silenceS * 1e9)};
    char buffer[64];
    std::size_t next = 0;
    MonotonicTickCounter clock;
    const double rate = BlockingRate(clock, [&] {
        const SerialFrames& frames = units[next];
        next = (next + 1) % units.size();
        if (::write(fd, frames.request.constData(), std::size_t(frames.request.size())) !=
            frames.request.size())
            return false;
        for (qsizetype got = 0; got < frames.reply.size();) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            got += n;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &silence, nullptr);
        return true;
    });
    ::close(fd);
    return rate;
}

// Milliseconds that `brindle scan serial` takes on `device`, start to end.
double scanMs(const QString& device) {
    MonotonicNanoClock clock;
    const std::uint64_t start = clock.nowNs();
    QProcess brindle;
    brindle.setStandardOutputFile(QProcess::nullDevice());
    brindle.start(QStringLiteral(BRINDLE_APP_PATH),
                  {QStringLiteral("scan"), QStringLiteral("serial"), QStringLiteral("--device"),
                   device, QStringLiteral("--quiet")});
    // Nothing answers: the scan's exit status is 1.
    if (!brindle.waitForFinished(120000) || brindle.exitCode() != 1)
        return -1;
    return static_cast<double>(clock.nowNs() - start) / 1e6;
}

} // namespace

int BusBench(int rounds) {
    SimProcess sim({QStringLiteral("--no-tcp"), QStringLiteral("--baud"), QString::number(Baud),
                    QStringLiteral("--units"), QStringLiteral("1-4")});
    SimProcess silent({QStringLiteral("--no-tcp"), QStringLiteral("--baud"), QString::number(Baud),
                       QStringLiteral("--units"), QStringLiteral("250")});
    if (!sim.started() || !silent.started()) {
        std::fprintf(stderr, "cannot start brindle-sim\n");
        return 1;
    }
    SerialRun run;
    run.device = sim.serialDevice();
    run.baud = Baud;
    run.protocol = SerialProtocol::ModbusRtu;
    run.units = {1, 2, 3, 4};
    const std::vector<SerialFrames> units = BusFrames(run);
    const double silenceS = RtuSilenceSeconds(Baud, run.framing.bitsPerCharacter());
    std::printf("Modbus/RTU bus of 4 units on brindle-sim's line emulated at %d bit/s:\n", Baud);
    Figure brindle{"brindle run serial --unit 1-4", [&] {
                       return HeadlessRate({QStringLiteral("serial"), QStringLiteral("--device"),
                                            run.device, QStringLiteral("--protocol"),
                                            QStringLiteral("rtu"), QStringLiteral("--unit"),
                                            QStringLiteral("1-4")});
                   }};
    Figure master{"blocking bus master",
                  [&] { return blockingBusMaster(run.device, units, silenceS); }};
    Figure scan{"scan of 247 silent addresses", [&] { return scanMs(silent.serialDevice()); }};
    RunRounds({&brindle, &master, &scan}, rounds);
    PrintFigure(brindle, "/s");
    PrintFigure(master, "/s");
    PrintFigure(scan, "ms");
    PrintRatio(brindle, master);
    const double limit = SerialLineLimit(run);
    std::printf("  %-34s %12.1f /s   brindle at %.1f%%, the blocking master at %.1f%% of it\n",
                "line limit with the silences", limit, 100.0 * brindle.median() / limit,
                100.0 * master.median() / limit);
    return 0;
}
