// SPDX-License-Identifier: GPL-3.0-or-later
// Many Modbus/TCP targets with a module's response time: `brindle run
// socket` on its event loops beside as many blocking libmodbus clients, each on
// a thread of its own; and requests in flight on one connection.
#include "Benchmarks.h"
#include "HeadlessFigures.h"
#include "Rounds.h"
#include "SimProcess.h"
#include "settings/Constants.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <modbus.h>
#include <thread>
#include <unistd.h>

namespace {

// Goes both to the simulator, as its reply delay, and into the ideal rate below, so the two stay
// in step when it changes.
constexpr int ReplyDelayMs = 1;
// The most targets a round measures.
constexpr int MostTargets = 1024;

// The most blocking clients one process holds: libmodbus waits with
// select(), which takes no descriptor past 1024.
constexpr int ClientsPerProcess = 256;

// The targets measured without a reply delay.
constexpr int UndelayedTargets = 256;

// N blocking libmodbus clients on N threads, one server each, for the
// measurement window: their exchanges a second, together.
double blockingClientsHere(const QString& tcpHost, const QStringList& ports) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> exchanges{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    // Kept as a local because the threads use its constData() pointer. It stays valid, since they
    // are all joined before this function returns.
    const QByteArray host = tcpHost.toLatin1();
    for (const QString& port : ports) {
        // Each thread owns its copy of the port text. The flags, the total and the host are shared
        // by reference.
        threads.emplace_back([&, service = port.toLatin1()] {
            modbus_t* ctx = modbus_new_tcp_pi(host.constData(), service.constData());
            // One client that cannot connect turns the whole result into -1, since a rate from
            // fewer clients than asked for would not compare. The others still run to the end of
            // the window.
            if (!ctx || modbus_connect(ctx) != 0) {
                failed = true;
                if (ctx)
                    modbus_free(ctx);
                return;
            }
            // Counted privately and added to the shared total once at the end, so that the threads
            // do not contend for one counter during the measurement.
            std::uint64_t mine = 0;
            std::uint8_t bits[8];
            // Relaxed order is enough: the flag carries no other data, and the joins make each
            // thread's total visible before it is read.
            while (!stop.load(std::memory_order_relaxed)) {
                if (modbus_read_input_bits(ctx, 0, 8, bits) != 8) {
                    failed = true;
                    break;
                }
                ++mine;
            }
            exchanges += mine;
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(MeasureWindowMs));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // The clock is read after the joins because each client finishes the exchange it is in when
    // `stop` is set. Those last exchanges are in the count, so their time has to be in the divisor
    // too.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed ? -1 : static_cast<double>(exchanges.load()) / seconds;
}

// The same, as many of them as it takes: past one process's share, each
// share in a process of its own (this benchmark, told to), all at once.
double blockingClients(const SimProcess& sim, const QStringList& ports) {
    if (ports.size() <= ClientsPerProcess)
        return blockingClientsHere(sim.tcpHost(), ports);
    std::vector<std::unique_ptr<QProcess>> shares;
    // With 1024 ports this starts four processes of 256 clients. mid() stops at the end of the
    // list, so a last share may be shorter.
    for (qsizetype first = 0; first < ports.size(); first += ClientsPerProcess) {
        auto share = std::make_unique<QProcess>();
        share->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // start() does not wait for the child to finish, so the shares run side by side. Waiting
        // inside this loop would measure them one after another, and their rates could not be
        // added up.
        share->start(QCoreApplication::applicationFilePath(),
                     QStringList{QStringLiteral("blocking-clients"), sim.tcpHost()} +
                         ports.mid(first, ClientsPerProcess));
        shares.push_back(std::move(share));
    }
    double rate = 0;
    for (auto& share : shares) {
        // Returning early destroys the remaining QProcess objects, which kills those children if
        // they still run.
        if (!share->waitForFinished(60000) || share->exitCode() != 0)
            return -1;
        rate += share->readAllStandardOutput().trimmed().toDouble();
    }
    return rate;
}

// The processor time the process has had, in seconds, as the kernel keeps
// it; -1 if it cannot be read.
double ProcessSeconds(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's name, which is in parentheses.
    const QByteArray line = stat.readAll();
    // The name may itself hold spaces or parentheses, so the split starts after the last ')' and
    // the space behind it. Index 0 is then the process state, field 3 of the line, which puts user
    // time (field 14) at 11 and system time (field 15) at 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Both times are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks give 3
    // seconds.
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// `measure`, with the processors the simulator kept busy meanwhile added
// to `cores`.
std::function<double()> WithSimLoad(const SimProcess& sim, std::vector<double>& cores,
                                    std::function<double()> measure) {
    // Holds `sim` and `cores` by reference, so both must outlive the returned function. `measure`
    // is moved in and owned.
    return [&sim, &cores, measure = std::move(measure)] {
        const double before = ProcessSeconds(sim.pid());
        const auto start = std::chrono::steady_clock::now();
        const double rate = measure();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Processor seconds over wall seconds: 3 s of processor time during a 2 s run counts as
        // 1.5 processors.
        cores.push_back((ProcessSeconds(sim.pid()) - before) / wall);
        return rate;
    };
}

void PrintSimLoad(const std::vector<double>& fleet, const std::vector<double>& clients) {
    std::printf("  %-34s %.1f processors beside brindle, %.1f beside the clients, of %u\n",
                "brindle-sim used", MedianOf(fleet), MedianOf(clients),
                std::thread::hardware_concurrency());
}

// Gives `socket --target HOST:PORT --target HOST:PORT ...`; the word `run` is put in front by the
// Headless functions.
QStringList targets(const SimProcess& sim, const QStringList& ports) {
    QStringList arguments{QStringLiteral("socket")};
    for (const QString& port : ports)
        arguments << QStringLiteral("--target") << sim.tcpHost() + QLatin1Char(':') + port;
    return arguments;
}

} // namespace

// Here argv[0] is already HOST, not a program name, so the caller must have dropped the words
// before it.
int BlockingClientsMain(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: brindle-bench blocking-clients HOST PORT...\n", stderr);
        return 64;
    }
    QStringList ports;
    for (int i = 1; i < argc; ++i)
        ports << QString::fromLatin1(argv[i]);
    const double rate = blockingClientsHere(QString::fromLatin1(argv[0]), ports);
    if (rate < 0)
        return 1;
    // The parent converts the whole of standard output to one number, so nothing else may be
    // printed there.
    std::printf("%.1f\n", rate);
    return 0;
}

int FleetBench(int rounds) {
    // The loopback round trip with nothing waited for: one blocking client
    // against a server with no delay.
    SimProcess quick(
        {QStringLiteral("--no-serial"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--tcp-count"),
                    QString::number(MostTargets), QStringLiteral("--reply-delay"),
                    QStringLiteral("%1ms").arg(ReplyDelayMs)});
    // The port count is checked as well, because mid(0, n) on a short list would quietly measure
    // fewer targets than the labels say.
    if (!quick.started() || !sim.started() || sim.tcpPorts().size() != MostTargets) {
        std::fprintf(stderr, "cannot start brindle-sim\n");
        return 1;
    }
    Figure roundTrip{"1 blocking client, no delay",
                     [&] { return blockingClients(quick, quick.tcpPorts()); }};
    RunRounds({&roundTrip}, rounds);
    // A single blocking client has one exchange under way at a time, so the reciprocal of its rate
    // is the time of one: 20000/s gives 50 us.
    const double rttS = 1.0 / roundTrip.median();
    std::printf("Modbus/TCP servers of brindle-sim with a %d ms reply delay; loopback round trip "
                "%.1f us:\n",
                ReplyDelayMs, rttS * 1e6);

    double cpuAtOne = 0;
    double peakAtOne = 0;
    // 1 must stay first: its pass sets the two baselines that the later passes divide by or
    // subtract.
    for (const int n : {1, 16, 64, 256, MostTargets}) {
        const QStringList ports = sim.tcpPorts().mid(0, n);
        // New for each size, so that the medians do not mix sizes.
        std::vector<double> simBesideFleet, simBesideClients;
        Figure fleet{
            "brindle run socket, " + std::to_string(n) + " targets",
            WithSimLoad(sim, simBesideFleet, [&] { return HeadlessRate(targets(sim, ports)); })};
        Figure clients{
            std::to_string(n) + " blocking libmodbus clients",
            WithSimLoad(sim, simBesideClients, [&] { return blockingClients(sim, ports); })};
        RunRounds({&fleet, &clients}, rounds);
        PrintFigure(fleet, "/s");
        PrintFigure(clients, "/s");
        PrintRatio(fleet, clients);
        PrintSimLoad(simBesideFleet, simBesideClients);
        // Each target completes one exchange per delay plus round trip. With 50 us, 256 targets
        // give 256 / 0.00105 s, about 243800/s.
        const double ideal = n / (ReplyDelayMs / 1000.0 + rttS);
        std::printf("  %-34s %12.1f /s   brindle at %.3fx of it\n", "ideal", ideal,
                    fleet.median() / ideal);
        const double cpu = MedianOf(fleet.processorPerExchange);
        // A short run of its own, as HeadlessRate does not report memory.
        const double peakKb = HeadlessPeakKb(targets(sim, ports) << QStringLiteral("--duration")
                                                                 << QStringLiteral("500ms"));
        if (n == 1) {
            cpuAtOne = cpu;
            peakAtOne = peakKb;
        } else {
            std::printf("  %-34s %.2fx that at 1 target\n", "processor time per exchange",
                        cpu / cpuAtOne);
            // Subtracting the peak at one target removes the program's fixed cost: 9000 KiB at 16
            // targets against 7500 at one is 1500 / 15 = 100 KiB each.
            std::printf("  %-34s %.1f KiB per added target (peak %.0f KiB)\n", "memory",
                        (peakKb - peakAtOne) / (n - 1), peakKb);
        }
    }

    // Nothing waited for: what the exchanges themselves cost, on both sides.
    SimProcess undelayed({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                          QStringLiteral("127.0.0.1:0"), QStringLiteral("--tcp-count"),
                          QString::number(UndelayedTargets)});
    if (!undelayed.started() || undelayed.tcpPorts().size() != UndelayedTargets) {
        std::fprintf(stderr, "cannot start brindle-sim\n");
        return 1;
    }
    std::vector<double> simBesideFleet, simBesideClients;
    Figure fleetNow{
        "brindle run socket, " + std::to_string(UndelayedTargets) + " targets, no delay",
        WithSimLoad(undelayed, simBesideFleet,
                    [&] { return HeadlessRate(targets(undelayed, undelayed.tcpPorts())); })};
    Figure clientsNow{std::to_string(UndelayedTargets) + " blocking clients, no delay",
                      WithSimLoad(undelayed, simBesideClients, [&] {
                          return blockingClients(undelayed, undelayed.tcpPorts());
                      })};
    RunRounds({&fleetNow, &clientsNow}, rounds);
    PrintFigure(fleetNow, "/s");
    PrintFigure(clientsNow, "/s");
    PrintRatio(fleetNow, clientsNow);
    PrintSimLoad(simBesideFleet, simBesideClients);

    // Back to the delayed simulator: one request at a time spends most of its time waiting there,
    // which is what more requests in flight can make use of.
    const QStringList one = targets(sim, sim.tcpPorts().mid(0, 1));
    Figure single{"in flight 1", [&] {
                      return HeadlessRate(
                          one + QStringList{QStringLiteral("--in-flight"), QStringLiteral("1")});
                  }};
    Figure eight{"in flight 8", [&] {
                     return HeadlessRate(
                         one + QStringList{QStringLiteral("--in-flight"), QStringLiteral("8")});
                 }};
    RunRounds({&single, &eight}, rounds);
    PrintFigure(single, "/s");
    PrintFigure(eight, "/s");
    // Eight over one, so a result near 8 means that the added requests cost almost no extra time.
    PrintRatio(eight, single);
    return 0;
}
