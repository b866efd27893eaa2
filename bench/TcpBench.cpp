#include "BenchWindow.h"
#include "Benchmarks.h"
#include "tcp/ModbusTcpFrames.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using ReadOnce = bool (*)(modbus_t*);

// Back-to-back blocking libmodbus reads for the measurement window.
double libmodbusLoop(const SimProcess& sim, ReadOnce read) {
    modbus_t* ctx = modbus_new_tcp_pi(sim.tcpHost().toLatin1().constData(),
                                      sim.tcpPort().toLatin1().constData());
    if (!ctx || modbus_connect(ctx) != 0) {
        if (ctx)
            modbus_free(ctx);
        return -1;
    }
    MonotonicTickCounter clock;
    const double rate = BlockingRate(clock, [&] { return read(ctx); });
    modbus_close(ctx);
    modbus_free(ctx);
    return rate;
}

bool readInputs(modbus_t* ctx) {
    std::uint8_t bits[8];
    return modbus_read_input_bits(ctx, 0, 8, bits) == 8;
}

bool readCoils(modbus_t* ctx) {
    std::uint8_t bits[8];
    return modbus_read_bits(ctx, 0, 8, bits) == 8;
}

// The socket test's own frames over a plain blocking socket.
double blockingSocketLoop(const SimProcess& sim) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(sim.tcpHost().toLatin1().constData(), sim.tcpPort().toLatin1().constData(),
                      &hints, &found) != 0)
        return -1;
    const int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QByteArray request = ModbusTcpRequest();
    char reply[64];
    std::int32_t count = 0;
    MonotonicTickCounter clock;
    const double rate = BlockingRate(clock, [&] {
        SetTransactionId(request, count++);
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) !=
            request.size())
            return false;
        int got = 0;
        while (got < ModbusTcpReplyLength) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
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

int TcpBench(int rounds) {
    SimProcess sim(
        {QStringLiteral("--no-serial"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    if (!sim.started()) {
        std::fprintf(stderr, "cannot start brindle-sim\n");
        return 1;
    }
    BenchWindow bench(SimTcpOptions(sim));
    bench.window->show();

    std::printf("Modbus/TCP on loopback, one libmodbus server (brindle-sim):\n");
    double socketSum = 0, clientSum = 0, plainSum = 0, librarySum = 0, coilSum = 0;
    for (int round = 0; round < rounds; ++round) {
        bench.click("optWinsock");
        bench.click("cmdTCPTest");
        const double socketTest = bench.waitForReport();
        const double client = libmodbusLoop(sim, readInputs);
        const double plain = blockingSocketLoop(sim);
        bench.click("optNETDIO");
        bench.click("cmdTCPTest");
        const double library = BenchWindow::reportedRate(bench.messages());
        const double coils = libmodbusLoop(sim, readCoils);
        socketSum += socketTest;
        clientSum += client;
        plainSum += plain;
        librarySum += library;
        coilSum += coils;
        std::printf(" round %d\n", round + 1);
        printRates("socket test", socketTest, "libmodbus input-bits loop", client);
        printRates("plain blocking socket", plain, "libmodbus input-bits loop", client);
        printRates("library test", library, "libmodbus read-coils loop", coils);
    }
    std::printf(" mean of %d rounds\n", rounds);
    printRates("socket test", socketSum / rounds, "libmodbus input-bits loop", clientSum / rounds);
    printRates("plain blocking socket", plainSum / rounds, "libmodbus input-bits loop",
               clientSum / rounds);
    printRates("socket test", socketSum / rounds, "plain blocking socket", plainSum / rounds);
    printRates("library test", librarySum / rounds, "libmodbus read-coils loop", coilSum / rounds);
    return 0;
}
