// SPDX-License-Identifier: GPL-3.0-or-later
// The serial and socket controls against real peers where the line or the
// connection does not take or give everything at once: bytes are queued in
// order and nothing is lost.
#include "SimProcess.h"
#include "platform/KernelTimer.h"
#include "platform/Readiness.h"
#include "platform/SerialControl.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "support/LocalHostLookup.h"
#include "support/PtyPeer.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A socket control on a real TCP connection to `port` on 127.0.0.1.
struct Connection {
    LocalHostLookup lookup;
    Readiness readiness;
    SocketControl control{std::make_unique<TcpTransport>(lookup, readiness, 2000)};
    bool connected = false;
    bool closed = false;
    QList<std::int16_t> errors;
    QByteArray received;

    explicit Connection(quint16 port) {
        QObject::connect(&control, &SocketControl::ConnectEvent, [this] { connected = true; });
        QObject::connect(&control, &SocketControl::CloseEvent, [this] { closed = true; });
        QObject::connect(&control, &SocketControl::Error,
                         [this](std::int16_t number, const QString&) { errors << number; });
        QObject::connect(&control, &SocketControl::DataArrival,
                         [this](std::int32_t) { received += control.GetData().toByteArray(); });
        control.setRemoteHost(QStringLiteral("127.0.0.1"));
        control.setRemotePort(port);
        control.Connect();
    }
};

} // namespace

class TestControls : public QObject {
    Q_OBJECT

private slots:
    // The reply timer: it fires once, a start while armed starts over (an
    // expiry that was due is not delivered late), and a stopped timer stays
    // silent.
    void kernelTimerFiresOnceAndStartsOver() {
        KernelTimer timer;
        int fired = 0;
        connect(&timer, &KernelTimer::timeout, [&] { ++fired; });

        QElapsedTimer clock;
        clock.start();
        timer.start(40);
        QVERIFY(timer.isActive());
        timer.start(150); // starts over: not due at 40 ms any more
        QVERIFY(WaitUntil([&] { return fired > 0; }, 60000));
        // (A timer never fires early, however slow the machine.)
        QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fired, 1);
        QVERIFY(!timer.isActive());
        // What must not come has no event to wait for: the waits below
        // give it a while, and a slow machine only makes them easier to
        // pass.
        QTest::qWait(100);
        QCOMPARE(fired, 1); // single shot

        timer.start(20);
        timer.stop();
        QVERIFY(!timer.isActive());
        QTest::qWait(80);
        QCOMPARE(fired, 1);

        // Due while the loop was busy elsewhere, then stopped before the
        // loop saw it: still silent.
        timer.start(5);
        ::usleep(30'000);
        timer.stop();
        QTest::qWait(50);
        QCOMPARE(fired, 1);
    }

    // More than the connection takes at once: the rest waits and follows,
    // in order.
    void socketSendsWhatWaits() {
        ScriptedPeer peer;
        Connection c(peer.port());
        QVERIFY(WaitUntil([&] { return c.connected; }));
        const QByteArray all = pattern(8 * 1024 * 1024);
        for (qsizetype at = 0; at < all.size(); at += 65536)
            c.control.SendData(QByteArrayView(all).sliced(at, 65536));
        QVERIFY(WaitUntil([&] { return peer.received.size() >= all.size(); }, 60000));
        QCOMPARE(peer.received.size(), all.size());
        QVERIFY(peer.received == all);
        QVERIFY(c.errors.isEmpty());
    }

    // A peer that sends far more than a reply, then closes: every byte is
    // taken, in order, and the orderly close comes after the last of them.
    void socketTakesAFloodThenTheClose() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        const QByteArray flood = pattern(1024 * 1024);
        std::thread peer([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            for (qsizetype at = 0; at < flood.size();) {
                const ssize_t n = ::send(fd, flood.constData() + at, std::size_t(flood.size() - at),
                                         MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += n;
            }
            ::close(fd);
        });
        Connection c(ntohs(addr.sin_port));
        const bool done = WaitUntil([&] { return c.closed || !c.errors.isEmpty(); }, 60000);
        peer.join();
        ::close(listener);
        QVERIFY(done);
        QVERIFY(c.errors.isEmpty());
        QCOMPARE(c.received.size(), flood.size());
        QVERIFY(c.received == flood);
    }

    // Connections ready together, the first of which ends the second (a
    // run that stops on a reply): the second is told nothing after it went,
    // and one whose peer hung up is not told again while it asks for
    // nothing.
    void readinessTellsOnlyWhatIsWatched() {
        struct Pair {
            int fd[2] = {-1, -1};
            Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
            ~Pair() {
                for (int f : fd)
                    if (f >= 0)
                        ::close(f);
            }
        };
        struct Client final : ReadinessClient {
            std::function<void()> readable;
            int told = 0;
            void onReadable() override {
                ++told;
                if (readable)
                    readable();
            }
            void onWritable() override {}
        };
        Readiness readiness;
        Pair first, second, hungUp;
        Client one, other, quiet;
        one.readable = [&] { readiness.unwatch(second.fd[0], other); };
        QVERIFY(readiness.watch(first.fd[0], one));
        QVERIFY(readiness.watch(second.fd[0], other));
        QVERIFY(readiness.watch(hungUp.fd[0], quiet));
        readiness.setInterest(hungUp.fd[0], quiet, false, false);
        ::close(hungUp.fd[1]);
        hungUp.fd[1] = -1;
        // Ready in this order, and found by one wait.
        QCOMPARE(::write(first.fd[1], "a", 1), 1);
        QCOMPARE(::write(second.fd[1], "b", 1), 1);
        QVERIFY(WaitUntil([&] { return one.told > 0; }, 60000));
        // Until the first is told again, of a byte that came after: the
        // second's and the hung-up one's would have been found by then.
        const int toldBefore = one.told;
        QCOMPARE(::write(first.fd[1], "a", 1), 1);
        QVERIFY(WaitUntil([&] { return one.told > toldBefore; }, 60000));
        QCOMPARE(other.told, 0);
        QCOMPARE(quiet.told, 0);
        // Asked again, it is told of the hang-up.
        readiness.setInterest(hungUp.fd[0], quiet, true, false);
        QVERIFY(WaitUntil([&] { return quiet.told > 0; }));
        // The same when it is the only one left, waited for by itself.
        readiness.unwatch(first.fd[0], one);
        readiness.setInterest(hungUp.fd[0], quiet, false, false);
        quiet.told = 0;
        // Nothing else is watched to be told after it: a while for it to be
        // told when it should not (a slow machine only makes the check
        // easier to pass).
        QTest::qWait(50);
        QCOMPARE(quiet.told, 0);
        readiness.setInterest(hungUp.fd[0], quiet, true, false);
        QVERIFY(WaitUntil([&] { return quiet.told > 0; }));
    }

    // A write the line does not take at once is finished through the port's
    // own buffer, in order.
    void serialWritesWhatWaits() {
        PtyPeer peer;
        QVERIFY(peer.ok());
        SerialControl line;
        QVERIFY(line.open(QStringLiteral("COM1"), peer.device(), SerialLineSettings{}));
        const QByteArray all = pattern(256 * 1024);
        line.Output(all);
        QByteArray got;
        while (got.size() < all.size()) {
            const QByteArray more = peer.read(1, 5000);
            if (more.isEmpty())
                break;
            got += more;
        }
        QCOMPARE(got.size(), all.size());
        QVERIFY(got == all);
        line.close();
    }

    // More than the receive buffer holds arrives while nobody takes it: the
    // rest waits in the device, and all of it comes, in order, once taken.
    void serialReadsWhatWaits() {
        PtyPeer peer;
        QVERIFY(peer.ok());
        SerialControl line;
        line.setRThreshold(1);
        QVERIFY(line.open(QStringLiteral("COM1"), peer.device(), SerialLineSettings{}));
        const QByteArray all = pattern(64 * 1024);
        const qsizetype leftAlone = 4 * SerialControl::receiveCapacity;
        QByteArray got;
        qsizetype sent = 0;
        QElapsedTimer waited;
        waited.start();
        while (got.size() < all.size() && waited.elapsed() < 10000) {
            if (sent < all.size())
                sent += peer.writeSome(QByteArrayView(all).sliced(sent));
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            QVERIFY(line.InBufferCount() <= SerialControl::receiveCapacity);
            if (sent >= leftAlone)
                got += line.Input().toByteArray();
        }
        QCOMPARE(got.size(), all.size());
        QVERIFY(got == all);
        line.close();
    }

    // Given a device, the simulator serves on it: a request written at the
    // device's far end is answered there, in ASCII and in Modbus/RTU.
    void simulatorServesAGivenDevice() {
        PtyPeer line;
        QVERIFY(line.ok());
        SimProcess sim({QStringLiteral("--no-tcp"), QStringLiteral("--device"), line.device()});
        QVERIFY(sim.started());
        QCOMPARE(sim.serialDevice(), line.device());
        line.write("$016\r");
        const QByteArray ascii = line.read(8);
        QVERIFY2(ascii.size() == 8 && ascii.startsWith("!01") && ascii.endsWith('\r'),
                 ascii.constData());
        line.write(QByteArray::fromHex("01020000000879CC"));
        const QByteArray rtu = line.read(6);
        QCOMPARE(rtu.size(), 6);
        QCOMPARE(rtu.left(3), QByteArray::fromHex("010201"));
    }

    // On an emulated line the simulator answers when the request and the
    // reply would have crossed it, and a Modbus/RTU reply only after the
    // request's 3.5-character silence as well (at 9600 bit/s: 14 bytes are
    // 14.6 ms, the silence 3.6 ms; an ASCII exchange of 13 bytes 13.5 ms).
    void simulatorKeepsTheLineTimes_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("replyLength");
        QTest::addColumn<double>("atLeastMs");
        QTest::newRow("ASCII") << QByteArray("$016\r") << 8 << 13.5;
        QTest::newRow("Modbus/RTU") << QByteArray::fromHex("01020000000879CC") << 6 << 18.2;
    }

    void simulatorKeepsTheLineTimes() {
        QFETCH(QByteArray, request);
        QFETCH(int, replyLength);
        QFETCH(double, atLeastMs);
        SimProcess sim(
            {QStringLiteral("--no-tcp"), QStringLiteral("--baud"), QStringLiteral("9600")});
        QVERIFY(sim.started());
        const int fd = ::open(sim.serialDevice().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::write(fd, request.constData(), std::size_t(request.size())), request.size());
        int got = 0;
        char buffer[64];
        while (got < replyLength) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got += int(n);
        }
        const double elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        ::close(fd);
        QCOMPARE(got, replyLength);
        QVERIFY2(elapsedMs >= atLeastMs, qPrintable(QString::number(elapsedMs)));
    }
};

QTEST_GUILESS_MAIN(TestControls)
#include "tst_controls.moc"
