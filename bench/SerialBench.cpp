#include "BenchWindow.h"
#include "Benchmarks.h"
#include "Rounds.h"
#include "serial/SerialFrames.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The simplest blocking master: write the request, block in read until the
// whole reply is in, repeat for the measurement window.
double blockingMaster(const QString& device, const QByteArray& request, int replyLength) {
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
        if (::write(fd, request.constData(), std::size_t(request.size())) != request.size())
            return false;
        for (int got = 0; got < replyLength;) {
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

// The silence that ends a Modbus/RTU frame, as the simulator keeps it.
double rtuSilenceSeconds(long baud) {
    return baud > 19200 ? 0.00175 : 35.0 / baud;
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
    std::printf("serial on the simulator's pseudo-terminal, %s:\n",
                baud > 0 ? qPrintable(QStringLiteral("line emulated at %1 bit/s").arg(baud))
                         : "no line emulation");
    BenchWindow bench(SimSerialOptions(sim));
    if (baud > 0) {
        auto* speeds = bench.control<QComboBox>("cbSpeed");
        const int index = speeds->findText(QString::number(baud));
        if (index >= 0)
            speeds->setCurrentIndex(index);
    }
    struct Protocol {
        const char* name;
        const char* option;
        SerialFrames frames;
        bool rtu;
    } protocols[] = {{"ASCII", "optASCII", AsciiFrames(1), false},
                     {"Modbus/RTU", "optModbus", ModbusRtuFrames(), true}};
    for (const Protocol& p : protocols) {
        bench.click(p.option);
        const QByteArray request = p.frames.request;
        const int replyLength = int(p.frames.reply.size());
        Figure test{std::string(p.name) + " serial test",
                    [&] { return bench.runAsUser("cmdSerTest"); }};
        Figure master{"blocking master",
                      [&] { return blockingMaster(sim.serialDevice(), request, replyLength); }};
        RunRounds({&test, &master}, rounds);
        PrintFigure(test, "/s");
        PrintFigure(master, "/s");
        PrintRatio(test, master);
        if (baud > 0) {
            // 8N1: 10 bits a byte, request and reply; an RTU exchange also
            // waits out the silence after the request.
            double seconds = 10.0 * double(request.size() + replyLength) / double(baud);
            if (p.rtu)
                seconds += rtuSilenceSeconds(baud);
            const double limit = 1.0 / seconds;
            std::printf("  %-34s %12.1f /s   serial test at %.1f%% of it\n", "line limit", limit,
                        100.0 * test.median() / limit);
        }
    }
    return 0;
}
