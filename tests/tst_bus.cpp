// SPDX-License-Identifier: GPL-3.0-or-later
// A serial bus: several units polled in turn on one line, each with its own
// figures; a silent and a garbling unit among good ones; the silence kept
// before each request; the line's limit for the bus.
#include "SimProcess.h"
#include "serial/SerialFrames.h"
#include "support/ProgramRun.h"
#include "support/PtyPeer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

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

} // namespace

class BusTest : public QObject {
    Q_OBJECT
private slots:
    void unitsHaveTheirOwnFigures_data();
    void unitsHaveTheirOwnFigures();
    void requestWaitsForTheSilence();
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
    const ProgramRun run = brindle(QStringList{"run", "serial", "--device", sim.serialDevice(),
                                               "--timeout", "40", "--duration", "800", "--json"} +
                                   runArgs);
    // A unit that never answered well fails the run, by name.
    QCOMPARE(run.exitStatus, 1);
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
               "--unit", "1,2", "--duration", "1500", "--timeout", "200", "--json"});
    QVERIFY(run.waitForStarted());

    const double silenceMs = 3.5 * 10 * 1000 / 1200;
    QElapsedTimer sinceReply;
    QList<int> units;
    for (int i = 0; i < 6; ++i) {
        const QByteArray request = peer.read(8, 3000);
        QVERIFY2(request.size() == 8, request.toHex().constData());
        if (i > 0)
            QVERIFY2(sinceReply.nsecsElapsed() / 1e6 >= silenceMs - 0.5,
                     qPrintable(QString::number(sinceReply.nsecsElapsed() / 1e6)));
        units << static_cast<std::uint8_t>(request[0]);
        ModbusRequest asked;
        asked.unit = static_cast<std::uint8_t>(request[0]);
        QByteArray reply = ModbusRtuFrames(asked).reply;
        reply[3] = 0x5a;
        const std::uint16_t crc = ModbusCrc(QByteArrayView(reply).first(4));
        reply[4] = static_cast<char>(crc & 0xff);
        reply[5] = static_cast<char>(crc >> 8);
        peer.write(reply);
        sinceReply.start();
    }
    QCOMPARE(units, (QList<int>{1, 2, 1, 2, 1, 2}));
    const ProgramRun done = Finished(run);
    QVERIFY2(done.exitStatus == 1 || done.exitStatus == 0, qPrintable(done.describe()));
    QCOMPARE(partNamed(done.json, QStringLiteral("unit 1"))[QStringLiteral("count")].toInt(), 3);
    QCOMPARE(partNamed(done.json, QStringLiteral("unit 2"))[QStringLiteral("count")].toInt(), 3);
    // The line's limit keeps both silences of each exchange: 14 bytes of
    // 10 bits and 7 characters' silence, 210 bit times.
    QCOMPARE(done.json[QStringLiteral("line")][QStringLiteral("limit_per_s")].toDouble(),
             std::round(1200.0 / 210 * 10) / 10);
}

QTEST_GUILESS_MAIN(BusTest)
#include "tst_bus.moc"
