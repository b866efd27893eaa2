// SPDX-License-Identifier: GPL-3.0-or-later
// Runs of many Modbus/TCP targets at once: requests in flight matched to
// their replies by transaction id, targets that refuse or reset beside good
// ones, the limit of open files, and the report's shape for one target and
// for many.
#include "SimProcess.h"
#include "support/ClosedPort.h"
#include "support/LoopbackPeer.h"
#include "support/ProgramRun.h"
#include "support/WaitUntil.h"
#include "support/WatchedProgram.h"
#include "tcp/PipelinedExchange.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

ProgramRun brindle(const QStringList& arguments) {
    return RunProgram(QStringLiteral(BRINDLE_APP_PATH), arguments);
}

// The reply a module sends to `request` (Read Discrete Inputs of 8).
QByteArray replyTo(QByteArrayView request) {
    QByteArray reply = QByteArray::fromHex("000000000004010201a5");
    reply[0] = request[0];
    reply[1] = request[1];
    return reply;
}

// A Modbus/TCP server on 127.0.0.1 of the test's own, on a thread: it takes
// one connection and answers its requests `batch` at a time, in the reverse
// order of their coming; with `strayEvery`, every so many batches it first
// sends a reply with an identifier no request had; with `resetAfter`, it
// resets the connection once it has answered so many.
class ReorderingPeer {
public:
    ReorderingPeer(int batch, int strayEvery = 0, int resetAfter = 0)
        : m_batch(batch), m_strayEvery(strayEvery), m_resetAfter(resetAfter),
          m_peer([this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }) {}
    QString target() const { return m_peer.target(); }
    int answered() const { return m_answered; }
    int strays() const { return m_strays; }

private:
    void serve(int fd, const std::atomic<bool>& stopping) {
        timeval wait{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        QByteArray in;
        int batches = 0;
        while (!stopping) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0)
                break;
            if (n > 0)
                in.append(buffer, n);
            if (in.size() < 12 * m_batch)
                continue;
            QByteArray out;
            if (m_strayEvery && ++batches % m_strayEvery == 0) {
                out += replyTo(QByteArray::fromHex("fefe"));
                ++m_strays;
            }
            for (int i = m_batch - 1; i >= 0; --i)
                out += replyTo(QByteArrayView(in).sliced(12 * i, 12));
            in.remove(0, 12 * m_batch);
            ::send(fd, out.constData(), out.size(), MSG_NOSIGNAL);
            m_answered += m_batch;
            if (m_resetAfter && m_answered >= m_resetAfter) {
                linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
        }
    }

    int m_batch;
    int m_strayEvery;
    int m_resetAfter;
    std::atomic<int> m_answered{0};
    std::atomic<int> m_strays{0};
    LoopbackPeer m_peer; // last: its thread stops before the counts go
};

// A module that answers every request correctly, one after the other,
// `delayMs` each: with many in flight, the last of them wait long.
class SlowPeer {
public:
    explicit SlowPeer(int delayMs)
        : m_delayMs(delayMs),
          m_peer([this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }) {}
    QString target() const { return m_peer.target(); }
    int answered() const { return m_answered; }

private:
    void serve(int fd, const std::atomic<bool>& stopping) {
        timeval wait{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        QByteArray in;
        while (!stopping) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                in.append(buffer, n);
            if (in.size() < 12) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
            const QByteArray reply = replyTo(QByteArrayView(in).first(12));
            in.remove(0, 12);
            if (::send(fd, reply.constData(), reply.size(), MSG_NOSIGNAL) != reply.size())
                break;
            ++m_answered;
        }
    }

    int m_delayMs;
    std::atomic<int> m_answered{0};
    LoopbackPeer m_peer; // last: its thread stops before the count goes
};

// A port on 127.0.0.1 that takes no more connections: its listener never
// accepts and its queue is full, so a new one's SYN goes unanswered, as a
// target that is black-holed. Ends with the object.
class BlackHole {
public:
    BlackHole() {
        m_listen = ListenOnLoopback(0, m_port);
        if (m_listen < 0)
            return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Fill the queue: these stand, and then nothing more is let in.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(fd);
        }
        // The first is in the queue once it is connected (writable).
        pollfd first{m_fillers.front(), POLLOUT, 0};
        ::poll(&first, 1, 60000);
    }
    ~BlackHole() {
        for (const int fd : m_fillers)
            ::close(fd);
        ::close(m_listen);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;
    QString target() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

// Exit statuses of a child that could not make its own network.
constexpr int NoNamespaceStatus = 99;
// The port of the deaf module inside the child's own network.
constexpr std::uint16_t DeafPort = 1502;

// Run in a child before it starts brindle: gives it a network of its own,
// loopback only, whose TCP send and receive buffers are a few kilobytes, and
// on its 127.0.0.1:DeafPort a module that takes connections but never reads
// them (a listener that never accepts). Only system calls: it runs between
// fork and exec.
void InDeafNetwork() {
    if (::unshare(CLONE_NEWNET) != 0)
        ::_exit(NoNamespaceStatus);
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    ::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (control < 0 || ::ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
        ::_exit(NoNamespaceStatus);
    ::close(control);
    for (const char* path : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        static const char small[] = "4096 4096 4096";
        if (fd < 0 || ::write(fd, small, sizeof small - 1) != sizeof small - 1)
            ::_exit(NoNamespaceStatus);
        ::close(fd);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0); // kept open across exec
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(DeafPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 16) != 0)
        ::_exit(NoNamespaceStatus);
}

// A process's resident memory now, in kB (0 when it has ended).
long residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

double number(const QJsonObject& o, const char* name) {
    return o.value(QLatin1String(name)).toDouble(-1);
}

QJsonObject targetNamed(const QJsonObject& report, const QString& name) {
    for (const auto v : report.value(u"targets").toArray())
        if (v.toObject().value(u"target").toString() == name)
            return v.toObject();
    return {};
}

} // namespace

class TestFleet : public QObject {
    Q_OBJECT

private slots:
    // What each frame that comes is to the requests out: matched in any
    // order, a stray, a late one, a stream out of step.
    void matchedById() {
        ModbusRequest request;
        KernelStamps stamps;
        PipelinedExchange exchange(request, 3, {}, 0, stamps);
        const QByteArray sent = exchange.refill(1000).toByteArray();
        QCOMPARE(sent.size(), 36);
        QCOMPARE(exchange.outstanding(), 3);
        QCOMPARE(exchange.refill(2000).size(), 0); // none free
        std::vector<RequestOutcome> seen;
        SinkTo note([&](const RequestOutcome& o) { seen.push_back(o); });
        // The third's reply, then the first's cut in two.
        exchange.received(replyTo(QByteArrayView(sent).sliced(24, 12)) +
                              replyTo(QByteArrayView(sent).first(12)).first(4),
                          note);
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].kind, RequestOutcome::Kind::Reply);
        QCOMPARE(seen[0].fault, ReplyFault::None);
        QCOMPARE(seen[0].sentNs, std::uint64_t(1000));
        exchange.received(replyTo(QByteArrayView(sent).first(12)).mid(4), note);
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(exchange.outstanding(), 1);
        // A reply to what no request asked is a stray; a second copy of a
        // reply taken is one too.
        exchange.received(replyTo(QByteArray::fromHex("7777")), note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Stray);
        exchange.received(replyTo(QByteArrayView(sent).first(12)), note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Stray);
        // The second times out; its reply, when it comes, is late, and a
        // copy of that a stray.
        exchange.expire(1000 + 5'000'000, 1'000'000, note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::TimedOut);
        QCOMPARE(exchange.outstanding(), 0);
        exchange.received(replyTo(QByteArrayView(sent).sliced(12, 12)), note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Late);
        exchange.received(replyTo(QByteArrayView(sent).sliced(12, 12)), note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Stray);
        // The requests sent next carry identifiers of their own.
        const QByteArray next = exchange.refill(9000).toByteArray();
        QCOMPARE(next.size(), 36);
        QVERIFY(next.first(2) != sent.first(2));
        // Bytes that are no frame: a bad reply (header) to the request that
        // has waited longest, and the rest is dropped.
        const std::size_t before = seen.size();
        exchange.received(QByteArray::fromHex("0001000900ff0102"), note);
        QCOMPARE(seen.size(), before + 1);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Reply);
        QCOMPARE(seen.back().fault, ReplyFault::Header);
        QCOMPARE(exchange.outstanding(), 2);
        exchange.received(replyTo(QByteArrayView(next).sliced(12, 12)), note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Reply);
        QCOMPARE(seen.back().fault, ReplyFault::None);
        // A good reply with bytes behind it that begin no frame is too long;
        // with nothing out, such bytes are a stray.
        exchange.received(replyTo(QByteArrayView(next).sliced(24, 12)) +
                              QByteArray::fromHex("ffffffffffffffff"),
                          note);
        QCOMPARE(seen.back().fault, ReplyFault::Length);
        exchange.received(QByteArray::fromHex("ffffffffffffffff"), note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Stray);
    }

    // The kernel's times of a sample of the exchanges, as a connection
    // stamps them: its first write, then one in SampleEvery once the
    // replies to the last came; a reply to a request of no stamped write,
    // or with a time missing, has none.
    void kernelTimesOfASample() {
        ModbusRequest request;
        KernelStamps stamps;
        PipelinedExchange exchange(request, 3, {}, 0, stamps);
        std::vector<RequestOutcome> seen;
        SinkTo note([&](const RequestOutcome& o) { seen.push_back(o); });
        // What the connection does with each write of the requests.
        std::uint32_t sentBytes = 0;
        const auto write = [&](std::uint64_t now) {
            const QByteArray bytes = exchange.refill(now).toByteArray();
            const bool stamped = stamps.stampNext();
            stamps.written(sentBytes, sentBytes + std::uint32_t(bytes.size()) - 1, stamped);
            sentBytes += std::uint32_t(bytes.size());
            return std::pair{bytes, stamped};
        };
        stamps.restart();
        const auto [first, stamped] = write(1000);
        QVERIFY(stamped);
        QVERIFY(stamps.awaiting());
        stamps.left(35, 10'000); // the kernel numbers the write by its last byte
        QVERIFY(stamps.leavingKnown());
        stamps.arrived(14'000);
        exchange.received(replyTo(QByteArrayView(first).sliced(12, 12)), note);
        QCOMPARE(seen.back().kernelNs, std::uint64_t(4'000));
        stamps.arrived(15'500);
        exchange.received(replyTo(QByteArrayView(first).first(12)), note);
        QCOMPARE(seen.back().kernelNs, std::uint64_t(5'500));
        QVERIFY(stamps.awaiting()); // until the write's last request is answered
        stamps.arrived(16'000);
        exchange.received(replyTo(QByteArrayView(first).sliced(24, 12)), note);
        QCOMPARE(seen.back().kernelNs, std::uint64_t(6'000));
        QVERIFY(!stamps.awaiting());
        // The next writes are not stamped, and their replies have no time.
        const auto unstamped = [&](std::uint64_t now) {
            for (std::uint32_t n = 1; n < KernelStamps::SampleEvery; ++n) {
                const auto [bytes, stamped] = write(now + n);
                QVERIFY2(!stamped, qPrintable(QString::number(n)));
                stamps.arrived(20'000);
                exchange.received(replyTo(bytes.first(12)) + replyTo(bytes.sliced(12, 12)) +
                                      replyTo(bytes.sliced(24, 12)),
                                  note);
                QCOMPARE(seen.back().kind, RequestOutcome::Kind::Reply);
                QCOMPARE(seen.back().kernelNs, std::uint64_t(0));
            }
        };
        unstamped(2000);
        // The one after them is; its time-out ends the sample, and one
        // in SampleEvery after it is stamped again.
        const auto [late, stampedAgain] = write(9000);
        QVERIFY(stampedAgain);
        exchange.expire(9000 + 5'000'000, 1'000'000, note);
        QVERIFY(!stamps.awaiting());
        unstamped(10'000'000);
        const auto [last, stampedLast] = write(20'000'000);
        QVERIFY(stampedLast);
        // Its time of leaving never came: its reply has no kernel time.
        stamps.arrived(30'000);
        exchange.received(replyTo(last.first(12)), note);
        QCOMPARE(seen.back().kind, RequestOutcome::Kind::Reply);
        QCOMPARE(seen.back().kernelNs, std::uint64_t(0));

        // Across the wrap of the kernel's 32-bit count of bytes.
        KernelStamps wrapping;
        wrapping.written(0xfffffff8u, 0x0000000bu, true);
        wrapping.left(0x0000000bu, 1'000);
        wrapping.arrived(3'000);
        QCOMPARE(wrapping.replied(0xfffffffdu), std::uint64_t(2'000));
        QCOMPARE(wrapping.replied(0x0000000bu), std::uint64_t(2'000));
        QVERIFY(!wrapping.awaiting());
    }

    // A socket run gives the kernel's response times of its sample beside
    // its own: never longer than the longest of its own, each with the
    // client's share; asked not to, or on a serial line, it says there
    // are none.
    void kernelTimesOfARun_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("stamped");
        QTest::newRow("one target") << QStringList{} << true;
        QTest::newRow("two targets, 4 in flight, 2 loops")
            << QStringList{"--in-flight", "4", "--loops", "2", "--second"} << true;
        QTest::newRow("not asked for") << QStringList{"--no-kernel-timestamps"} << false;
        QTest::newRow("a serial line") << QStringList{"--serial"} << false;
    }

    void kernelTimesOfARun() {
        QFETCH(QStringList, options);
        QFETCH(bool, stamped);
        if (options.contains(u"--serial")) {
            SimProcess sim({"--no-tcp"});
            QVERIFY(sim.started());
            const QStringList args{"run",        "serial", "--device", sim.serialDevice(),
                                   "--duration", "300ms"};
            const ProgramRun run = brindle(args + QStringList{"--json"});
            QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
            QVERIFY(run.json.value(u"kernel_latency_us").isNull());
            const ProgramRun text = brindle(args);
            QVERIFY2(text.out.contains(QStringLiteral(
                         "kernel (us)     none: a serial line has no kernel timestamps\n")),
                     qPrintable(text.out));
            return;
        }
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(sim.started());
        QStringList args{"run",        "socket", "--target", "127.0.0.1:" + sim.tcpPorts().at(0),
                         "--duration", "500ms"};
        if (options.removeAll(QStringLiteral("--second")))
            args << "--target"
                 << "127.0.0.1:" + sim.tcpPorts().at(1);
        args << options;
        const ProgramRun run = brindle(args + QStringList{"--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const double count = number(run.json, "count");
        QVERIFY(count > 100);
        const QJsonValue kernel = run.json.value(u"kernel_latency_us");
        const QJsonValue share = run.json.value(u"client_share_us");
        const ProgramRun text = brindle(args);
        QVERIFY2(text.exitStatus == 0, qPrintable(text.describe()));
        if (!stamped) {
            QVERIFY(kernel.isNull());
            QVERIFY(share.isNull());
            QVERIFY2(text.out.contains(QStringLiteral("kernel (us)     none: not asked for\n")),
                     qPrintable(text.out));
            return;
        }
        const QJsonObject times = kernel.toObject();
        const QJsonObject own = run.json.value(u"latency_us").toObject();
        // One write in so many on each connection, the first at its start,
        // and each of the requests it carried.
        const double sampled = number(times, "count");
        QVERIFY2(sampled >= count / (3 * KernelStamps::SampleEvery) && sampled <= count / 4,
                 qPrintable(QStringLiteral("%1 of %2").arg(sampled).arg(count)));
        QVERIFY(number(times, "min") > 0);
        QVERIFY(number(times, "p50") <= number(times, "p99"));
        QVERIFY2(number(times, "max") <= number(own, "max"), qPrintable(run.out));
        QCOMPARE(number(share.toObject(), "count"), sampled);
        QVERIFY(number(share.toObject(), "p50") < number(own, "max"));
        QVERIFY2(text.out.contains(QRegularExpression(
                     R"(\nkernel \(us\)     p50 [0-9.]+, p90 [0-9.]+, p99 [0-9.]+, p99.9 [0-9.]+, )"
                     R"(max [0-9.]+, of [0-9]+ replies\n)")),
                 qPrintable(text.out));
        QVERIFY(text.out.contains(QRegularExpression(R"(\nclient's share  p50 [0-9.]+ us )")));
    }

    // Replies that come in reverse order are all matched; one that
    // answers no request is a stray, counted apart, and no exchange.
    void outOfOrderAndStray() {
        ReorderingPeer peer(4, 10);
        const ProgramRun run = brindle({"run", "socket", "--target", peer.target(), "--in-flight",
                                        "4", "--duration", "300ms", "--json"});
        // Bad replies beside good ones are figures of the run, not its failure.
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const double count = number(run.json, "count");
        QVERIFY(count > 40);
        QCOMPARE(number(run.json, "timeouts"), 0.0);
        const double strays = number(run.json, "stray_replies");
        QVERIFY2(strays >= 1 && strays <= peer.strays(), qPrintable(QString::number(strays)));
        QCOMPARE(number(run.json, "bad_replies"), 0.0);
        // Every good reply is an exchange, and every exchange a good reply.
        QCOMPARE(number(run.json.value(u"latency_us").toObject(), "count"), count);
        QVERIFY(count <= peer.answered());
    }

    // Among good targets, one refuses and one resets: those two fail the
    // run and say why, and the good ones' figures are whole.
    void lostTargetsLeaveTheOthers_data() {
        QTest::addColumn<int>("loops");
        QTest::newRow("one loop") << 1;
        // Each loop a share of the targets: the bad ones are on loops of
        // their own, beside good ones.
        QTest::newRow("four loops") << 4;
    }

    void lostTargetsLeaveTheOthers() {
        QFETCH(int, loops);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "3"});
        SimProcess silentSim({"--no-serial", "--tcp", "127.0.0.1:0", "--fault", "silent"});
        QVERIFY(sim.started() && silentSim.started());
        QCOMPARE(sim.tcpPorts().size(), 3);
        ReorderingPeer resetting(1, 0, 50);
        const QString refused = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
        const QString silent = "127.0.0.1:" + silentSim.tcpPort();
        const QStringList good{"127.0.0.1:" + sim.tcpPorts().at(0),
                               "127.0.0.1:" + sim.tcpPorts().at(1),
                               "127.0.0.1:" + sim.tcpPorts().at(2)};
        const ProgramRun run = brindle({"run",        "socket",
                                        "--target",   good[0],
                                        "--target",   refused,
                                        "--target",   resetting.target(),
                                        "--target",   good[1],
                                        "--target",   silent,
                                        "--target",   good[2],
                                        "--timeout",  "50ms",
                                        "--loops",    QString::number(loops),
                                        "--duration", "600ms",
                                        "--json"});
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
        QVERIFY(run.json.value(u"completed").toBool());
        QCOMPARE(number(run.json.value(u"settings").toObject(), "loops"), double(loops));
        const QJsonArray targets = run.json.value(u"targets").toArray();
        QCOMPARE(targets.size(), 6);
        // The rows add up to the total, the response times too.
        double sum = 0;
        double timeouts = 0;
        double measured = 0;
        for (const auto v : targets) {
            sum += number(v.toObject(), "count");
            timeouts += number(v.toObject(), "timeouts");
            measured += number(v.toObject().value(u"latency_us").toObject(), "count");
        }
        QCOMPARE(sum, number(run.json, "count"));
        QCOMPARE(timeouts, number(run.json, "timeouts"));
        QCOMPARE(measured, number(run.json.value(u"latency_us").toObject(), "count"));
        const QJsonObject quiet = targetNamed(run.json, silent);
        QCOMPARE(number(quiet, "count"), 0.0);
        QVERIFY(number(quiet, "timeouts") >= 5);
        const QJsonObject refusing = targetNamed(run.json, refused);
        QCOMPARE(number(refusing, "count"), 0.0);
        QCOMPARE(refusing.value(u"completed").toBool(true), false);
        QVERIFY(refusing.value(u"error").toString().contains(u"refused"));
        const QJsonObject reset = targetNamed(run.json, resetting.target());
        QCOMPARE(number(reset, "count"), 50.0);
        QVERIFY2(reset.value(u"error").toString().contains(u"reset"),
                 qPrintable(reset.value(u"error").toString()));
        // The request it had out when it reset is lost, for it and the run.
        QCOMPARE(number(reset, "lost_requests"), 1.0);
        QCOMPARE(number(run.json, "lost_requests"), 1.0);
        for (const QString& name : good) {
            const QJsonObject one = targetNamed(run.json, name);
            QVERIFY2(one.value(u"completed").toBool(), qPrintable(name));
            QVERIFY(one.value(u"error").isNull());
            QVERIFY(number(one, "count") > 100);
            QCOMPARE(number(one, "timeouts"), 0.0);
            QCOMPARE(number(one, "bad_replies"), 0.0);
            QCOMPARE(number(one.value(u"latency_us").toObject(), "count"), number(one, "count"));
            QVERIFY(run.err.contains(refused) && run.err.contains(resetting.target()));
            QVERIFY(!run.err.contains(name));
        }
        // No part's figures count twice, nor are lost between the loops.
        const QJsonArray steps = run.json.value(u"timeline_100ms").toArray();
        double stepped = 0;
        for (const auto v : steps)
            stepped += v.toDouble();
        QCOMPARE(stepped, number(run.json, "count"));
    }

    // A silent target's time-outs count toward --max-errors: the run ends
    // there, cut short, with the figures so far.
    void errorLimitEndsTheRun() {
        SimProcess good({"--no-serial", "--tcp", "127.0.0.1:0"});
        SimProcess silent({"--no-serial", "--tcp", "127.0.0.1:0", "--fault", "silent"});
        QVERIFY(good.started() && silent.started());
        const ProgramRun run =
            brindle({"run", "socket", "--target", "127.0.0.1:" + good.tcpPort(), "--target",
                     "127.0.0.1:" + silent.tcpPort(), "--in-flight", "2", "--timeout", "20ms",
                     "--max-errors", "4", "--duration", "10s", "--json"});
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QCOMPARE(run.json.value(u"end").toString(), QStringLiteral("max-errors"));
        QVERIFY(number(run.json, "timeouts") >= 4);
        QVERIFY(!run.json.value(u"completed").toBool(true));
        QVERIFY(number(targetNamed(run.json, "127.0.0.1:" + good.tcpPort()), "count") > 0);
    }

    // The report of one target keeps today's names; of several, the
    // targets have the names of a single run's figures.
    void reportShape_data() {
        QTest::addColumn<int>("targets");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("inFlight");
        QTest::newRow("one, as ever") << 1 << 1 << 1;
        QTest::newRow("one, two connections") << 1 << 2 << 1;
        QTest::newRow("two, 2 connections, 4 in flight") << 2 << 2 << 4;
    }

    void reportShape() {
        QFETCH(int, targets);
        QFETCH(int, connections);
        QFETCH(int, inFlight);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(sim.started());
        QStringList args{"run",           "socket",
                         "--connections", QString::number(connections),
                         "--in-flight",   QString::number(inFlight),
                         "--duration",    "300ms",
                         "--json"};
        for (int i = 0; i < targets; ++i)
            args << "--target"
                 << "127.0.0.1:" + sim.tcpPorts().at(i);
        const ProgramRun run = brindle(args);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QJsonObject settings = run.json.value(u"settings").toObject();
        const bool fleet = connections > 1 || inFlight > 1 || targets > 1;
        QCOMPARE(run.json.contains(u"targets"), fleet);
        QCOMPARE(settings.contains(u"host"), targets == 1);
        QCOMPARE(settings.contains(u"targets"), targets > 1);
        QCOMPARE(settings.contains(u"in_flight"), fleet);
        if (!fleet)
            return;
        QCOMPARE(number(settings, "connections"), double(connections));
        QCOMPARE(number(settings, "in_flight"), double(inFlight));
        const QJsonArray list = run.json.value(u"targets").toArray();
        QCOMPARE(list.size(), targets);
        for (const auto v : list) {
            const QJsonObject one = v.toObject();
            for (const char* name :
                 {"target", "settings", "count", "rate", "ticks", "latency_us", "timeouts",
                  "bad_replies", "bad_reply_kinds", "completed", "error", "thresholds"})
                QVERIFY2(one.contains(QLatin1String(name)), name);
            QCOMPARE(number(one, "ticks"), number(run.json, "ticks"));
            QCOMPARE(number(one, "elapsed_ns"), number(run.json, "elapsed_ns"));
            QVERIFY(std::abs(number(one, "rate") -
                             number(one, "count") / number(one, "elapsed_ns") * 1e9) < 0.001);
        }
    }

    // A run that needs more connections than the process may open says so
    // before it starts; one within the hard limit raises the soft one.
    void descriptorLimit_data() {
        QTest::addColumn<QString>("limits");
        QTest::addColumn<int>("status");
        QTest::newRow("beyond the hard limit") << "ulimit -n 100" << 2;
        QTest::newRow("soft limit raised") << "ulimit -Hn 400; ulimit -Sn 80" << 0;
    }

    void descriptorLimit() {
        QFETCH(QString, limits);
        QFETCH(int, status);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(sim.started());
        const QString command = QStringLiteral("%1; exec \"$0\" run socket --target 127.0.0.1:%2 "
                                               "--connections 64 --target 127.0.0.1:%3 "
                                               "--duration 200ms --json")
                                    .arg(limits, sim.tcpPorts()[0], sim.tcpPorts()[1]);
        const ProgramRun run =
            RunProgram(QStringLiteral("bash"), {"-c", command, QStringLiteral(BRINDLE_APP_PATH)});
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe()));
        if (status == 2)
            QVERIFY2(run.err.contains(u"the run needs 128 connections, and this process may open "
                                      u"100 files at most"),
                     qPrintable(run.err));
        else
            QCOMPARE(run.json.value(u"targets").toArray().size(), 2);
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad target") << QStringList{"--target", "h:0"} << "is not a target";
        QTest::newRow("a colon too many")
            << QStringList{"--target", "127.0.0.1:18000:"} << "'127.0.0.1:18000:' is not a target";
        QTest::newRow("no port after the colon")
            << QStringList{"--target", "127.0.0.1:"} << "'127.0.0.1:' is not a target";
        QTest::newRow("no IPv6 address in brackets")
            << QStringList{"--target", "[127.0.0.1]:1502"} << "is not a target";
        QTest::newRow("a blank in a target")
            << QStringList{"--target", "local host"} << "--target: 'local host' is not a target";
        QTest::newRow("a control in the host")
            << QStringList{"--host", QStringLiteral("127.0.0.1\x01")} << "--host: '127.0.0.1?'";
        QTest::newRow("port twice")
            << QStringList{"--host", "h:1502", "--port", "1503"} << "give one";
        QTest::newRow("65 in flight")
            << QStringList{"--target", "h", "--in-flight", "65"} << "--in-flight";
        QStringList manyParts{"--unit", "0-255"};
        for (int i = 0; i < 33; ++i)
            manyParts << "--target" << QStringLiteral("127.0.0.1:%1").arg(2000 + i);
        QTest::newRow("more parts than a run measures") << manyParts << "make 8448 parts";
        QTest::newRow("no targets file")
            << QStringList{"--targets", "/nonexistent/list"} << "cannot read it";
        QTest::newRow("samples from several loops")
            << QStringList{"--target", "127.0.0.1:2000", "--target", "127.0.0.1:2001", "--loops",
                           "2",        "--samples",      "/dev/null"}
            << "--samples writes the exchanges in the order they came";
        QTest::newRow("no loop") << QStringList{"--target", "h", "--loops", "0"} << "--loops";
    }

    void usageErrors() {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        const ProgramRun run = brindle(QStringList{"run", "socket"} + options);
        QCOMPARE(run.exitStatus, 64);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    // A bad line of a targets file is named by the file and its line, and
    // the run does not start.
    void badTargetsFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("no port after the colon")
            << QByteArray("127.0.0.1:1502\n127.0.0.1:  # b\n") << "line 2: '127.0.0.1:'";
        QTest::newRow("binary junk")
            << QByteArray::fromHex("7f454c4602010100000003003e00") << "line 1: '?ELF";
        QTest::newRow("one endless line") << QByteArray(5000, 'a') << "line 1: longer than";
        // An address reader stops at a NUL and would take what came before.
        QTest::newRow("an address, a NUL and more")
            << QByteArray("254\0\0\0NNN a\n", 12) << "line 1: '254???NNN a'";
        QTest::newRow("units that are no list")
            << QByteArray("127.0.0.1:1502 1,2\n127.0.0.1:1503 1,x\n")
            << "line 2: '1,x' is not a list of units";
        QTest::newRow("a unit twice")
            << QByteArray("127.0.0.1 1,2,1\n") << "line 1: '1,2,1' is not a list";
        QTest::newRow("a word too many")
            << QByteArray("127.0.0.1 1 2\n") << "line 1: '127.0.0.1 1 2' is not a target";
    }

    void badTargetsFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(content);
        file.close();
        const ProgramRun run = brindle({"run", "socket", "--targets", file.fileName()});
        QVERIFY2(run.exitStatus == 64, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(file.fileName() + QLatin1Char(' ') + message),
                 qPrintable(run.err));
    }

    // Reading a device of endless bytes as the targets stops at once.
    void targetsFromADevice() {
        const ProgramRun run = brindle({"run", "socket", "--targets", "/dev/zero"});
        QVERIFY2(run.exitStatus == 64, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(u"/dev/zero line 1"), qPrintable(run.err));
    }

    // Frames that are no exchange's reply are counted apart and never
    // judge the run: late replies to requests given up, however many time
    // out at once, and copies of replies already taken, by one rule at any
    // number in flight.
    void repliesThatAreNoExchange_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("inFlight");
        QTest::newRow("slow, 32 in flight, 50 ms time-out") << "slow" << 32;
        QTest::newRow("each reply twice, 1 in flight") << "double" << 1;
        QTest::newRow("each reply twice, 4 in flight") << "double" << 4;
    }

    void repliesThatAreNoExchange() {
        QFETCH(QString, peer);
        QFETCH(int, inFlight);
        std::unique_ptr<SlowPeer> slow;
        std::unique_ptr<SimProcess> sim;
        QString target;
        if (peer == QLatin1String("slow")) {
            slow = std::make_unique<SlowPeer>(2);
            target = slow->target();
        } else {
            sim = std::make_unique<SimProcess>(
                QStringList{"--no-serial", "--tcp", "127.0.0.1:0", "--fault", "double"});
            QVERIFY(sim->started());
            target = sim->tcpHost() + QLatin1Char(':') + sim->tcpPort();
        }
        const ProgramRun run =
            brindle({"run", "socket", "--target", target, "--in-flight", QString::number(inFlight),
                     "--timeout", "50ms", "--duration", "1500ms", "--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const double count = number(run.json, "count");
        const double late = number(run.json, "late_replies");
        const double strays = number(run.json, "stray_replies");
        QCOMPARE(number(run.json, "bad_replies"), 0.0);
        QVERIFY(count > 0);
        if (slow) {
            // Each reply the module sent is an exchange or a late reply,
            // but those still on their way when the run ended.
            QCOMPARE(strays, 0.0);
            QVERIFY2(number(run.json, "timeouts") > 0, qPrintable(run.out.left(400)));
            QVERIFY2(late > 0, qPrintable(run.out.left(400)));
            const double taken = count + late;
            QVERIFY2(
                taken <= slow->answered() && taken >= slow->answered() - inFlight,
                qPrintable(
                    QStringLiteral("%1 + %2 of %3").arg(count).arg(late).arg(slow->answered())));
        } else {
            // Every exchange's reply came a second time.
            QCOMPARE(late, 0.0);
            QCOMPARE(number(run.json, "timeouts"), 0.0);
            QVERIFY2(strays >= count - inFlight && strays <= count,
                     qPrintable(QStringLiteral("%1 strays, %2 exchanges").arg(strays).arg(count)));
        }
    }

    // A module that never reads: once the kernel holds all it will, the
    // requests wait in the program instead of piling up behind the others,
    // so its memory stays as it was.
    void aPeerThatNeverReads() {
        WatchedProgram process(QStringLiteral(BRINDLE_APP_PATH),
                               {"run", "socket", "--target",
                                QStringLiteral("127.0.0.1:%1").arg(DeafPort), "--in-flight", "64",
                                "--connections", "4", "--timeout", "1ms", "--duration", "60s",
                                "--interval", "100ms", "--json-lines"},
                               InDeafNetwork);
        QVERIFY(process.started());
        // Its memory once it has timed out for 0.7 s of its time, and again
        // 2 s of its time later: the run's own intervals say when.
        const auto at = [&](double seconds) {
            return process.waitForInterval([seconds](const QJsonObject& interval) {
                return number(interval, "end_s") >= seconds;
            });
        };
        const bool early = at(0.7);
        const long earlyKb = residentKb(process.pid());
        const bool late = early && at(2.7);
        const long lateKb = residentKb(process.pid());
        process.signal(SIGINT);
        const ProgramRun run = process.finish();
        if (run.exitStatus == NoNamespaceStatus)
            QSKIP("no network namespace of our own can be made here");
        QVERIFY2(early && late, qPrintable(run.describe().left(600)));
        // Nothing answered: stopped, it failed.
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe().left(600)));
        QCOMPARE(number(run.json, "count"), 0.0);
        QVERIFY(number(run.json, "timeouts") > 0);
        QVERIFY(earlyKb > 0 && lateKb > 0);
        QVERIFY2(lateKb - earlyKb < 2048,
                 qPrintable(QStringLiteral("%1 kB, then %2 kB").arg(earlyKb).arg(lateKb)));
    }

    // A target whose connection is never answered does not hold the others:
    // they start and measure, and it fails at the run's end, on its own.
    void aBlackHoledTarget() {
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0"});
        QVERIFY(sim.started());
        BlackHole hole;
        const QString good = "127.0.0.1:" + sim.tcpPort();
        // (A run held by it would not end: brindle() gives it 30 s.)
        const ProgramRun run = brindle({"run", "socket", "--target", good, "--target",
                                        hole.target(), "--duration", "1s", "--json"});
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
        QCOMPARE(run.json.value(u"end").toString(), QStringLiteral("finished"));
        QVERIFY(number(targetNamed(run.json, good), "count") > 100);
        const QJsonObject held = targetNamed(run.json, hole.target());
        QCOMPARE(number(held, "count"), 0.0);
        QVERIFY2(held.value(u"error").toString().contains(u"not answered"),
                 qPrintable(run.out.left(800)));
        QVERIFY(run.err.contains(hole.target()));
    }

    // A file of targets, with comments and blank lines.
    void targetsFile() {
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(sim.started());
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(QStringLiteral("# the line's two modules\n127.0.0.1:%1\n\n  127.0.0.1:%2  # b\n")
                       .arg(sim.tcpPorts().at(0), sim.tcpPorts().at(1))
                       .toUtf8());
        file.close();
        const ProgramRun run = brindle(
            {"run", "socket", "--targets", file.fileName(), "--duration", "200ms", "--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QCOMPARE(run.json.value(u"settings").toObject().value(u"targets").toArray().size(), 2);
    }

    // A configured target's own requests in flight and function are what
    // go to it, and the others keep the run's: a peer that answers only
    // four at a time is measured at 4 in flight, and one that answers
    // every request as a read of discrete inputs shows the read of
    // holding registers sent to it as bad replies.
    void targetsOwnRequests() {
        ReorderingPeer fourAtATime(4);
        ReorderingPeer holding(1);
        ReorderingPeer plain(1);
        QTemporaryFile config(QDir::tempPath() + QStringLiteral("/serve-XXXXXX.toml"));
        QVERIFY(config.open());
        config.write(QStringLiteral("[[target]]\naddress = \"%1\"\nin-flight = 4\n"
                                    "[[target]]\naddress = \"%2\"\nfunction = 3\n"
                                    "[[target]]\naddress = \"%3\"\n")
                         .arg(fourAtATime.target(), holding.target(), plain.target())
                         .toUtf8());
        config.close();
        const ProgramRun run = brindle({"serve", "--config", config.fileName(), "--listen",
                                        "127.0.0.1:0", "--duration", "400ms", "--json"});
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe())); // the bad replies' target
        const QJsonArray targets = run.json.value(u"targets").toArray();
        QCOMPARE(targets.size(), 3);
        const QJsonObject four = targets[0].toObject();
        QCOMPARE(four.value(u"settings").toObject().value(u"in_flight").toInt(), 4);
        QVERIFY2(number(four, "count") > 0, qPrintable(run.out.left(3000)));
        QCOMPARE(number(four, "timeouts"), 0.0);
        QCOMPARE(number(four, "bad_replies"), 0.0);
        const QJsonObject three = targets[1].toObject();
        QCOMPARE(three.value(u"settings").toObject().value(u"function").toInt(), 3);
        QVERIFY(number(three, "count") > 0);
        QCOMPARE(number(three, "bad_replies"), number(three, "count"));
        const QJsonObject rest = targets[2].toObject();
        QVERIFY(!rest.value(u"settings").toObject().contains(u"function"));
        QVERIFY(number(rest, "count") > 0);
        QCOMPARE(number(rest, "bad_replies"), 0.0);
    }

    // The units behind a gateway, polled over its connections: each
    // (target, unit) is a part with its own figures, and the parts add up
    // to the run. A unit that is not behind it is answered with exception
    // 11, one that is silent times out, and neither touches the others.
    void gatewayUnits_data() {
        QTest::addColumn<QStringList>("simOptions");
        QTest::addColumn<QStringList>("runOptions");
        QTest::addColumn<QString>("fileLines"); // a targets file, %1 and %2 the ports
        // Per part: name (%1/%2 the ports), and what it must show.
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QStringList>("expect"); // good, exception 11, silent
        const QString a = QStringLiteral("127.0.0.1:%1");
        QTest::newRow("two units, four in flight")
            << QStringList{"--gateway-units", "1,2"}
            << QStringList{"--target", a, "--unit", "1,2", "--in-flight", "4"} << QString()
            << QStringList{a + " unit 1", a + " unit 2"} << QStringList{"good", "good"};
        QTest::newRow("a unit not behind it")
            << QStringList{"--gateway-units", "1,2"} << QStringList{"--target", a, "--unit", "1,3"}
            << QString() << QStringList{a + " unit 1", a + " unit 3"}
            << QStringList{"good", "exception 11"};
        QTest::newRow("a silent unit")
            << QStringList{"--gateway-units", "1,2", "--unit-fault", "2=silent"}
            << QStringList{"--target", a, "--unit", "1,2", "--in-flight", "2", "--timeout", "50ms"}
            << QString() << QStringList{a + " unit 1", a + " unit 2"}
            << QStringList{"good", "silent"};
        const QString b = QStringLiteral("127.0.0.1:%2");
        QTest::newRow("a targets file with units")
            << QStringList{"--gateway-units", "1,2", "--tcp-count", "2"} << QStringList{}
            << QStringLiteral("%1 1,2\n%2 # the default unit\n").arg(a, b)
            << QStringList{a + " unit 1", a + " unit 2", b + " unit 1"}
            << QStringList{"good", "good", "good"};
    }

    void gatewayUnits() {
        QFETCH(QStringList, simOptions);
        QFETCH(QStringList, runOptions);
        QFETCH(QString, fileLines);
        QFETCH(QStringList, parts);
        QFETCH(QStringList, expect);
        SimProcess sim(QStringList{"--no-serial", "--tcp", "127.0.0.1:0"} + simOptions);
        QVERIFY(sim.started());
        const QStringList ports = sim.tcpPorts();
        const auto withPorts = [&](QString text) {
            return text.replace(QStringLiteral("%1"), ports.value(0))
                .replace(QStringLiteral("%2"), ports.value(1));
        };
        QStringList options{"run", "socket", "--duration", "400ms", "--json"};
        for (const QString& option : runOptions)
            options << withPorts(option);
        QTemporaryFile file;
        if (!fileLines.isEmpty()) {
            QVERIFY(file.open());
            file.write(withPorts(fileLines).toUtf8());
            file.close();
            options << "--targets" << file.fileName();
        }
        const ProgramRun run = brindle(options);
        const QJsonArray targets = run.json.value(u"targets").toArray();
        QVERIFY2(targets.size() == parts.size(), qPrintable(run.describe()));
        double sum = 0;
        for (int i = 0; i < parts.size(); ++i) {
            const QJsonObject part = targets[i].toObject();
            QCOMPARE(part.value(u"target").toString(), withPorts(parts[i]));
            QVERIFY(part.value(u"settings").toObject().contains(u"unit"));
            sum += number(part, "count");
            if (expect[i] == u"good") {
                QVERIFY2(number(part, "count") > 5, qPrintable(run.out.left(2000)));
                QCOMPARE(number(part, "timeouts"), 0.0);
                QCOMPARE(number(part, "bad_replies"), 0.0);
            } else if (expect[i] == u"silent") {
                QCOMPARE(number(part, "count"), 0.0);
                QVERIFY(number(part, "timeouts") > 0);
            } else {
                QVERIFY(number(part, "count") > 20);
                QCOMPARE(number(part, "bad_replies"), number(part, "count"));
                QCOMPARE(number(part.value(u"exception_codes").toObject(), "11"),
                         number(part, "count"));
            }
        }
        QCOMPARE(sum, number(run.json, "count"));
        // What only a silent part had: the run's time-outs are its.
        double timeouts = 0;
        for (const auto v : targets)
            timeouts += number(v.toObject(), "timeouts");
        QCOMPARE(timeouts, number(run.json, "timeouts"));
        // A part that measured nothing fails the run, and says why.
        const bool allGood = expect.count(QStringLiteral("good")) == expect.size();
        QVERIFY2(run.exitStatus == (allGood ? 0 : 1), qPrintable(run.describe()));
        for (int i = 0; i < parts.size(); ++i)
            QCOMPARE(targets[i].toObject().value(u"error").isString(), expect[i] != u"good");
    }

    // With no time-out a device that never answers is waited for, on a
    // connection as on a line, and the run still ends at its time, with
    // nothing measured.
    void noTimeoutEndsAtItsTime_data() {
        QTest::addColumn<QString>("test");
        QTest::newRow("socket") << "socket";
        QTest::newRow("a line") << "serial";
    }

    void noTimeoutEndsAtItsTime() {
        QFETCH(QString, test);
        SimProcess sim({"--tcp", "127.0.0.1:0", "--fault", "silent"});
        QVERIFY(sim.started());
        const QStringList where = test == "socket" ? QStringList{"127.0.0.1:" + sim.tcpPort()}
                                                   : QStringList{"--device", sim.serialDevice()};
        const ProgramRun run =
            brindle(QStringList{"run", test} + where +
                    QStringList{"--timeout", "0", "--duration", "300ms", "--json"});
        // (One that waited for a reply for ever would not end: brindle()
        // gives it 30 s.)
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe())); // no reply came
        QCOMPARE(run.json.value(u"end").toString(), QStringLiteral("finished"));
        QVERIFY(run.json.value(u"completed").toBool());
        QCOMPARE(number(run.json, "count"), 0.0);
        QCOMPARE(number(run.json, "timeouts"), 0.0);
    }

    // What a run of one target has, a fleet has too: a warm-up left out of
    // every part's figures, no time-out at all, and with --reconnect a
    // target restarted mid-run that comes back while the others go on:
    // one outage, for its parts and the run, and nothing lost elsewhere.
    void fleetLikeOneTarget_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>(
            "second"); // what becomes of the second target: "", "restarted", "killed"
        const QStringList reconnecting{"--reconnect", "--unit",   "1,2",  "--in-flight",
                                       "4",           "--warmup", "200ms"};
        QTest::newRow("warm-up") << QStringList{"--warmup", "300ms", "--in-flight", "2"} << "";
        QTest::newRow("no time-out") << QStringList{"--timeout", "0", "--in-flight", "4"} << "";
        QTest::newRow("a target restarted, with units") << reconnecting << "restarted";
        QTest::newRow("a target that never comes back") << reconnecting << "killed";
        QTest::newRow("a target that comes late") << reconnecting << "late";
    }

    void fleetLikeOneTarget() {
        QFETCH(QStringList, options);
        QFETCH(QString, second);
        const bool restart = !second.isEmpty();
        // Ports nothing listens on, for the simulators to take.
        const QString steady = QString::number(ClosedPort());
        const QString restarted = QString::number(ClosedPort());
        const QStringList sim{"--no-serial", "--gateway-units", "1,2", "--tcp"};
        SimProcess first(sim + QStringList{"127.0.0.1:" + steady});
        // One that comes late is down from the start.
        std::unique_ptr<SimProcess> secondSim;
        if (second != u"late") {
            secondSim = std::make_unique<SimProcess>(sim + QStringList{"127.0.0.1:" + restarted});
            QVERIFY(secondSim->started());
        }
        QVERIFY(first.started());
        QTemporaryDir dir;
        const QString metrics = dir.filePath(QStringLiteral("fleet.prom"));
        // A run whose target goes or comes is ended by the test.
        const QString duration = restart ? QStringLiteral("30s") : QStringLiteral("2s");
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      QStringList{"run", "socket", "--target", "127.0.0.1:" + steady, "--target",
                                  "127.0.0.1:" + restarted, "--duration", duration, "--json",
                                  "--metrics", metrics, "--interval", "100ms"} +
                          options);
        QVERIFY(process.waitForStarted());
        // A part's sample in the metrics file the run rewrites.
        const auto sampleOf = [&](const char* family, const QString& port, int unit) {
            QFile file(metrics);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("none");
            const QString text = QString::fromUtf8(file.readAll());
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("\n%1\\{[^}]*target=\"127\\.0\\.0\\.1:%2 "
                                                  "unit %3\"\\} ([0-9]+)\n")
                                       .arg(QLatin1String(family), port)
                                       .arg(unit))
                    .match(text);
            return m.hasMatch() ? m.captured(1) : QStringLiteral("none");
        };
        const auto upOf = [&](const QString& port, int unit) {
            return sampleOf("brindle_up", port, unit);
        };
        const auto bothAre = [&](const QString& port, const char* up) {
            return upOf(port, 1) == QLatin1String(up) && upOf(port, 2) == QLatin1String(up);
        };
        if (second == u"late") {
            // It comes once the run has it down.
            QVERIFY2(WaitUntil([&] { return bothAre(restarted, "0"); }, 60000),
                     qPrintable(upOf(restarted, 1)));
            secondSim = std::make_unique<SimProcess>(sim + QStringList{"127.0.0.1:" + restarted});
            QVERIFY(secondSim->started());
        } else if (restart) {
            // It goes once the run has both up.
            QVERIFY2(
                WaitUntil([&] { return bothAre(restarted, "1") && bothAre(steady, "1"); }, 60000),
                qPrintable(upOf(restarted, 1)));
            secondSim.reset();
            // While it is down, its parts are down in the metrics, and the
            // steady target's up.
            QVERIFY2(WaitUntil([&] { return bothAre(restarted, "0"); }, 60000),
                     qPrintable(upOf(restarted, 1)));
            QVERIFY(bothAre(steady, "1"));
            if (second == u"restarted") {
                secondSim =
                    std::make_unique<SimProcess>(sim + QStringList{"127.0.0.1:" + restarted});
                QVERIFY(secondSim->started());
            }
        }
        const bool cameBack = second != u"killed";
        if (restart) {
            // The run ends once the target is back (or a while after it
            // went for good), and not at a time that a loaded machine may
            // reach before the reconnection's next try.
            if (cameBack) {
                QVERIFY2(WaitUntil([&] { return bothAre(restarted, "1"); }, 60000),
                         qPrintable(upOf(restarted, 1)));
                // and it has measured since.
                const auto exchangesOf = [&](int unit) {
                    return sampleOf("brindle_exchanges_total", restarted, unit).toLongLong();
                };
                const qint64 back1 = exchangesOf(1), back2 = exchangesOf(2);
                QVERIFY2(WaitUntil([&] { return exchangesOf(1) > back1 && exchangesOf(2) > back2; },
                                   60000),
                         qPrintable(sampleOf("brindle_exchanges_total", restarted, 1)));
            }
            // and the steady target has done enough for its figures to mean
            // something however slowly the run started.
            const auto steadyDid = [&](int unit) {
                return sampleOf("brindle_exchanges_total", steady, unit).toLongLong() > 50;
            };
            QVERIFY2(WaitUntil([&] { return steadyDid(1) && steadyDid(2); }, 60000),
                     qPrintable(sampleOf("brindle_exchanges_total", steady, 1)));
            if (!cameBack) {
                // One gone for good is stopped half a second of the run's
                // own time after it was seen down: a stop within the
                // reconnection's first wait could not yet tell.
                const auto runSeconds = [&] {
                    QFile file(metrics);
                    if (!file.open(QIODevice::ReadOnly))
                        return -1.0;
                    const QRegularExpressionMatch m =
                        QRegularExpression(QStringLiteral("\nbrindle_run_seconds\\{[^}]*\\} "
                                                          "([0-9.]+)\n"))
                            .match(QString::fromUtf8(file.readAll()));
                    return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
                };
                const double seenDown = runSeconds();
                QVERIFY2(seenDown >= 0 &&
                             WaitUntil([&] { return runSeconds() >= seenDown + 0.5; }, 60000),
                         qPrintable(QString::number(runSeconds())));
            }
            process.terminate();
        }
        const ProgramRun run = Finished(process);
        // A target that never came back fails the run, named.
        QVERIFY2(run.exitStatus == (cameBack ? 0 : 1), qPrintable(run.describe()));
        const QJsonObject settings = run.json.value(u"settings").toObject();
        for (int i = 0; i + 1 < options.size(); ++i)
            if (options[i] == u"--timeout")
                QCOMPARE(settings.value(u"timeout_ms").toInt(-1), 0);
        // The parts add up to the run: none kept what the warm-up recorded.
        const QJsonArray targets = run.json.value(u"targets").toArray();
        double sum = 0;
        for (const auto v : targets)
            sum += number(v.toObject(), "count");
        QCOMPARE(sum, number(run.json, "count"));
        QVERIFY(number(run.json, "count") > 100);
        QCOMPARE(number(run.json, "timeouts"), 0.0);
        if (!restart) {
            QCOMPARE(targets.size(), 2);
            QVERIFY(run.json.value(u"outages").toObject().value(u"list").toArray().isEmpty());
            return;
        }
        QCOMPARE(targets.size(), 4);
        const QJsonArray list = run.json.value(u"outages").toObject().value(u"list").toArray();
        QVERIFY2(list.size() == 1, qPrintable(run.out.left(3000)));
        QCOMPARE(list[0].toObject().value(u"target").toString(), "127.0.0.1:" + restarted);
        QCOMPARE(list[0].toObject().value(u"came_back").toBool(), cameBack);
        if (second == u"late")
            QCOMPARE(number(list[0].toObject(), "start_s"), 0.0);
        if (!cameBack)
            QVERIFY2(
                run.err.contains(QStringLiteral("127.0.0.1:%1 unit 1: lost at").arg(restarted)) &&
                    run.err.contains(u"never came back"),
                qPrintable(run.err));
        for (const auto v : targets) {
            const QJsonObject part = v.toObject();
            const bool hit = part.value(u"target").toString().startsWith("127.0.0.1:" + restarted);
            const QJsonObject outages = part.value(u"outages").toObject();
            QCOMPARE(number(outages, "count"), hit ? 1.0 : 0.0);
            QCOMPARE(part.value(u"completed").toBool(), !hit || cameBack);
            if (!hit) {
                // The steady target's figures are an undisturbed run's.
                QCOMPARE(number(part, "lost_requests"), 0.0);
                QCOMPARE(number(part, "timeouts"), 0.0);
                QVERIFY(number(part, "count") > 50);
            }
        }
    }

    // A target lost just before an operator's stop, before the run tried
    // to reach it again: its outage lasts to the end, so it never came
    // back, and the run fails naming it, as one tried in vain does.
    void targetLostJustBeforeTheStop() {
        SimProcess steady({"--no-serial", "--tcp", "127.0.0.1:0"});
        auto lost =
            std::make_unique<SimProcess>(QStringList{"--no-serial", "--tcp", "127.0.0.1:0"});
        QVERIFY(steady.started() && lost->started());
        const QString lostPort = lost->tcpPort();
        QTemporaryDir dir;
        const QString metrics = dir.filePath(QStringLiteral("run.prom"));
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      {"run", "socket", "--target", "127.0.0.1:" + steady.tcpPort(), "--target",
                       "127.0.0.1:" + lostPort, "--reconnect", "--duration", "120s", "--json",
                       "--metrics", metrics, "--interval", "100ms"});
        QVERIFY(process.waitForStarted());
        // Both measured, as the metrics file says.
        const auto measured = [&](const QString& port) {
            QFile file(metrics);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("\nbrindle_exchanges_total\\{[^}]*target="
                                                  "\"127\\.0\\.0\\.1:%1\"\\} ([0-9]+)\n")
                                       .arg(port))
                    .match(QString::fromUtf8(file.readAll()));
            return m.hasMatch() && m.captured(1).toLongLong() > 0;
        };
        QVERIFY2(WaitUntil([&] { return measured(steady.tcpPort()) && measured(lostPort); }, 60000),
                 "the targets were not measured");
        // Gone, and at once the stop: within the first wait before the
        // run tries it again.
        lost.reset();
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        const ProgramRun run = Finished(process);
        const QJsonArray list = run.json.value(u"outages").toObject().value(u"list").toArray();
        // The run may have seen the target go or not yet; either way what
        // it reports holds together.
        const bool cameBack = list.isEmpty() || list[0].toObject().value(u"came_back").toBool();
        QVERIFY2(run.exitStatus == (cameBack ? 0 : 1), qPrintable(run.describe()));
        QCOMPARE(run.err.contains(QStringLiteral("127.0.0.1:%1: lost at").arg(lostPort)) &&
                     run.err.contains(u"never came back"),
                 !cameBack);
        const QJsonArray targets = run.json.value(u"targets").toArray();
        QCOMPARE(targets.size(), 2);
        QCOMPARE(targets[1].toObject().value(u"completed").toBool(), cameBack);
    }
};

QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
