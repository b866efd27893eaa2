// SPDX-License-Identifier: GPL-3.0-or-later
// A serial bus: several units polled in turn on one line, each with its own
// figures; a silent and a garbling unit among good ones; the silence kept
// before each request; the line's limit for the bus. Scans: the units of a
// line found at the speeds they listen at, the unit ids behind a gateway,
// late and garbage answers, devices and hosts that cannot be used.
#include "SimProcess.h"
#include "serial/SerialFrames.h"
#include "support/LoopbackPeer.h"
#include "support/ProgramRun.h"
#include "support/PtyPeer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

ProgramRun brindle(const QStringList& arguments) {
    return RunProgram(QStringLiteral(BRINDLE_APP_PATH), arguments);
}

QJsonObject partNamed(const QJsonObject& report, const QString& name) {
    for (const QJsonValue& target : report[QStringLiteral("targets")].toArray())
        if (target[QStringLiteral("target")].toString() == name)
            return target.toObject();
    return {};
}

// The units a scan's JSON found, as "unit@baud" (or "unit" for a socket).
QStringList foundUnits(const QJsonObject& report, const char* list = "found") {
    QStringList units;
    for (const QJsonValue& answer : report[QLatin1String(list)].toArray()) {
        QString unit = QString::number(answer[QStringLiteral("unit")].toInt());
        if (answer[QStringLiteral("baud")].isDouble())
            unit += QStringLiteral("@%1").arg(answer[QStringLiteral("baud")].toInt());
        units << unit;
    }
    return units;
}

// A TCP peer on 127.0.0.1 that answers whatever comes with a line of text.
void answerGarbage(int fd, const std::atomic<bool>&) {
    char buffer[512];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0)
        ::send(fd, "garbage\r\n", 9, MSG_NOSIGNAL);
}

// A Modbus/TCP gateway on 127.0.0.1 of the test's own, on a thread, that
// takes one connection after another and answers every unit's request but
// resets the connection when asked for unit `resetOnce` the first time and
// for `resetAlways` every time.
class ResettingGateway {
public:
    ResettingGateway(int resetOnce, int resetAlways)
        : m_resetOnce(resetOnce), m_resetAlways(resetAlways) {
        m_listen = ListenOnLoopback(4, m_port);
        if (m_listen < 0)
            return;
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    return;
                serve(fd);
                ::close(fd);
            }
        });
    }
    ~ResettingGateway() {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    QString target() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    void serve(int fd) {
        unsigned char request[12];
        while (::recv(fd, request, sizeof request, MSG_WAITALL) == sizeof request) {
            const int unit = request[6];
            if (unit == m_resetAlways || (unit == m_resetOnce && !m_resetDone)) {
                m_resetDone = m_resetDone || unit == m_resetOnce;
                linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                return;
            }
            const unsigned char reply[] = {request[0], request[1], 0, 0, 0, 4, request[6], 2, 1, 0};
            ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        }
    }

    int m_resetOnce;
    int m_resetAlways;
    bool m_resetDone = false;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace

class BusTest : public QObject {
    Q_OBJECT
private slots:
    void unitsHaveTheirOwnFigures_data();
    void unitsHaveTheirOwnFigures();
    void requestWaitsForTheSilence();
    void scanFindsTheUnitsOfALine_data();
    void scanFindsTheUnitsOfALine();
    void scanFindsTheUnitsBehindAGateway_data();
    void scanFindsTheUnitsBehindAGateway();
    void scanCannotUse_data();
    void scanCannotUse();
    void scanOfAPeerThatAnswersGarbage();
    void scanOfAGatewayThatResets();
    void scanFramingsInAnyOrder_data();
    void scanFramingsInAnyOrder();
};

void BusTest::unitsHaveTheirOwnFigures_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("runArgs");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<int>>("good");
    QTest::addColumn<QList<int>>("silent");
    QTest::addColumn<QList<int>>("garbled");

    // Unit 3 is not on the line; unit 4 listens at another speed than the
    // line's 9600 bit/s, and what it says comes out garbled.
    QTest::newRow("rtu") << QStringList{"--units", "1,2,4", "--unit-baud", "4=19200"}
                         << QStringList{"--protocol", "rtu", "--unit", "1-4"}
                         << QStringLiteral("unit") << QList<int>{1, 2} << QList<int>{3}
                         << QList<int>{4};
    QTest::newRow("ascii") << QStringList{"--address", "7"}
                           << QStringList{"--protocol", "ascii", "--unit", "5,7"}
                           << QStringLiteral("address") << QList<int>{7} << QList<int>{5}
                           << QList<int>{};
}

void BusTest::unitsHaveTheirOwnFigures() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, runArgs);
    QFETCH(QString, key);
    QFETCH(QList<int>, good);
    QFETCH(QList<int>, silent);
    QFETCH(QList<int>, garbled);

    SimProcess sim(QStringList{"--no-tcp"} + simArgs);
    QVERIFY(sim.started());
    const ProgramRun run =
        brindle(QStringList{"run", "serial", "--device", sim.serialDevice(), "--timeout", "40ms",
                            "--duration", "800ms", "--json"} +
                runArgs);
    // A unit that never answered well fails the run, by name.
    QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
    for (const int unit : silent + garbled)
        QVERIFY2(run.err.contains(QStringLiteral("brindle: %1 %2: ").arg(key).arg(unit)),
                 qPrintable(run.describe()));
    QVERIFY2(run.json[QStringLiteral("completed")].toBool(), qPrintable(run.describe()));

    const QJsonArray units =
        run.json[QStringLiteral("settings")][QStringLiteral("units")].toArray();
    QCOMPARE(units.size(), good.size() + silent.size() + garbled.size());
    QCOMPARE(run.json[QStringLiteral("targets")].toArray().size(), units.size());

    qint64 exchanges = 0, timeouts = 0, bad = 0;
    qint64 fewestTurns = INT64_MAX, mostTurns = 0;
    for (const QJsonValue& unit : units) {
        const QString name = QStringLiteral("%1 %2").arg(key).arg(unit.toInt());
        const QJsonObject part = partNamed(run.json, name);
        QVERIFY2(!part.isEmpty(), qPrintable(name));
        QCOMPARE(part[QStringLiteral("settings")][key].toInt(), unit.toInt());
        const qint64 count = part[QStringLiteral("count")].toInteger();
        const qint64 partTimeouts = part[QStringLiteral("timeouts")].toInteger();
        const qint64 partBad = part[QStringLiteral("bad_replies")].toInteger();
        exchanges += count;
        timeouts += partTimeouts;
        bad += partBad;
        fewestTurns = std::min(fewestTurns, count + partTimeouts);
        mostTurns = std::max(mostTurns, count + partTimeouts);
        if (good.contains(unit.toInt())) {
            QVERIFY2(count > 5, qPrintable(name));
            QCOMPARE(partTimeouts, 0);
            QCOMPARE(partBad, 0);
            QVERIFY(!part[QStringLiteral("latency_us")][QStringLiteral("p50")].isNull());
        } else if (silent.contains(unit.toInt())) {
            QCOMPARE(count, 0);
            QVERIFY2(partTimeouts > 0, qPrintable(name));
        } else {
            QVERIFY2(partBad > 0, qPrintable(name));
            QCOMPARE(partBad, count);
        }
    }
    // Polled in turn: no unit gets more than one turn more than another.
    QVERIFY2(mostTurns - fewestTurns <= 1, qPrintable(run.describe()));
    // The total is the units' sum.
    QCOMPARE(run.json[QStringLiteral("count")].toInteger(), exchanges);
    QCOMPARE(run.json[QStringLiteral("timeouts")].toInteger(), timeouts);
    QCOMPARE(run.json[QStringLiteral("bad_replies")].toInteger(), bad);
}

// On a Modbus/RTU bus the master keeps 3.5 characters of silence after a
// reply before its next request: at 1200 bit/s 8N1, 29 ms.
void BusTest::requestWaitsForTheSilence() {
    PtyPeer peer;
    QVERIFY(peer.ok());
    QProcess run;
    run.setProcessEnvironment(NoDisplayEnvironment());
    run.start(QStringLiteral(BRINDLE_APP_PATH),
              {"run", "serial", "--device", peer.device(), "--protocol", "rtu", "--baud", "1200",
               "--unit", "1,2", "--duration", "60s", "--timeout", "200ms", "--json"});
    QVERIFY(run.waitForStarted());

    const double silenceMs = 3.5 * 10 * 1000 / 1200;
    QElapsedTimer sinceReply;
    QList<int> units;
    for (int i = 0; i < 6; ++i) {
        const QByteArray request = peer.read(8);
        QVERIFY2(request.size() == 8,
                 qPrintable(QString::fromLatin1(request.toHex()) + QLatin1Char(' ') +
                            QString::fromLocal8Bit(run.readAllStandardError())));
        if (i > 0)
            QVERIFY2(sinceReply.nsecsElapsed() / 1e6 >= silenceMs - 0.5,
                     qPrintable(QString::number(sinceReply.nsecsElapsed() / 1e6)));
        units << static_cast<std::uint8_t>(request[0]);
        ModbusRequest asked;
        asked.unit = static_cast<std::uint8_t>(request[0]);
        QByteArray reply = ModbusRtuFrames(asked).reply.first(4);
        reply[3] = 0x5a;
        // Timed from before the reply goes: a pause of this thread after
        // writing it can only make the silence seen longer, never shorter.
        sinceReply.start();
        peer.write(WithModbusCrc(reply));
    }
    QCOMPARE(units, (QList<int>{1, 2, 1, 2, 1, 2}));
    // Stopped once the next request says the last reply was taken.
    QCOMPARE(peer.read(8).size(), 8);
    if (run.processId() > 0)
        ::kill(static_cast<pid_t>(run.processId()), SIGINT);
    const ProgramRun done = Finished(run);
    QVERIFY2(done.exitStatus == 1 || done.exitStatus == 0, qPrintable(done.describe()));
    QCOMPARE(partNamed(done.json, QStringLiteral("unit 1"))[QStringLiteral("count")].toInt(), 3);
    QCOMPARE(partNamed(done.json, QStringLiteral("unit 2"))[QStringLiteral("count")].toInt(), 3);
    // The line's limit keeps both silences of each exchange: 14 bytes of
    // 10 bits and 7 characters' silence, 210 bit times.
    QCOMPARE(done.json[QStringLiteral("line")][QStringLiteral("limit_per_s")].toDouble(),
             std::round(1200.0 / 210 * 10) / 10);
}

// Units 1 and 5 listen at two speeds: each is found at its own, and what
// it says at the other comes out garbled.
void BusTest::scanFindsTheUnitsOfALine_data() {
    QTest::addColumn<QStringList>("scanArgs");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("garbled");

    QTest::newRow("two speeds") << QStringList{"--baud", "9600,19200", "--unit", "1-8"} << 0
                                << QStringList{"1@9600", "5@19200"}
                                << QStringList{"5@9600", "1@19200"};
    QTest::newRow("one speed") << QStringList{"--baud", "19200", "--unit", "1,5"} << 0
                               << QStringList{"5@19200"} << QStringList{"1@19200"};
    QTest::newRow("no unit there")
        << QStringList{"--unit", "2-4,6-9"} << 1 << QStringList{} << QStringList{};
    // Nothing of the ASCII protocol is on the line: no RTU unit answers it.
    QTest::newRow("ascii") << QStringList{"--protocol", "ascii", "--unit", "1,5"} << 1
                           << QStringList{} << QStringList{};
}

void BusTest::scanFindsTheUnitsOfALine() {
    QFETCH(QStringList, scanArgs);
    QFETCH(int, exitStatus);
    QFETCH(QStringList, found);
    QFETCH(QStringList, garbled);

    SimProcess sim({"--no-tcp", "--units", "1,5", "--address", "200", "--unit-baud", "1=9600",
                    "--unit-baud", "5=19200"});
    QVERIFY(sim.started());
    const ProgramRun scan =
        brindle(QStringList{"scan", "serial", "--device", sim.serialDevice(), "--json"} + scanArgs);
    QCOMPARE(scan.exitStatus, exitStatus);
    QCOMPARE(foundUnits(scan.json), found);
    QCOMPARE(foundUnits(scan.json, "garbled"), garbled);
    for (const QJsonValue& answer : scan.json[QStringLiteral("found")].toArray()) {
        QCOMPARE(answer[QStringLiteral("parity")].toString(), QStringLiteral("none"));
        QCOMPARE(answer[QStringLiteral("stop_bits")].toInt(), 1);
        QCOMPARE(answer[QStringLiteral("protocol")].toString(), QStringLiteral("rtu"));
        QVERIFY(answer[QStringLiteral("response_us")].toDouble() > 0);
        QVERIFY(answer[QStringLiteral("exception")].isNull());
    }
    QVERIFY(scan.json[QStringLiteral("error")].isNull());

    // The table says the same.
    const ProgramRun table =
        brindle(QStringList{"scan", "serial", "--device", sim.serialDevice()} + scanArgs);
    QCOMPARE(table.exitStatus, exitStatus);
    for (const QString& unit : found) {
        const QStringList parts = unit.split(QLatin1Char('@'));
        QVERIFY2(table.out.contains(QRegularExpression(
                     QStringLiteral("(^|\\n) +%1 +%2 +8N1 +rtu ").arg(parts[0], parts[1]))),
                 qPrintable(table.describe()));
    }
}

void BusTest::scanFindsTheUnitsBehindAGateway_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("scanArgs");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QStringList>("found");

    // Any other unit id gets exception 11: not behind the gateway.
    QTest::newRow("gateway") << QStringList{"--gateway-units", "0,9,200"}
                             << QStringList{"--unit", "0-255"} << 0 << QStringList{"0", "9", "200"};
    // Every reply comes after its time-out: none is taken for the unit
    // asked after it.
    QTest::newRow("late replies") << QStringList{"--gateway-units", "2", "--reply-delay", "40ms"}
                                  << QStringList{"--unit", "1-4", "--timeout", "15ms"} << 1
                                  << QStringList{};
    QTest::newRow("slow but in time")
        << QStringList{"--gateway-units", "2", "--reply-delay", "10ms"}
        << QStringList{"--unit", "1-4", "--timeout", "200ms"} << 0 << QStringList{"2"};
}

void BusTest::scanFindsTheUnitsBehindAGateway() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, scanArgs);
    QFETCH(int, exitStatus);
    QFETCH(QStringList, found);

    SimProcess sim(QStringList{"--no-serial", "--tcp", "127.0.0.1:0"} + simArgs);
    QVERIFY(sim.started());
    const ProgramRun scan = brindle(
        QStringList{"scan", "socket", "--host", sim.tcpHost() + ":" + sim.tcpPort(), "--json"} +
        scanArgs);
    QCOMPARE(scan.exitStatus, exitStatus);
    QCOMPARE(foundUnits(scan.json), found);
    QVERIFY(scan.json[QStringLiteral("garbled")].toArray().isEmpty());
}

void BusTest::scanCannotUse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("message");

    QTest::newRow("no such device") << QStringList{"serial", "--device", "/dev/no-such-tty"} << 2
                                    << QStringLiteral("could not be opened");
    QTest::newRow("closed port") << QStringList{"socket", "--host", "127.0.0.1:1"} << 2
                                 << QStringLiteral("connection refused");
    QTest::newRow("nothing to scan") << QStringList{} << 64 << QStringLiteral("serial or socket");
    QTest::newRow("another kind") << QStringList{"usb"} << 64 << QStringLiteral("'usb'");
    QTest::newRow("no device") << QStringList{"serial"} << 64 << QStringLiteral("--device");
    QTest::newRow("no host") << QStringList{"socket"} << 64 << QStringLiteral("--host");
    QTest::newRow("speed") << QStringList{"serial", "--device", "/dev/null", "--baud", "12"} << 64
                           << QStringLiteral("--baud");
    QTest::newRow("protocol") << QStringList{"serial", "--device", "/dev/null", "--protocol", "x"}
                              << 64 << QStringLiteral("--protocol");
    QTest::newRow("rtu unit 0") << QStringList{"serial", "--device", "/dev/null", "--unit", "0-3"}
                                << 64 << QStringLiteral("--unit");
    QTest::newRow("7 bits rtu") << QStringList{"serial", "--device", "/dev/null", "--data-bits",
                                               "7"}
                                << 64 << QStringLiteral("8 data bits");
    QTest::newRow("socket unit 256")
        << QStringList{"socket", "--host", "127.0.0.1", "--unit", "256"} << 64
        << QStringLiteral("--unit");
}

void BusTest::scanCannotUse() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, message);
    const ProgramRun scan = brindle(QStringList{"scan"} + arguments);
    QCOMPARE(scan.exitStatus, exitStatus);
    QVERIFY2(scan.err.contains(message), qPrintable(scan.describe()));
    QVERIFY(scan.out.isEmpty());
}

// A server that answers garbage: each answer is listed as garbled, no unit
// is found, and the scan ends.
void BusTest::scanOfAPeerThatAnswersGarbage() {
    LoopbackPeer peer(answerGarbage);
    const ProgramRun scan =
        brindle({"scan", "socket", "--host", peer.target(), "--unit", "1-3", "--json"});
    QCOMPARE(scan.exitStatus, 1);
    QVERIFY(scan.json[QStringLiteral("found")].toArray().isEmpty());
    QCOMPARE(foundUnits(scan.json, "garbled"), (QStringList{"1", "2", "3"}));
    QCOMPARE(scan.json[QStringLiteral("garbled")][0][QStringLiteral("fault")].toString(),
             QStringLiteral("header"));
}

// A gateway that resets the connection on a unit: the unit is asked
// again on a new connection, and one it resets on every time is listed as
// not known, never left out in silence.
void BusTest::scanOfAGatewayThatResets() {
    ResettingGateway gateway(5, 9);
    const ProgramRun scan =
        brindle({"scan", "socket", gateway.target(), "--unit", "1-12", "--json"});
    QVERIFY2(scan.exitStatus == 0, qPrintable(scan.describe()));
    QCOMPARE(foundUnits(scan.json),
             (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "10", "11", "12"}));
    QCOMPARE(scan.json[QStringLiteral("closed_on")].toArray(), (QJsonArray{9}));
    const ProgramRun table = brindle({"scan", "socket", gateway.target(), "--unit", "8-10"});
    QVERIFY2(table.out.contains(u"not known: the server closed the connection on units 9"),
             qPrintable(table.describe()));
}

// Each framing is tried from a clean line: what one finds does not depend
// on the ones tried before it. (A pseudo-terminal takes a parity's bits
// without keeping them, and would pass for a line of that parity.)
void BusTest::scanFramingsInAnyOrder_data() {
    QTest::addColumn<QString>("parities");
    QTest::newRow("even") << "even";
    QTest::newRow("odd, even") << "odd,even";
    QTest::newRow("even, odd") << "even,odd";
    QTest::newRow("none, odd, even") << "none,odd,even";
    QTest::newRow("odd, none") << "odd,none";
}

void BusTest::scanFramingsInAnyOrder() {
    QFETCH(QString, parities);
    SimProcess sim({"--no-tcp"});
    QVERIFY(sim.started());
    const ProgramRun scan = brindle({"scan", "serial", "--device", sim.serialDevice(), "--parity",
                                     parities, "--unit", "1-2", "--json"});
    const bool none = parities.contains(u"none");
    QVERIFY2(scan.exitStatus == (none ? 0 : 2), qPrintable(scan.describe()));
    QCOMPARE(foundUnits(scan.json), none ? QStringList{"1@9600"} : QStringList{});
    for (const QJsonValue& answer : scan.json[QStringLiteral("found")].toArray())
        QCOMPARE(answer[QStringLiteral("parity")].toString(), QStringLiteral("none"));
}

QTEST_GUILESS_MAIN(BusTest)
#include "tst_bus.moc"
