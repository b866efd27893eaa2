// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchWindow.h"
#include "Benchmarks.h"
#include "HeadlessFigures.h"
#include "ReadWait.h"
#include "Rounds.h"
#include "tcp/ModbusTcpFrames.h"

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
    // modbus_connect can fail after the context was made, so the context is freed here, but not
    // when creating it was what failed.
    if (!ctx || modbus_connect(ctx) != 0) {
        if (ctx)
            modbus_free(ctx);
        return -1;
    }
    MonotonicTickCounter clock;
    // The connection is already up, so its set-up does not count in the rate. One call of read is
    // one exchange.
    const double rate = BlockingRate(clock, [&] { return read(ctx); });
    modbus_close(ctx);
    modbus_free(ctx);
    return rate;
}

bool readInputs(modbus_t* ctx) {
    std::uint8_t bits[8];
    // libmodbus returns the number of bits read, or -1 on failure, and stores one bit per byte: 8
    // bits fill the array exactly.
    return modbus_read_input_bits(ctx, 0, 8, bits) == 8;
}

// The same read as readInputs but of coils, which is another Modbus function; it is the loop the
// library test is compared with.
bool readCoils(modbus_t* ctx) {
    std::uint8_t bits[8];
    return modbus_read_bits(ctx, 0, 8, bits) == 8;
}

// The simplest blocking client: the socket test's own frames, send 12
// bytes, block in recv until 10 are in; or wait in poll before each recv.
double blockingSocketLoop(const SimProcess& sim, ReadWait wait) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Host and port must be numeric text, so no name or service lookup takes place; a host name
    // makes getaddrinfo fail.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(sim.tcpHost().toLatin1().constData(), sim.tcpPort().toLatin1().constData(),
                      &hints, &found) != 0)
        return -1;
    const int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    // The first address found is the one tried. The list can be freed only after connect, which
    // reads the address from it.
    const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back a small request while earlier data is
    // unacknowledged, and the delay would show in the rate.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QByteArray request = ModbusTcpRequest();
    char reply[64];
    std::int32_t count = 0;
    MonotonicTickCounter clock;
    const double rate = BlockingRate(clock, [&] {
        // The request is reused and just its transaction id changes: 0 for the first exchange,
        // then 1, 2 and so on.
        SetTransactionId(request, count++);
        // MSG_NOSIGNAL turns a connection closed by the peer into a failed send instead of a
        // SIGPIPE.
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) !=
            request.size())
            return false;
        // TCP keeps no message borders: a reply of 10 bytes may come as 6 and then 4. A recv of 0
        // means the peer closed, and ends the exchange as an error does.
        for (int got = 0; got < ModbusTcpReplyLength;) {
            if (!AwaitReadable(fd, wait))
                return false;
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
    // Port 0 has the system pick a free port, so the clients below take host and port from sim.
    SimProcess sim(
        {QStringLiteral("--no-serial"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    if (!sim.started()) {
        std::fprintf(stderr, "cannot start brindle-sim\n");
        return 1;
    }
    BenchWindow bench(SimTcpOptions(sim));
    std::printf("Modbus/TCP on loopback, one libmodbus server (brindle-sim):\n");
    // The socket and library tests share the button cmdTCPTest, so each figure selects its own
    // option first. RunRounds reverses the order in odd rounds, and a selection left from the
    // figure before would be the wrong one.
    Figure socket{"socket test", [&] {
                      bench.click("optWinsock");
                      return bench.runAsUser("cmdTCPTest");
                  }};
    Figure plain{"plain blocking socket",
                 [&] { return blockingSocketLoop(sim, ReadWait::InRead); }};
    Figure polled{"poll-then-recv socket",
                  [&] { return blockingSocketLoop(sim, ReadWait::PollThenRead); }};
    Figure inputs{"libmodbus input-bits loop", [&] { return libmodbusLoop(sim, readInputs); }};
    Figure library{"library test", [&] {
                       bench.click("optNETDIO");
                       return bench.runAsUser("cmdTCPTest");
                   }};
    Figure coils{"libmodbus read-coils loop", [&] { return libmodbusLoop(sim, readCoils); }};
    const QStringList peer{QStringLiteral("--host"), sim.tcpHost(), QStringLiteral("--port"),
                           sim.tcpPort()};
    Figure socketRun{"brindle run socket",
                     [&] { return HeadlessRate(QStringList{QStringLiteral("socket")} + peer); }};
    Figure libraryRun{"brindle run library",
                      [&] { return HeadlessRate(QStringList{QStringLiteral("library")} + peer); }};
    Figure startup{"brindle run start-up to 1st request", [] { return HeadlessStartupMs(); }};
    // The order here is the order of measuring in even rounds and of printing. The pointers let
    // the rounds fill the same Figure objects that the ratios read afterwards.
    const std::vector<Figure*> figures{&socket,  &socketRun,  &plain, &polled, &inputs,
                                       &library, &libraryRun, &coils, &startup};
    RunRounds(figures, rounds);
    // Start-up is a time, not a rate. The unit "ms" also keeps PrintFigure from adding processor
    // time per exchange, which has no meaning for it.
    for (const Figure* f : figures)
        PrintFigure(*f, f == &startup ? "ms" : "/s");
    PrintRatio(socket, plain);
    PrintRatio(socket, polled);
    PrintRatio(polled, plain);
    PrintRatio(socket, inputs);
    PrintRatio(socketRun, socket);
    PrintRatio(socketRun, plain);
    PrintRatio(socketRun, inputs);
    PrintRatio(library, coils);
    PrintRatio(libraryRun, library);
    PrintRatio(libraryRun, coils);
    return 0;
}
