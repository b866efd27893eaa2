// SPDX-License-Identifier: GPL-3.0-or-later
// brindle run and brindle list, as a script runs them: the program with no
// display of any kind, against brindle-sim on a pseudo-terminal and on
// 127.0.0.1 and against the simulated driver; its JSON, text, samples,
// picture and exit statuses.
#include "SimProcess.h"
#include "support/ClosedPort.h"
#include "support/ProgramRun.h"
#include "support/PtyPeer.h"
#include "support/SysfsTree.h"
#include "support/WatchedProgram.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <tuple>

namespace {

using Run = ProgramRun;

// Writes `text` into `name` in `dir`; its path, or empty if it cannot.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QString& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) != text.toUtf8().size())
        return {};
    return file.fileName();
}

Run brindle(const QStringList& arguments) {
    return RunProgram(QStringLiteral(BRINDLE_APP_PATH), arguments);
}

QStringList socketArgs(const SimProcess& sim, const QString& test = QStringLiteral("socket")) {
    return {QStringLiteral("run"),    test,         QStringLiteral("--host"), sim.tcpHost(),
            QStringLiteral("--port"), sim.tcpPort()};
}

QStringList serialArgs(const SimProcess& sim) {
    return {QStringLiteral("run"), QStringLiteral("serial"), QStringLiteral("--device"),
            sim.serialDevice()};
}

// The run of `test`, "serial" or "socket", against the simulator.
QStringList runArgs(const QString& test, const SimProcess& sim) {
    return test == u"serial" ? serialArgs(sim) : socketArgs(sim);
}

QStringList fast(QStringList args, int durationMs = 300) {
    return args << QStringLiteral("--duration") << QStringLiteral("%1ms").arg(durationMs)
                << QStringLiteral("--json");
}

// A run that a test acts on while it goes: its report as --json-lines, an
// interval line each `interval`, for the test to wait for; a minute long,
// for a test that stops it before that.
QStringList watched(QStringList args, const QString& duration = QStringLiteral("60s"),
                    const QString& interval = QStringLiteral("100ms")) {
    return args << QStringLiteral("--duration") << duration << QStringLiteral("--interval")
                << interval << QStringLiteral("--json-lines");
}

double number(const QJsonObject& o, const char* name) {
    return o.value(QLatin1String(name)).toDouble(-1);
}

// What every finished run's JSON must hold together.
void checkFigures(const QJsonObject& json, int durationMs) {
    for (const char* name : {"test", "settings", "started", "version", "ticks", "count", "rate",
                             "latency_us", "timeouts", "bad_replies", "timeline", "completed"})
        QVERIFY2(json.contains(QLatin1String(name)), name);
    QVERIFY(json.value(QLatin1String("completed")).toBool());
    const double ticks = number(json, "ticks");
    const double count = number(json, "count");
    QVERIFY(ticks >= durationMs);
    QVERIFY(count > 0);
    // The rate is the count over the time in ns, to the thousandth; the
    // ticks are that time's whole ms.
    const double elapsedNs = number(json, "elapsed_ns");
    QVERIFY(std::abs(number(json, "rate") - count / elapsedNs * 1e9) < 0.001);
    QVERIFY2(std::abs(elapsedNs / 1e6 - ticks) < 1,
             qPrintable(QStringLiteral("%1 ns, %2 ticks").arg(elapsedNs).arg(ticks)));
    const QJsonObject latency = json.value(QLatin1String("latency_us")).toObject();
    QCOMPARE(number(latency, "count"), count);
    // In order; a simulated board's read may take less than the 0.05 us
    // the figures are rounded to, but not every one of them.
    double previous = 0;
    for (const char* name : {"min", "p50", "p90", "p99", "p999", "max"}) {
        const double v = number(latency, name);
        QVERIFY2(v >= previous, name);
        previous = v;
    }
    QVERIFY(number(latency, "max") > 0);
    QVERIFY(number(latency, "mean") >= number(latency, "min"));
    QVERIFY(number(latency, "mean") <= number(latency, "max"));
    QVERIFY(number(latency, "stddev") >= 0);
    // The exchanges of each second add up to the count; the run lasted no
    // more seconds than its ticks.
    double inTimeline = 0;
    const QJsonArray timeline = json.value(QLatin1String("timeline")).toArray();
    for (const auto v : timeline)
        inTimeline += v.toDouble();
    QCOMPARE(inTimeline, count);
    QVERIFY(timeline.size() >= 1 && timeline.size() <= int(ticks / 1000) + 1);
    QVERIFY(
        QDateTime::fromString(json.value(QLatin1String("started")).toString(), Qt::ISODateWithMs)
            .isValid());
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    // A run of a few exchanges lasts less than a ms: its rate is theirs
    // over the time they took, not over no tick at all.
    void shortRunHasItsRate_data() {
        QTest::addColumn<QString>("test");
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("serial") << "serial" << QStringList{};
        QTest::newRow("socket") << "socket" << QStringList{};
        QTest::newRow("two targets on two loops")
            << "fleet" << QStringList{"--loops", "2", "--in-flight", "2"};
        QTest::newRow("driver") << "driver" << QStringList{};
    }

    void shortRunHasItsRate() {
        QFETCH(QString, test);
        QFETCH(QStringList, extra);
        SimProcess sim({"--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(sim.started());
        QStringList args;
        if (test == u"serial")
            args = serialArgs(sim);
        else if (test == u"driver")
            args = {"run", "driver", "--device", "DIO-3232 Board", "--port", "3"};
        else if (test == u"fleet")
            args = {"run",      "socket",
                    "--target", "127.0.0.1:" + sim.tcpPorts()[0],
                    "--target", "127.0.0.1:" + sim.tcpPorts()[1]};
        else
            args = socketArgs(sim);
        const Run run = brindle(args + extra + QStringList{"--count", "10", "--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const double elapsedNs = number(run.json, "elapsed_ns");
        QVERIFY2(elapsedNs > 0, qPrintable(run.out));
        QVERIFY2(run.json.value(u"rate").isDouble(), qPrintable(run.out));
        const double count = number(run.json, "count");
        QCOMPARE(count, 10.0);
        QVERIFY2(std::abs(number(run.json, "rate") - count / elapsedNs * 1e9) < 0.001,
                 qPrintable(run.out));
    }

    // A run of a count alone that reconnects still ends when its device
    // never comes: the reconnection gives it up after its tries, and says
    // so; a run of several goes on with the others.
    void reconnectGivesUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("status");
        QTest::newRow("a socket that is refused") << "socket" << 3 << 2;
        QTest::newRow("a serial device that is not there") << "serial" << 3 << 2;
        // Given up at its first attempt, before the other has its count.
        QTest::newRow("one target of two") << "fleet" << 1 << 1;
    }

    void reconnectGivesUp() {
        QFETCH(QString, kind);
        QFETCH(int, tries);
        QFETCH(int, status);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0"});
        QVERIFY(sim.started());
        const QString closedTarget = "127.0.0.1:" + QString::number(ClosedPort());
        QStringList args;
        if (kind == u"socket")
            args = {"run", "socket", closedTarget};
        else if (kind == u"serial")
            args = {"run", "serial", "--device", "/dev/brindle-no-such-line"};
        else
            args = {"run",      "socket",    "--loops",
                    "1",        "--target",  "127.0.0.1:" + sim.tcpPort(),
                    "--target", closedTarget};
        const Run run =
            brindle(args + QStringList{"--count", "200", "--reconnect", "--reconnect-tries",
                                       QString::number(tries), "--json"});
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("given up after %1 tries in a row to reach it "
                                                 "again (--reconnect-tries)")
                                      .arg(tries)),
                 qPrintable(run.err));
        const QJsonArray outages = run.json.value(u"outages").toObject().value(u"list").toArray();
        QVERIFY2(!outages.isEmpty(), qPrintable(run.out));
        QCOMPARE(outages.last().toObject().value(u"came_back").toBool(true), false);
        if (kind == u"fleet") {
            // The other target's figures stand: its share of the count.
            QCOMPARE(number(run.json, "count"), 200.0);
            QVERIFY2(run.err.contains(closedTarget + QStringLiteral(": ")), qPrintable(run.err));
        }
    }

    void eachTest_data() {
        QTest::addColumn<QString>("test");
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("serial ascii") << "serial" << QStringList{};
        QTest::newRow("serial rtu")
            << "serial" << QStringList{"--protocol", "rtu", "--baud", "19200"};
        QTest::newRow("socket") << "socket" << QStringList{};
        QTest::newRow("library") << "library" << QStringList{};
        QTest::newRow("driver") << "driver"
                                << QStringList{"--device", "DIO-3232 Board", "--port", "3"};
        QTest::newRow("driver module") << "driver" << QStringList{"--device", "3", "--module", "1"};
    }

    void eachTest() {
        QFETCH(QString, test);
        QFETCH(QStringList, extra);
        SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QStringList args;
        if (test == QLatin1String("serial"))
            args = serialArgs(sim);
        else if (test == QLatin1String("driver"))
            args = {QStringLiteral("run"), test};
        else
            args = socketArgs(sim, test);
        const Run run = brindle(fast(args + extra));
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QCOMPARE(run.json.value(QLatin1String("test")).toString(), test);
        checkFigures(run.json, 300);
        QCOMPARE(number(run.json, "timeouts"), 0.0);
        QCOMPARE(number(run.json, "bad_replies"), 0.0);
        const QJsonObject settings = run.json.value(QLatin1String("settings")).toObject();
        QCOMPARE(number(settings, "duration_ms"), 300.0);
        if (test == QLatin1String("serial")) {
            QCOMPARE(settings.value(QLatin1String("device")).toString(), sim.serialDevice());
            const QJsonObject line = run.json.value(QLatin1String("line")).toObject();
            QVERIFY(number(line, "bits_per_second") == 9600 ||
                    number(line, "bits_per_second") == 19200);
            QVERIFY(number(line, "limit_per_s") > 0);
            // A pseudo-terminal does not pace its bytes at the speed asked
            // for: a share of the limit would say nothing.
            QCOMPARE(line.value(QLatin1String("paced")).toBool(true), false);
            QVERIFY(line.value(QLatin1String("percent_of_limit")).isNull());
        } else {
            QVERIFY(!run.json.contains(QLatin1String("line")));
        }
    }

    // Paced runs: each unit or target polled once a period, a bus's units
    // back to back; a module slower than the period makes every poll after
    // the first late, and the pace is not kept.
    void pacedRuns_data() {
        QTest::addColumn<QStringList>("sim");
        QTest::addColumn<QString>("test");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("perPoll"); // exchanges in each poll
        QTest::addColumn<bool>("kept");
        QTest::newRow("a module that keeps the pace")
            << QStringList{"--no-tcp"} << "serial" << QStringList{} << 1 << true;
        QTest::newRow("a module slower than the period")
            << QStringList{"--no-tcp", "--reply-delay", "80ms"} << "serial" << QStringList{} << 1
            << false;
        QTest::newRow("a bus, its units in turn")
            << QStringList{"--no-tcp", "--units", "1,2"} << "serial"
            << QStringList{"--protocol", "rtu", "--unit", "1,2"} << 2 << true;
        QTest::newRow("a gateway's units")
            << QStringList{"--no-serial", "--tcp", "127.0.0.1:0", "--gateway-units", "1,2,3"}
            << "socket" << QStringList{"--unit", "1-3"} << 3 << true;
        // Each loop's polls, added up.
        QTest::newRow("two targets on two loops")
            << QStringList{"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"} << "socket"
            << QStringList{"--loops", "2", "--second"} << 1 << true;
    }

    void pacedRuns() {
        QFETCH(QStringList, sim);
        QFETCH(QString, test);
        QFETCH(QStringList, options);
        QFETCH(int, perPoll);
        QFETCH(bool, kept);
        SimProcess peer(sim);
        QVERIFY(peer.started());
        const bool two = options.removeAll(QStringLiteral("--second")) > 0;
        if (two)
            options << "--target"
                    << "127.0.0.1:" + peer.tcpPorts().at(1);
        const QStringList args = runArgs(test, peer) + options +
                                 QStringList{"--poll-interval", "50ms", "--duration", "500ms"};
        const Run run = brindle(args + QStringList{"--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QJsonObject pace = run.json.value(u"pace").toObject();
        const double polls = number(pace, "polls");
        // One at the start and one in each period after it, to the end;
        // one reply takes 80 ms, and its poll the period after.
        // No more often than that, on each link.
        const int links = two ? 2 : 1;
        QVERIFY2(polls >= links && polls <= (number(run.json, "ticks") / 50 + 1) * links,
                 qPrintable(run.out));
        // The run may end in its last poll.
        const double count = number(run.json, "count");
        QVERIFY2(count > (polls - 1) * perPoll && count <= polls * perPoll, qPrintable(run.out));
        QCOMPARE(number(pace, "poll_interval_ms"), 50.0);
        QCOMPARE(number(run.json.value(u"settings").toObject(), "poll_interval_ms"), 50.0);
        // Whether a module that keeps up is polled on time is the
        // machine's doing (the pace's own rule is in tst_measurement); the
        // report says it as it counted it.
        QCOMPARE(pace.value(u"kept").toBool(), number(pace, "late_polls") == 0);
        QCOMPARE(pace.value(u"longest_late_ms").isNull(), number(pace, "late_polls") == 0);
        if (!kept) {
            // Each reply comes 80 ms after its request: every poll after
            // the first begins after its period's start.
            QCOMPARE(number(pace, "late_polls"), polls - 1);
            QVERIFY(number(pace, "longest_late_ms") >= 30);
        }
        const Run text = brindle(args);
        const QString notKept =
            R"(\d+ late \(the longest [0-9.]+ ms late\): the pace was not kept)";
        QVERIFY2(text.out.contains(QRegularExpression(
                     R"(\npace            a poll every 50 ms: \d+ polls, )" +
                     (kept ? "(none late: the pace was kept|" + notKept + ")" : notKept) + "\n")),
                 qPrintable(text.out));
        // A run flat out has no pace.
        const Run flat = brindle(fast(runArgs(test, peer)));
        QVERIFY(flat.json.value(u"pace").isNull());
    }

    // An open loop: requests on a schedule, as far as the slots allow. At
    // a rate the module sustains, none is held back and the response times
    // from each request's time are those from its send but for the
    // schedule's lateness; above it, the requests wait for slots, and the
    // corrected times grow with the backlog while the measured ones do not.
    void openLoop_data() {
        QTest::addColumn<QStringList>("sim");
        QTest::addColumn<QString>("test");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("sustained");
        QTest::newRow("a rate the module sustains")
            << QStringList{"--no-serial", "--tcp", "127.0.0.1:0", "--reply-delay", "2ms"}
            << "socket" << QStringList{"--in-flight", "16"} << 500.0 << true;
        QTest::newRow("above what it sustains")
            << QStringList{"--no-serial", "--tcp", "127.0.0.1:0", "--reply-delay", "10ms"}
            << "socket" << QStringList{"--in-flight", "2"} << 1000.0 << false;
        QTest::newRow("a serial line")
            << QStringList{"--no-tcp"} << "serial" << QStringList{} << 200.0 << true;
    }

    void openLoop() {
        QFETCH(QStringList, sim);
        QFETCH(QString, test);
        QFETCH(QStringList, options);
        QFETCH(double, rate);
        QFETCH(bool, sustained);
        SimProcess peer(sim);
        QVERIFY(peer.started());
        const QStringList args = runArgs(test, peer) + options +
                                 QStringList{"--rate", QString::number(rate), "--duration", "1s"};
        const Run run = brindle(args + QStringList{"--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QJsonObject schedule = run.json.value(u"schedule").toObject();
        QCOMPARE(number(schedule, "rate_asked"), rate);
        QCOMPARE(number(run.json.value(u"settings").toObject(), "rate"), rate);
        const double achieved = number(schedule, "rate_achieved");
        QCOMPARE(achieved, number(run.json, "rate"));
        const QJsonObject measured = run.json.value(u"latency_us").toObject();
        const QJsonObject corrected = run.json.value(u"corrected_latency_us").toObject();
        QCOMPARE(number(corrected, "count"), number(measured, "count"));
        // Each reply's time from its request's time is at least that from
        // its send (to the histogram's resolution).
        QVERIFY(number(corrected, "p50") >= number(measured, "p50") * 0.99);
        // Never ahead of the schedule. (How close to it a run keeps is the
        // machine's doing: bench/.)
        QVERIFY2(achieved <= rate * 1.02, qPrintable(run.out));
        if (sustained) {
            // None held back: late only by the schedule's own lateness, as
            // each corrected time is the measured one and its send's.
            const double late = number(schedule.value(u"send_error_us").toObject(), "max");
            if (number(schedule, "held_back") == 0)
                QVERIFY2(number(corrected, "p50") <= number(measured, "p50") * 1.01 + late,
                         qPrintable(run.out));
        } else {
            // Two slots, 10 ms a reply at least: 200 a second at most.
            QVERIFY2(achieved < 250, qPrintable(run.out));
            QVERIFY(number(schedule, "held_back") > 0);
            // The k-th reply comes 10 ms x k/2 after the first request at
            // the soonest, and its request's time was k ms after that:
            // half the corrected times are 2 ms x the count or more.
            QVERIFY2(number(corrected, "p50") >= number(run.json, "count") * 1000,
                     qPrintable(run.out));
        }
        const Run text = brindle(args);
        QVERIFY2(text.out.contains(QRegularExpression(
                     R"(\nschedule        [0-9.]+ requests a second asked, [0-9.]+ achieved; )"
                     R"(\d+ held back \(every slot out at their time\)\n)")),
                 qPrintable(text.out));
        QVERIFY(text.out.contains(QRegularExpression(R"(\ncorrected \(us\)  p50 [0-9.]+, )")));
        // A closed loop has neither.
        const Run flat = brindle(fast(runArgs(test, peer)));
        QVERIFY(flat.json.value(u"schedule").isNull());
        QVERIFY(flat.json.value(u"corrected_latency_us").isNull());
    }

    void textReport() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        const Run run =
            brindle(socketArgs(sim) << QStringLiteral("--duration") << QStringLiteral("200ms"));
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        QVERIFY2(QRegularExpression(QStringLiteral("^Ticks: \\d+, Count: \\d+$"))
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(run.out));
        QVERIFY(QRegularExpression(QStringLiteral("^Performance: \\d+\\.\\d{3} msg/sec$"))
                    .match(lines[1])
                    .hasMatch());
        for (const char* label : {"exchanges", "time-outs", "bad replies", "p99.9", "stddev"})
            QVERIFY2(run.out.contains(QLatin1String(label)), label);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err)); // not a terminal: no progress
    }

    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("serial");
        QTest::newRow("silent serial") << "silent" << true;
        QTest::newRow("silent socket") << "silent" << false;
        QTest::newRow("garbage serial") << "garbage" << true;
        QTest::newRow("garbage socket") << "garbage" << false;
        QTest::newRow("double socket") << "double" << false;
        QTest::newRow("hangup serial") << "hangup" << true;
        QTest::newRow("hangup socket") << "hangup" << false;
    }

    void faults() {
        QFETCH(QString, fault);
        QFETCH(bool, serial);
        SimProcess sim({QStringLiteral("--fault"), fault, QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        const Run run = brindle(fast(serial ? serialArgs(sim) : socketArgs(sim), 400)
                                << QStringLiteral("--timeout") << QStringLiteral("100ms"));
        const QJsonObject& json = run.json;
        if (fault == QLatin1String("silent")) {
            // A time-out each 100 ms (or a little more) until the run is
            // over, and no exchange: nothing measured, which fails the run
            // as nothing answering fails ping. The response times do not
            // exist.
            QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
            QCOMPARE(number(json, "count"), 0.0);
            QVERIFY(number(json, "timeouts") >= 1);
            QVERIFY2(number(json, "timeouts") * 100 <= number(json, "ticks") + 100,
                     qPrintable(run.out));
            QVERIFY(json.value(QLatin1String("completed")).toBool());
            QVERIFY(json.value(QLatin1String("latency_us")).toObject().value("p99").isNull());
            QVERIFY2(run.err.contains(QLatin1String("no reply came")), qPrintable(run.err));
        } else if (fault == QLatin1String("garbage")) {
            // Counted as exchanges, as the window counts them, and each one
            // bad: no good reply, so the run fails, and says so.
            QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
            checkFigures(json, 400);
            QCOMPARE(number(json, "bad_replies"), number(json, "count"));
            QVERIFY2(run.err.contains(QLatin1String("no good reply came in the run: all")),
                     qPrintable(run.err));
        } else if (fault == QLatin1String("double")) {
            // Each reply is good, and its copy a stray, counted apart: the
            // run is judged by its exchanges, and passes.
            QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
            checkFigures(json, 400);
            QCOMPARE(number(json, "bad_replies"), 0.0);
            QVERIFY(number(json, "stray_replies") >= number(json, "count") - 1);
            QVERIFY(number(json, "stray_replies") <= number(json, "count"));
        } else {
            // The figures so far, marked as cut short, and the window's message.
            QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
            QVERIFY(!json.value(QLatin1String("completed")).toBool(true));
            // The simulator answers 20 times before it hangs up. A socket
            // reads the 20th reply before the close; a pseudo-terminal may
            // report the hang-up before the last reply is taken, which ends
            // the run as the window's test ends it, with 19.
            if (serial)
                QVERIFY(number(json, "count") >= 19 && number(json, "count") <= 20);
            else
                QCOMPARE(number(json, "count"), 20.0);
            QCOMPARE(json.value(QLatin1String("end")).toString(), QStringLiteral("failed"));
            // What happened, in words: the window says only "Unknown error".
            const QRegularExpression message(
                serial ? QStringLiteral("serial (line|device) .*\\(101[234]\\)$")
                       : QStringLiteral("^127\\.0\\.0\\.1:%1: connection closed by the module$")
                             .arg(sim.tcpPort()));
            QVERIFY2(run.err.contains(QStringLiteral("brindle: ") +
                                      json.value(QLatin1String("error")).toString()),
                     qPrintable(run.err));
            QVERIFY2(json.value(QLatin1String("error")).toString().contains(message),
                     qPrintable(json.value(QLatin1String("error")).toString()));
        }
    }

    // --count N ends after N requests settled, time-outs among them, so a
    // dead device's run ends after N tries, as ping -c's does.
    void countOnADeadDevice_data() {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("inFlight");
        QTest::newRow("serial") << true << "1";
        QTest::newRow("socket") << false << "1";
        QTest::newRow("socket, 4 in flight") << false << "4";
    }

    void countOnADeadDevice() {
        QFETCH(bool, serial);
        QFETCH(QString, inFlight);
        SimProcess sim({"--fault", "silent", "--tcp", "127.0.0.1:0"});
        QVERIFY(sim.started());
        QStringList args = serial ? serialArgs(sim) : socketArgs(sim);
        if (!serial)
            args << "--in-flight" << inFlight;
        const Run run = brindle(args << "--count"
                                     << "5"
                                     << "--timeout"
                                     << "50ms"
                                     << "--json");
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
        QCOMPARE(run.json.value(u"end").toString(), QStringLiteral("count-limit"));
        QCOMPARE(number(run.json, "count"), 0.0);
        QCOMPARE(number(run.json, "timeouts"), 5.0);
        QVERIFY(run.json.value(u"settings").toObject().value(u"duration_ms").isNull());
    }

    void lateReplies() {
        // Each reply comes 1.5 s after its request, long after its time-out:
        // known by its transaction identifier, it is neither an exchange
        // nor a bad reply.
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--fault"),
                        QStringLiteral("slow"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        const Run run = brindle(fast(socketArgs(sim), 2000)
                                << QStringLiteral("--timeout") << QStringLiteral("100ms"));
        // Nothing measured fails the run.
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
        QCOMPARE(number(run.json, "count"), 0.0);
        QCOMPARE(number(run.json, "bad_replies"), 0.0);
        // One at a time, each after its 100 ms at least.
        QVERIFY(number(run.json, "timeouts") >= 1);
        QVERIFY2(number(run.json, "timeouts") * 100 <= number(run.json, "ticks") + 100,
                 qPrintable(run.out));
    }

    void exitStatuses_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("thresholds hold")
            << "none"
            << QStringList{"--min-rate", "1", "--max-p99", "1000ms", "--max-timeouts", "0"} << 0
            << "";
        QTest::newRow("rate below")
            << "none" << QStringList{"--min-rate", "1000000"} << 1 << "msg/sec is below 1000000";
        QTest::newRow("p99 above")
            << "slow" << QStringList{"--max-p99", "0.001ms", "--timeout", "3000ms"} << 1
            << "max-p99";
        QTest::newRow("p99 above, in the unit typed")
            << "slow" << QStringList{"--max-p99", "1us", "--timeout", "3000ms"} << 1
            << "us, is above 1 us";
        QTest::newRow("too many time-outs")
            << "silent" << QStringList{"--max-timeouts", "1"} << 1 << "max-timeouts";
        QTest::newRow("two thresholds fail")
            << "silent" << QStringList{"--max-timeouts", "0", "--min-rate", "1"} << 1
            << "max-timeouts";
        QTest::newRow("max errors")
            << "silent" << QStringList{"--max-errors", "2"} << 2 << "2 errors reached";
    }

    void exitStatuses() {
        QFETCH(QString, fault);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, message);
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--fault"), fault,
                        QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QStringList args = fast(socketArgs(sim), 400);
        if (!options.contains(QStringLiteral("--timeout")))
            args << QStringLiteral("--timeout") << QStringLiteral("100ms");
        const Run run = brindle(args + options);
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe()));
        QCOMPARE(number(run.json, "exit_status"), double(status));
        if (!message.isEmpty())
            QVERIFY2(run.err.contains(message), qPrintable(run.err));
        if (QTest::currentDataTag() == QLatin1String("two thresholds fail"))
            QVERIFY2(run.err.contains(QLatin1String("min-rate")), qPrintable(run.err));
        if (status == 2) {
            QCOMPARE(run.json.value(QLatin1String("end")).toString(), QStringLiteral("max-errors"));
            QCOMPARE(number(run.json, "timeouts"), 2.0);
        }
    }

    void cannotStart_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such serial device")
            << QStringList{"run", "serial", "--device", "/dev/brindle-no-such-tty"}
            << "/dev/brindle-no-such-tty could not be opened";
        // A run of one target names it: the words alone do not say what
        // was tried.
        QTest::newRow("socket refused")
            << QStringList{"run", "socket", "--host", "127.0.0.1", "--port", "PORT"}
            << "brindle: 127.0.0.1:PORT: connection refused (10061)";
        QTest::newRow("socket refused, the host as the argument")
            << QStringList{"run", "socket", "127.0.0.1:PORT", "--connections", "2"}
            << "brindle: 127.0.0.1:PORT: connection refused (10061)";
        // A blank around the host makes a host that is not known, whichever
        // way the module is reached, and no resolver is asked for it.
        QTest::newRow("socket host with blanks")
            << QStringList{"run", "socket", "--host", " 127.0.0.1 ", "--port", "PORT"}
            << " 127.0.0.1 :PORT: host not found (11001)";
        QTest::newRow("library host with blanks")
            << QStringList{"run", "library", "--host", " 127.0.0.1 ", "--port", "PORT"}
            << "Can't connect  127.0.0.1 :PORT";
        QTest::newRow("library refused")
            << QStringList{"run", "library", "--host", "127.0.0.1", "--port", "PORT"}
            << "Can't connect 127.0.0.1:PORT";
        QTest::newRow("driver device left unused")
            << QStringList{"run", "driver", "--device", "0"} << "No Use";
        QTest::newRow("driver port beyond")
            << QStringList{"run", "driver", "--device", "2", "--port", "1"} << "no port 1";
        QTest::newRow("module not named")
            << QStringList{"run", "driver", "--device", "3"} << "choose one with --module";
    }

    void cannotStart() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // A port that nothing listens on: one just freed.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString port = QString::number(server.serverPort());
        server.close();
        args.replaceInStrings(QStringLiteral("PORT"), port);
        message.replace(QStringLiteral("PORT"), port);
        const Run run = brindle(args << QStringLiteral("--json"));
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(!run.json.value(QLatin1String("completed")).toBool(true));
        QCOMPARE(run.json.value(QLatin1String("end")).toString(), QStringLiteral("not-started"));
        // The figures of a run that never began do not exist: null, and no
        // text says "nan".
        for (const char* name : {"ticks", "count", "rate", "report", "timeouts", "bad_replies"})
            QVERIFY2(run.json.value(QLatin1String(name)).isNull(), name);
        QVERIFY(run.json.value(QLatin1String("latency_us")).toObject().value("min").isNull());
        QVERIFY2(!run.out.contains(QLatin1String("nan")), qPrintable(run.out));
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no test") << QStringList{"run"} << "needs a test";
        QTest::newRow("the host twice")
            << QStringList{"run", "socket", "127.0.0.1", "--host", "127.0.0.1"}
            << "the host is given twice, as --host and as '127.0.0.1'";
        QTest::newRow("two hosts as arguments")
            << QStringList{"run", "socket", "127.0.0.1", "127.0.0.2"}
            << "unexpected argument '127.0.0.2'";
        QTest::newRow("a host for a serial test")
            << QStringList{"run", "serial", "127.0.0.1"} << "unexpected argument '127.0.0.1'";
        QTest::newRow("samples of repeated runs")
            << QStringList{"run", "driver", "--device", "1", "--repeat", "2", "--samples", "s.csv"}
            << "--samples is of one run: give it without --repeat";
        QTest::newRow("no runs") << QStringList{"run", "driver", "--device", "1", "--repeat", "0"}
                                 << "--repeat";
        QTest::newRow("the JSON into the samples' file")
            << QStringList{"run", "driver", "--device", "1", "--samples", "x", "-o", "x"}
            << "--samples and --output both write x";
        QTest::newRow("unknown test") << QStringList{"run", "modem"} << "unknown test 'modem'";
        // A capture's limit: a size, of a capture into a file.
        for (const char* size : {"10k", "5G", "0", "1.5M", "big", "100m"})
            QTest::addRow("capture limit '%s'", size)
                << QStringList{"run",    "socket",          "127.0.0.1", "--capture",
                               "c.pcap", "--capture-limit", size}
                << QStringLiteral("--capture-limit needs a size from 64k to 4G, such as 100M or "
                                  "2G, not '%1'")
                       .arg(size);
        QTest::newRow("no rate") << QStringList{"run", "socket", "127.0.0.1", "--rate", "0"}
                                 << "--rate needs a number of requests a second above 0";
        QTest::newRow("a rate and a poll interval")
            << QStringList{"run", "socket", "127.0.0.1", "--rate", "10", "--poll-interval", "1s"}
            << "--poll-interval and --rate are two ways of pacing a run";
        QTest::newRow("a rate for the driver test")
            << QStringList{"run", "driver", "--device", "1", "--rate", "10"}
            << "--rate is for the serial and socket tests";
        QTest::newRow("a poll interval with requests in flight")
            << QStringList{"run",   "socket",      "127.0.0.1", "--poll-interval",
                           "100ms", "--in-flight", "4"}
            << "--poll-interval polls one request at a time on each connection";
        QTest::newRow("capture limit with no capture")
            << QStringList{"run", "socket", "127.0.0.1", "--capture-limit", "1M"}
            << "--capture-limit is the size of a --capture FILE";
        QTest::newRow("capture limit on standard output")
            << QStringList{"run", "socket", "127.0.0.1", "--capture", "-", "--capture-limit", "1M"}
            << "--capture-limit turns the capture over into new files: give it a FILE";
        // The ring's files: a count, of a capture with a limit.
        QTest::newRow("capture files with no limit")
            << QStringList{"run",    "socket",          "127.0.0.1", "--capture",
                           "c.pcap", "--capture-files", "3"}
            << "--capture-files is the number of files of a --capture-limit SIZE";
        for (const char* count : {"1", "1001", "two", "-3"})
            QTest::addRow("capture files '%s'", count)
                << QStringList{"run",       "socket",          "127.0.0.1",
                               "--capture", "c.pcap",          "--capture-limit",
                               "1M",        "--capture-files", count}
                << QStringLiteral("--capture-files needs a whole number from 2 to 1000, not '%1'")
                       .arg(count);
        // Where to serve: an address, never a name to look up; a port.
        for (const char* listen : {"localhost:9782", "127.0.0.1:99999", "127.0.0.1", "[::1]"})
            QTest::addRow("serve on '%s'", listen)
                << QStringList{"serve", "--target", "127.0.0.1:1", "--listen", listen}
                << QStringLiteral("--listen %1: give a numeric address and a port").arg(listen);
        QTest::newRow("serve with no target") << QStringList{"serve"} << "--host";
        QTest::newRow("no device") << QStringList{"run", "serial"} << "--device is needed";
        // Any speed a line takes, within what serial lines do; framings.
        for (const char* baud : {"300", "1000000", "9600.5", "fast"})
            QTest::addRow("baud '%s'", baud)
                << QStringList{"run", "serial", "--device", "/dev/null", "--baud", baud}
                << "--baud needs a speed from 1200 to 921600 bit/s";
        QTest::newRow("parity mark")
            << QStringList{"run", "serial", "--device", "/dev/null", "--parity", "mark"}
            << "--parity must be none, even or odd";
        QTest::newRow("6 data bits")
            << QStringList{"run", "serial", "--device", "/dev/null", "--data-bits", "6"}
            << "--data-bits must be 7 or 8";
        QTest::newRow("3 stop bits") << QStringList{"doctor", "/dev/null", "--stop-bits", "3"}
                                     << "--stop-bits must be 1 or 2";
        QTest::newRow("rts delay without rs485")
            << QStringList{"run", "serial", "--device", "/dev/null", "--rts-delay-after", "2ms"}
            << "--rts-delay-after is for --rs485";
        QTest::newRow("rts delay of 5 s")
            << QStringList{"run",       "serial",  "--device",
                           "/dev/null", "--rs485", "--rts-delay-before",
                           "5000ms"}
            << "--rts-delay-before";
        QTest::newRow("rtu with 7 data bits")
            << QStringList{"run",        "serial", "--device",    "/dev/null",
                           "--protocol", "rtu",    "--data-bits", "7"}
            << "Modbus/RTU sends 8 data bits";
        QTest::newRow("address 256")
            << QStringList{"run", "serial", "--device", "/dev/null", "--address", "256"}
            << "Invalid address!";
        QTest::newRow("address with rtu")
            << QStringList{"run",        "serial", "--device",  "/dev/null",
                           "--protocol", "rtu",    "--address", "2"}
            << "--address is for the ascii protocol";
        QTest::newRow("protocol") << QStringList{"run", "serial",     "--device",
                                                 "x",   "--protocol", "tcp"}
                                  << "--protocol";
        QTest::newRow("no host") << QStringList{"run", "socket"} << "--host or --target is needed";
        QTest::newRow("port 0") << QStringList{"run", "socket", "--host", "h", "--port", "0"}
                                << "Invalid port number!";
        // Options are read strictly: all of the text is the number.
        for (const char* port : {"15O2", "1e3", " 502", "+502", ""})
            QTest::addRow("port '%s'", port)
                << QStringList{"run", "socket", "--host", "h", "--port", port}
                << "Invalid port number!";
        for (const char* address : {"5junk", "abc", "", "1.5"}) {
            QTest::addRow("address '%s'", address)
                << QStringList{"run", "serial", "--device", "/dev/null", "--address", address}
                << "Invalid address!";
            QTest::addRow("doctor address '%s'", address)
                << QStringList{"doctor", "/dev/null", "--address", address} << "Invalid address!";
        }
        QTest::newRow("driver port with a letter")
            << QStringList{"run", "driver", "--device", "1", "--port", "2x"} << "--port";
        // Times: a number and a unit, whole ms where the run counts in ms.
        for (const char* duration : {"5 ", "0", "1.5ms", "-5s", "5d", "s", ".5s", "300h", "1e3"})
            QTest::addRow("duration '%s'", duration)
                << QStringList{"run", "library", "--host", "h", "--duration", duration}
                << "--duration needs a time";
        QTest::newRow("timeout text")
            << QStringList{"run", "socket", "--host", "h", "--timeout", "1x"} << "--timeout";
        // The library waits inside its own call: with no time-out a silent
        // module would hold the run for ever.
        QTest::newRow("no time-out in the library")
            << QStringList{"run", "library", "--host", "h", "--timeout", "0"}
            << "--timeout 0 (no time-out) is for the serial and socket tests";
        QTest::newRow("max-p99 unit")
            << QStringList{"run", "socket", "--host", "h", "--max-p99", "2 ms"} << "--max-p99";
        QTest::newRow("count 0") << QStringList{"run", "driver", "--device", "1", "--count", "0"}
                                 << "--count";
        for (const char* warmup : {"0", "-3", "1.5ms", "soon"})
            QTest::addRow("warmup '%s'", warmup)
                << QStringList{"run", "driver", "--device", "1", "--warmup", warmup}
                << "--warmup needs a time";
        for (const char* count : {"0", "1s", "-3"})
            QTest::addRow("warmup count '%s'", count)
                << QStringList{"run", "driver", "--device", "1", "--warmup-count", count}
                << "--warmup-count needs a whole number";
        QTest::newRow("a warm-up of a time and a count")
            << QStringList{"run",      "driver", "--device",       "1",
                           "--warmup", "1s",     "--warmup-count", "5"}
            << "--warmup and --warmup-count are two ways of giving one warm-up";
        // A time is never a number alone, whose unit would be a guess: but
        // 0, which is none in every unit, where it means none.
        const std::tuple<const char*, const char*, const char*> bareTimes[] = {
            {"-d", "duration", "5"},
            {"--duration", "duration", "2.5"},
            {"-i", "interval", "1"},
            {"--interval", "interval", "250"},
            {"-t", "timeout", "10"},
            {"--timeout", "timeout", "0.5"},
            {"--poll-interval", "poll-interval", "100"},
            {"--max-p99", "max-p99", "2"}};
        for (const auto& [option, name, value] : bareTimes)
            QTest::addRow("%s %s", option, value)
                << QStringList{"run", "socket", "127.0.0.1", option, value}
                << QStringLiteral("--%1 %2: a time needs a unit, such as %2s or %2ms")
                       .arg(QLatin1String(name), QLatin1String(value));
        QTest::newRow("a warm-up of a number alone")
            << QStringList{"run", "driver", "--device", "1", "--warmup", "100"}
            << "--warmup 100: a time needs a unit, such as 100s or 100ms, or --warmup-count 100";
        QTest::newRow("an RS-485 delay of a number alone")
            << QStringList{"run", "serial", "--device", "/dev/null", "--rs485", "--rts-delay-after",
                           "2"}
            << "--rts-delay-after 2: a time needs a unit";
        QTest::newRow("a scan's time-out of a number alone")
            << QStringList{"scan", "socket", "127.0.0.1", "--timeout", "200"}
            << "--timeout 200: a time needs a unit";
        QTest::newRow("a p99 of 0 alone")
            << QStringList{"run", "socket", "127.0.0.1", "--max-p99", "0"}
            << "--max-p99 needs a time with its unit";
        QTest::newRow("reconnect-after alone")
            << QStringList{"run", "socket", "--host", "h", "--reconnect-after", "3"}
            << "--reconnect-after is for a run with --reconnect";
        QTest::newRow("negative rate")
            << QStringList{"run", "socket", "--host", "h", "--min-rate", "-1"} << "--min-rate";
        QTest::newRow("unknown option")
            << QStringList{"run", "socket", "--host", "h", "--bogus"} << "Unknown option 'bogus'";
        QTest::newRow("stray argument") << QStringList{"run", "driver", "--device", "1", "extra"}
                                        << "unexpected argument 'extra'";
        QTest::newRow("list what") << QStringList{"list", "ports"} << "brindle list driver";
        // Two outputs into one file would leave only one of them, however
        // the path is spelled.
        QTest::newRow("samples and metrics in one file")
            << QStringList{"run", "socket", "--host", "h", "--samples", "x", "--metrics", "./x"}
            << "--samples and --metrics both write ./x";
        QTest::newRow("samples and plot in one file")
            << QStringList{"run",       "socket",        "--host", "h",
                           "--samples", "/tmp/../tmp/p", "--plot", "/tmp/p"}
            << "--samples and --plot both write /tmp/p";
        QTest::newRow("json and json lines")
            << QStringList{"run", "socket", "--host", "h", "--json", "--json-lines"}
            << "--json and --json-lines are two forms of one report";
        QTest::newRow("a percentile of 100")
            << QStringList{"run", "driver", "--device", "1", "--percentiles", "50,100"}
            << "'100' is not a percentile above 0 and below 100";
        QTest::newRow("a percentile too fine")
            << QStringList{"run", "driver", "--device", "1", "--percentiles", "99.9999"}
            << "with at most 3 decimals";
        QTest::newRow("a percentile given twice")
            << QStringList{"run", "driver", "--device", "1", "--percentiles", "99.9,99.90"}
            << "99.9 is given twice";
        QTest::newRow("two percentiles of one name")
            << QStringList{"run", "driver", "--device", "1", "--percentiles", "9.5,95"}
            << "9.5 and 95 would both be p95 in the JSON";
        QTest::newRow("compare's limit of p99 without p99")
            << QStringList{"compare", "a.json",        "b.json", "--max-p99-rise",
                           "5",       "--percentiles", "50"}
            << "--max-p99-rise limits p99: give 99 among --percentiles";
    }

    // Times are given with their units; --count ends
    // the run after that many exchanges, and alone it lifts the time limit.
    void timesAndCounts_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QJsonObject>("settings"); // as the JSON gives them back
        QTest::addColumn<QString>("end");
        QTest::newRow("seconds") << QStringList{"--duration", "0.2s"}
                                 << QJsonObject{{"duration_ms", 200}, {"timeout_ms", 1000}}
                                 << "finished";
        QTest::newRow("ms and a time-out in ms")
            << QStringList{"--duration", "150ms", "--timeout", "20ms"}
            << QJsonObject{{"duration_ms", 150}, {"timeout_ms", 20}} << "finished";
        QTest::newRow("bare ms, time-out in s")
            << QStringList{"--duration", "100ms", "--timeout", "2s"}
            << QJsonObject{{"duration_ms", 100}, {"timeout_ms", 2000}} << "finished";
        QTest::newRow("p99 in us") << QStringList{"--duration", "100ms", "--max-p99", "800us"}
                                   << QJsonObject{{"max_p99_ms", 0.8}} << "finished";
        QTest::newRow("a warm-up, then the count")
            << QStringList{"--warmup-count", "500", "--count", "1000"}
            << QJsonObject{{"warmup_exchanges", 500}, {"count", 1000}} << "count-limit";
        QTest::newRow("a warm-up of a time")
            << QStringList{"--warmup", "0.1s", "--duration", "100ms"}
            << QJsonObject{{"warmup_ms", 100}, {"duration_ms", 100}} << "finished";
        QTest::newRow("count alone")
            << QStringList{"--count", "1000"}
            << QJsonObject{{"count", 1000}, {"duration_ms", QJsonValue()}} << "count-limit";
        QTest::newRow("time first")
            << QStringList{"--count", "4000000000000", "--duration", "100ms"}
            << QJsonObject{{"count", 4000000000000.0}, {"duration_ms", 100}} << "finished";
    }

    void timesAndCounts() {
        QFETCH(QStringList, args);
        QFETCH(QJsonObject, settings);
        QFETCH(QString, end);
        const Run run = brindle(QStringList{"run", "driver", "--device", "1", "--json"} + args);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        const QJsonObject given = json.value(u"settings").toObject();
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            QVERIFY2(given.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(given.value(it.key()).isNull(), it.value().isNull());
            QCOMPARE(given.value(it.key()).toDouble(), it.value().toDouble());
        }
        QCOMPARE(json.value(u"end").toString(), end);
        QVERIFY(json.value(u"completed").toBool());
        if (settings.contains(u"count") && end == QLatin1String("count-limit"))
            QCOMPARE(number(json, "count"), settings.value(u"count").toDouble());
        else
            QVERIFY(number(json, "ticks") >= given.value(u"duration_ms").toDouble());
    }

    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = brindle(args);
        QVERIFY2(run.exitStatus == 64, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }

    // A configuration of `brindle serve` that cannot be taken is refused
    // with its line and the reason, before anything is measured.
    void badServeConfigurations_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("an unknown key") << "interval = \"1s\"\nsoon = 1\n"
                                        << "line 2: unknown key 'soon'";
        QTest::newRow("a value for a flag") << "quiet = \"yes\"\n"
                                            << "'quiet' is true or false";
        QTest::newRow("a flag for a value") << "interval = true\n"
                                            << "'interval' takes a text or a number";
        QTest::newRow("a bad address") << "[[target]]\naddress = \"127.0.0.1:99999\"\n"
                                       << "127.0.0.1:99999";
        QTest::newRow("a target twice")
            << "[[target]]\naddress = \"127.0.0.1:1\"\n[[target]]\naddress = \"127.0.0.1:1\"\n"
            << "line 3: the target 127.0.0.1:1 is given twice";
        QTest::newRow("a bad unit list")
            << "[[target]]\naddress = \"127.0.0.1:1\"\nunits = \"1-300\"\n"
            << "'1-300' is not a list of units";
        QTest::newRow("an unknown key of a target")
            << "[[target]]\naddress = \"127.0.0.1:1\"\nport = 2\n"
            << "line 3: unknown key or value 'port' of a target";
        QTest::newRow("a write as a target's function")
            << "[[target]]\naddress = \"127.0.0.1:1\"\nfunction = 5\n"
            << "line 1: a target's function is a read, 1 to 4, not 5";
        QTest::newRow("a target's function in words")
            << "[[target]]\naddress = \"127.0.0.1:1\"\nfunction = \"three\"\n"
            << "unknown key or value 'function' of a target";
        QTest::newRow("a target's in-flight past the most")
            << "[[target]]\naddress = \"127.0.0.1:1\"\nin-flight = 65\n"
            << "in-flight is 1 to 64, not 65";
        QTest::newRow("a target's read that the run's quantity does not fit")
            << "quantity = 2000\n[[target]]\naddress = \"127.0.0.1:1\"\nfunction = 3\n"
            << "127.0.0.1:1: its request cannot be sent";
        QTest::newRow("a bad value, read as the option's")
            << "interval = \"fast\"\n[[target]]\naddress = \"127.0.0.1:1\"\n"
            << "--interval";
        // A time in the file is as on the command line, with its unit.
        QTest::newRow("a time of a number alone")
            << "timeout = 250\n[[target]]\naddress = \"127.0.0.1:1\"\n"
            << "--timeout 250: a time needs a unit, such as 250s or 250ms";
        QTest::newRow("not TOML") << "listen = [1\n"
                                  << "line 1:";
        // An address and its units are read as a targets file's line is,
        // where a blank or a tab parts two words: none is taken as units.
        QTest::newRow("a tab in an address")
            << "[[target]]\naddress = \"127.0.0.1:1502\\t1\"\n"
            << "line 1: the address has a tab after '127.0.0.1:1502': an address is HOST[:PORT] "
               "alone";
        QTest::newRow("a tab as it is in an address")
            << "[[target]]\naddress = \"127.0.0.1:1502\t1\"\n"
            << "the address has a tab after '127.0.0.1:1502'";
        QTest::newRow("a blank in an address") << "[[target]]\naddress = \"127.0.0.1:1502 1\"\n"
                                               << "the address has a blank after '127.0.0.1:1502'";
        QTest::newRow("a line break in an address")
            << "[[target]]\naddress = \"127.0.0.1:1502\\n\"\n"
            << "the address has a line break after '127.0.0.1:1502'";
        QTest::newRow("a control character in an address")
            << "[[target]]\naddress = \"127.0.0.1\\u0001:1502\"\n"
            << "the address has the character U+0001 after '127.0.0.1'";
        QTest::newRow("a tab in the units")
            << "[[target]]\naddress = \"127.0.0.1:1502\"\nunits = \"1\\t2\"\n"
            << "the units have a tab after '1'";
    }

    void badServeConfigurations() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("serve.toml"), text);
        QVERIFY(!path.isEmpty());
        const Run run = brindle({"serve", "--config", path});
        QVERIFY2(run.exitStatus == 64, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("QCommandLineParser")), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }

    // The example configuration the package ships is taken as it is.
    void serveExampleConfiguration() {
        const Run run = brindle({"serve", "--config", BRINDLE_SERVE_EXAMPLE, "--listen",
                                 "127.0.0.1:0", "--duration", "200ms"});
        QVERIFY2(run.exitStatus != 64, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("brindle: serving http://127.0.0.1:")),
                 qPrintable(run.err));
    }

    // The configuration's options and targets are the run's; the command
    // line's options come after them and win.
    void serveConfiguration() {
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(sim.started());
        QTemporaryDir dir;
        const QString path =
            writeFile(dir, QStringLiteral("serve.toml"),
                      QStringLiteral("listen = \"127.0.0.1:0\"\nduration = \"5s\"\nin-flight = 2\n"
                                     "[[target]]\naddress = \"127.0.0.1:%1\"\n"
                                     "[[target]]\naddress = \"127.0.0.1:%2\"\nunits = \"3-4\"\n")
                          .arg(sim.tcpPorts()[0], sim.tcpPorts()[1]));
        QVERIFY(!path.isEmpty());
        const Run run = brindle({"serve", "--config", path, "--duration", "600ms", "--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("brindle: serving http://127.0.0.1:")),
                 qPrintable(run.err));
        const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(report.value("settings").toObject().value("in_flight").toInt(), 2);
        // The command line's duration, not the configuration's.
        QCOMPARE(report.value("settings").toObject().value("duration_ms").toInt(), 600);
        QCOMPARE(report.value("end").toString(), QStringLiteral("finished"));
        const QJsonArray targets = report.value("targets").toArray();
        QStringList names;
        for (const QJsonValue& target : targets)
            names << target.toObject().value("target").toString();
        QCOMPARE(names,
                 (QStringList{QStringLiteral("127.0.0.1:%1 unit 1").arg(sim.tcpPorts()[0]),
                              QStringLiteral("127.0.0.1:%1 unit 3").arg(sim.tcpPorts()[1]),
                              QStringLiteral("127.0.0.1:%1 unit 4").arg(sim.tcpPorts()[1])}));
    }

    void help_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("run") << QStringList{"run", "--help"} << "library";
        QTest::newRow("serial") << QStringList{"run", "serial", "--help"} << "--protocol";
        QTest::newRow("socket") << QStringList{"run", "socket", "--help"} << "--max-errors";
        QTest::newRow("driver") << QStringList{"run", "driver", "--help"} << "--module";
        QTest::newRow("list") << QStringList{"list", "--help"} << "brindle list driver";
        QTest::newRow("list driver")
            << QStringList{"list", "driver", "--help"} << "brindle list driver";
        QTest::newRow("doctor") << QStringList{"doctor", "--help"} << "DEVICE";
        QTest::newRow("scan") << QStringList{"scan", "--help"} << "serial|socket";
        QTest::newRow("scan serial") << QStringList{"scan", "serial", "--help"} << "--baud";
        QTest::newRow("scan socket") << QStringList{"scan", "socket", "--help"} << "--host";
        QTest::newRow("quiet") << QStringList{"run", "socket", "--help"} << "--quiet";
        for (const QStringList& args :
             {QStringList{"--version"}, QStringList{"run", "--version"},
              QStringList{"run", "socket", "--version"}, QStringList{"list", "--version"},
              QStringList{"doctor", "--version"}, QStringList{"scan", "serial", "--version"}})
            QTest::addRow("%s", qPrintable(args.join(QLatin1Char(' '))))
                << args << "brindle 0.1\nCopyright (C) 2026 The Brindle developers\nLicense GPLv3+";
    }

    void help() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const Run run = brindle(args);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QVERIFY2(run.out.contains(expected), qPrintable(run.out));
        if (args.first() == QLatin1String("run") && !args.contains(QStringLiteral("--version")))
            QVERIFY2(run.out.contains(QLatin1String("64")), qPrintable(run.out));
    }

    void listDriver() {
        const Run run = brindle({QStringLiteral("list"), QStringLiteral("driver")});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        for (const char* line : {"device 0  DEMO Board  [simulated]\n  No Use\n",
                                 "device 2  DI-4 Board  [simulated]\n  port 0  Port#0\n",
                                 "  module 1  Module 2 (DI-16)\n    port 0  Port# 0\n"})
            QVERIFY2(run.out.contains(QLatin1String(line)), qPrintable(run.out));
    }

    // Scripts pick a board by what it is: every device says where it comes from.
    void listDriverJson() {
        const Run run =
            brindle({QStringLiteral("list"), QStringLiteral("driver"), QStringLiteral("--json")});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QJsonArray devices =
            QJsonDocument::fromJson(run.out.toUtf8()).object().value(u"devices").toArray();
        QVERIFY2(devices.size() >= 4, qPrintable(run.out));
        for (int number = 0; number < 4; ++number) { // a real board would follow them
            const QJsonObject device = devices.at(number).toObject();
            QCOMPARE(device.value(u"number").toInt(), number);
            QCOMPARE(device.value(u"backend").toString(), QStringLiteral("simulated"));
            QVERIFY(device.value(u"driver").isNull());
        }
        const QJsonObject board = devices.at(2).toObject();
        QCOMPARE(board.value(u"name").toString(), QStringLiteral("DI-4 Board"));
        QCOMPARE(board.value(u"ports").toArray().first().toString(), QStringLiteral("Port#0"));
    }

    void samplesAndPlot() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("samples.csv"));
        const QString png = dir.filePath(QStringLiteral("run.png"));
        const Run run = brindle(fast(socketArgs(sim), 250) << QStringLiteral("--samples") << csv
                                                           << QStringLiteral("--plot") << png);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.first(), QByteArray("exchange,seconds,microseconds,status"));
        QCOMPARE(lines.size() - 2, int(number(run.json, "count"))); // header, final newline
        const QList<QByteArray> last = lines[lines.size() - 2].split(',');
        QCOMPARE(last[0].toInt(), int(number(run.json, "count")));
        // From the run's start, within the run.
        QVERIFY2(last[1].toDouble() > 0 &&
                     last[1].toDouble() <= number(run.json, "ticks") / 1000 + 0.001,
                 last[1].constData());
        QVERIFY(last[2].toDouble() > 0);
        QCOMPARE(last[3], QByteArray("ok"));
        const QImage picture(png);
        QVERIFY(!picture.isNull());
        QVERIFY(picture.width() >= 800 && picture.height() >= 600);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }

    // Every request is a sample, with how it went: a time-out with the time
    // it waited, a bad reply with its kind.
    void samplesSayHowEachWent_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("timedOut"); // else each a bad reply, of its kind
        QTest::newRow("silent") << "silent" << true;
        QTest::newRow("garbage") << "garbage" << false;
    }

    void samplesSayHowEachWent() {
        QFETCH(QString, fault);
        QFETCH(bool, timedOut);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--fault", fault});
        QVERIFY(sim.started());
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("samples.csv"));
        const Run run = brindle(fast(socketArgs(sim), 300) << "--timeout"
                                                           << "50ms"
                                                           << "--samples" << csv);
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe())); // nothing measured
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        lines.removeFirst();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(qsizetype(number(run.json, "count") + number(run.json, "timeouts")), lines.size());
        double previous = 0;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.split(',');
            QCOMPARE(fields.size(), 4);
            QVERIFY(fields[1].toDouble() >= previous);
            previous = fields[1].toDouble();
            QVERIFY2((fields[3] == "timeout") == timedOut && fields[3] != "ok", line.constData());
            if (timedOut)
                QVERIFY2(fields[2].toDouble() >= 50000, line.constData());
        }
    }

    void unwritableSamples() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        const Run run =
            brindle(fast(socketArgs(sim), 100) << QStringLiteral("--samples")
                                               << QStringLiteral("/nonexistent-dir/samples.csv"));
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QLatin1String("cannot write /nonexistent-dir/samples.csv")),
                 qPrintable(run.err));
        // Found before the run: nothing was measured, no report written.
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    }

    // Samples on standard output: the CSV alone there, the report on
    // standard error.
    void samplesToStandardOutput() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        const Run run = brindle(fast(socketArgs(sim), 200)
                                << QStringLiteral("--samples") << QStringLiteral("-"));
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("exchange,seconds,microseconds,status"));
        const QJsonObject report = QJsonDocument::fromJson(run.err.toUtf8()).object();
        QCOMPARE(lines.size() - 1, int(number(report, "count")));
        QVERIFY(QFileInfo::exists(QStringLiteral("-")) == false);
    }

    // Anything that is not a regular file is written through and stays what
    // it is: a device node, a FIFO with a reader. A regular file is replaced
    // whole, with its permissions.
    void samplesIntoSpecialFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("character device") << "device";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("regular file kept private") << "regular";
    }

    void samplesIntoSpecialFiles() {
        QFETCH(QString, kind);
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out"));
        const QByteArray local = QFile::encodeName(path);
        QByteArray readBack;
        std::thread reader;
        if (kind == QLatin1String("device")) {
            // The null device's numbers; making a node needs root.
            if (::mknod(local.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("cannot make a device node here (not root)");
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(local.constData(), 0600), 0);
            reader = std::thread([&] {
                QFile fifo(path);
                if (fifo.open(QIODevice::ReadOnly))
                    readBack = fifo.readAll();
            });
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
            file.close();
            QVERIFY(::chmod(local.constData(), 0600) == 0);
        }
        const Run run = brindle(fast(socketArgs(sim), 200) << QStringLiteral("--samples") << path);
        if (reader.joinable())
            reader.join();
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        struct stat st {};
        QCOMPARE(::stat(local.constData(), &st), 0);
        const int count = int(number(run.json, "count"));
        if (kind == QLatin1String("device")) {
            QVERIFY(S_ISCHR(st.st_mode));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(S_ISFIFO(st.st_mode));
            QCOMPARE(int(readBack.count('\n')), count + 1);
        } else {
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(int(st.st_mode & 0777), 0600);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(int(file.readAll().count('\n')), count + 1);
        }
        // No temporary file is left beside it.
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("out")});
    }

    // Figures a script cannot read are no success: a full disk, a closed
    // standard output and a pipe whose reader went away all end with exit 2
    // and a message, for a run, the driver's list and the doctor alike.
    void figuresThatCannotBeWritten_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        for (const char* command : {"run", "list", "doctor"})
            for (const char* output : {"full", "closed", "broken pipe"})
                QTest::addRow("%s, %s", command, output) << command << output;
    }

    void figuresThatCannotBeWritten() {
        QFETCH(QString, command);
        QFETCH(QString, output);
        SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QStringList args = command == QLatin1String("run")    ? fast(socketArgs(sim), 200)
                           : command == QLatin1String("list") ? QStringList{"list", "driver"}
                                                              : QStringList{"doctor"};
        if (command == QLatin1String("doctor"))
            args << sim.serialDevice();
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        if (output == QLatin1String("full")) {
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
            process.start(QStringLiteral(BRINDLE_APP_PATH), args);
        } else if (output == QLatin1String("closed")) {
            process.start(QStringLiteral("/bin/sh"),
                          QStringList{QStringLiteral("-c"),
                                      QStringLiteral("exec \"$0\" \"$@\" >&-"),
                                      QStringLiteral(BRINDLE_APP_PATH)} +
                              args);
        } else {
            // A reader that is gone before anything is written.
            process.start(QStringLiteral("/bin/bash"),
                          QStringList{QStringLiteral("-c"),
                                      QStringLiteral("\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}"),
                                      QStringLiteral(BRINDLE_APP_PATH)} +
                              args);
        }
        const Run run = Finished(process);
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QLatin1String("brindle: cannot write to standard output")),
                 qPrintable(run.err));
    }

    // The command line's text is for scripts: the C locale's numbers in a
    // German session too, the window's two lines included.
    void numbersInAnyLocale() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QProcess process;
        QProcessEnvironment env = NoDisplayEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      socketArgs(sim) << QStringLiteral("--duration") << QStringLiteral("200ms"));
        const Run run = Finished(process);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QVERIFY2(QRegularExpression(QStringLiteral("Performance: \\d+\\.\\d{3} msg/sec"))
                     .match(run.out)
                     .hasMatch(),
                 qPrintable(run.out));
        QVERIFY2(
            QRegularExpression(QStringLiteral("min \\d+\\.\\d, mean")).match(run.out).hasMatch(),
            qPrintable(run.out));
        QVERIFY2(!run.out.contains(QRegularExpression(QStringLiteral("\\d,\\d"))),
                 qPrintable(run.out));
    }

    // Without -q a terminal gets the progress line and the messages; with
    // it, only what must be said.
    void quietOnATerminal_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("chatty") << false;
        QTest::newRow("-q") << true;
    }

    void quietOnATerminal() {
        QFETCH(bool, quiet);
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        PtyPeer terminal;
        QVERIFY(terminal.ok());
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.setStandardErrorFile(terminal.device());
        QStringList args = socketArgs(sim)
                           << QStringLiteral("--duration") << QStringLiteral("700ms");
        if (quiet)
            args << QStringLiteral("-q");
        process.start(QStringLiteral(BRINDLE_APP_PATH), args);
        const Run run = Finished(process);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QByteArray shown = terminal.read(1, quiet ? 700 : 60000);
        QVERIFY(run.out.contains(QLatin1String("Performance: ")));
        if (quiet) {
            QVERIFY2(shown.isEmpty(), shown.constData());
        } else {
            QVERIFY2(shown.contains("Connecting with 127.0.0.1"), shown.constData());
            QVERIFY2(shown.contains(" exchanges, "), shown.constData());
        }
    }

    // Threshold names as the settings write them, figures rounded as the
    // report rounds them.
    void thresholdNames() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--fault"),
                        QStringLiteral("garbage"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        const Run run = brindle(fast(socketArgs(sim), 300)
                                << QStringLiteral("--min-rate") << QStringLiteral("1")
                                << QStringLiteral("--max-p99") << QStringLiteral("1000ms")
                                << QStringLiteral("--max-timeouts") << QStringLiteral("0")
                                << QStringLiteral("--max-bad-replies") << QStringLiteral("3"));
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
        const QJsonObject thresholds = run.json.value(QLatin1String("thresholds")).toObject();
        QCOMPARE(thresholds.keys(),
                 (QStringList{"max_bad_replies", "max_p99_ms", "max_timeouts", "min_rate"}));
        const QJsonObject settings = run.json.value(QLatin1String("settings")).toObject();
        for (const QString& key : thresholds.keys())
            QVERIFY2(settings.contains(key), qPrintable(key));
        QVERIFY(thresholds.value("min_rate").toObject().value("passed").toBool());
        QVERIFY(!thresholds.value("max_bad_replies").toObject().value("passed").toBool(true));
        QVERIFY2(run.err.contains(QLatin1String("max-bad-replies: ")), qPrintable(run.err));
        // Every figure as the report writes it: no long binary tails.
        QVERIFY2(!run.out.contains(QRegularExpression(QStringLiteral("\\.\\d{5,}"))),
                 qPrintable(run.out));
    }

    void doctor_data() {
        QTest::addColumn<bool>("imitation");
        QTest::newRow("the simulator's pseudo-terminal") << false;
        QTest::newRow("an FTDI adapter's tree") << true;
    }

    void doctor() {
        QFETCH(bool, imitation);
        SimProcess sim({QStringLiteral("--no-tcp")});
        QVERIFY(sim.started());
        QStringList args{QStringLiteral("doctor"),     sim.serialDevice(),
                         QStringLiteral("--baud"),     QStringLiteral("19200"),
                         QStringLiteral("--protocol"), QStringLiteral("rtu")};
        SysfsTree tree;
        if (imitation) {
            // The pseudo-terminal seen as an FTDI adapter whose timer stays at 16 ms.
            const QString tty = QFileInfo(sim.serialDevice()).fileName();
            tree.usbAdapter(tty, QStringLiteral("ftdi_sio"), "0403", "6001", "FT232R USB UART");
            tree.file(tree.device() + QStringLiteral("/latency_timer"), "16");
            args << QStringLiteral("--sysfs") << tree.root();
        }
        const Run run = brindle(args);
        // The timer's cap of 62.5 exchanges a second is below the line's limit.
        QVERIFY2(run.exitStatus == (imitation ? 1 : 0), qPrintable(run.describe()));
        // 8 + 6 bytes at 10 bits, and 3.5 characters of silence.
        QVERIFY2(run.out.contains(QLatin1String("line limit      109.7 msg/sec at 19200 bit/s 8N1, "
                                                "Modbus/RTU")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(QLatin1String("low latency     refused: ")), qPrintable(run.out));
        // A pseudo-terminal has no RS-485 mode: a bus on it needs nothing of the kernel.
        QVERIFY2(run.out.contains(QLatin1String("rs-485          not supported: ")),
                 qPrintable(run.out));
        // Whatever sysfs says, the device is a pseudo-terminal, which paces
        // no bytes: a run's rate on it says nothing of its speed.
        QVERIFY2(run.out.contains(QLatin1String("A pseudo-terminal passes bytes at once")),
                 qPrintable(run.out));
        if (!imitation) {
            QVERIFY(run.out.contains(QLatin1String("no device in sysfs")));
            QVERIFY(!run.out.contains(QLatin1String("latency timer")));
            return;
        }
        for (const char* fact :
             {"driver          ftdi_sio", "0403:6001 FT232R USB UART", "latency timer   16 ms",
              "about 62.5 msg/sec, one a 16 ms timer period, below the "
              "line limit",
              "echo 1 | sudo tee ", "ATTR{latency_timer}=\"1\""})
            QVERIFY2(run.out.contains(QLatin1String(fact)), fact);
        QVERIFY(run.out.contains(tree.device() + QStringLiteral("/latency_timer")));
    }

    // Asked for, an RS-485 mode the line does not take keeps the run from
    // starting; the run, the scan and the doctor alike.
    void rs485Refused_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("run") << QStringList{"run", "serial", "--duration", "200ms", "--device"};
        QTest::newRow("scan") << QStringList{"scan", "serial", "--unit", "1", "--device"};
        QTest::newRow("doctor") << QStringList{"doctor"};
    }

    void rs485Refused() {
        QFETCH(QStringList, command);
        SimProcess sim({QStringLiteral("--no-tcp")});
        QVERIFY(sim.started());
        const Run run = brindle(
            command + QStringList{sim.serialDevice(), "--rs485", "--rts-delay-before", "1ms"});
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("brindle: %1 does not take the RS-485 mode asked "
                                                 "for: ")
                                      .arg(sim.serialDevice())),
                 qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }

    void doctorMissingDevice() {
        const Run run =
            brindle({QStringLiteral("doctor"), QStringLiteral("/dev/brindle-no-such-tty")});
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QLatin1String(
                     "brindle: /dev/brindle-no-such-tty could not be opened: No such file")),
                 qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }

    void serialLink_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("low latency asked") << false;
        QTest::newRow("--keep-latency") << true;
    }

    void serialLink() {
        QFETCH(bool, keep);
        SimProcess sim({QStringLiteral("--no-tcp")});
        QVERIFY(sim.started());
        QStringList args = fast(serialArgs(sim), 200);
        if (keep)
            args << QStringLiteral("--keep-latency");
        const Run run = brindle(args);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        checkFigures(run.json, 200);
        const QJsonObject link = run.json.value(QLatin1String("link")).toObject();
        QCOMPARE(link.value(QLatin1String("low_latency")).toString(),
                 keep ? QStringLiteral("not-asked") : QStringLiteral("refused"));
        QVERIFY(link.value(QLatin1String("latency_timer_ms")).isNull());
        QCOMPARE(link.value(QLatin1String("device")).toString(), sim.serialDevice());
        // The terminal as the system names it: "pts/3" for /dev/pts/3.
        QCOMPARE(link.value(QLatin1String("tty")).toString(), sim.serialDevice().mid(5));
    }

    void interrupted_data() {
        QTest::addColumn<QString>("test");
        QTest::addColumn<int>("signal");
        QTest::newRow("serial") << "serial" << SIGINT;
        QTest::newRow("socket") << "socket" << SIGINT;
        QTest::newRow("library") << "library" << SIGINT;
        QTest::newRow("driver") << "driver" << SIGINT;
        // A closed terminal or ssh session: the same stop as Ctrl-C.
        QTest::newRow("socket, hung up") << "socket" << SIGHUP;
        QTest::newRow("driver, terminated") << "driver" << SIGTERM;
    }

    void interrupted() {
        QFETCH(QString, test);
        QFETCH(int, signal);
        SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QStringList args = test == QLatin1String("serial") ? serialArgs(sim)
                           : test == QLatin1String("driver")
                               ? QStringList{QStringLiteral("run"), test,
                                             QStringLiteral("--device"), QStringLiteral("1")}
                               : socketArgs(sim, test);
        WatchedProgram process(QStringLiteral(BRINDLE_APP_PATH), watched(args));
        QVERIFY(process.started());
        QVERIFY2(process.waitForMeasuring(), qPrintable(process.seen()));
        process.signal(signal);
        const Run run = process.finish();
        // An operator's stop: the figures so far, judged as a finished
        // run's, and success when they hold.
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QCOMPARE(number(run.json, "exit_status"), 0.0);
        QCOMPARE(run.json.value(QLatin1String("end")).toString(), QStringLiteral("interrupted"));
        QVERIFY(!run.json.value(QLatin1String("completed")).toBool(true));
        QVERIFY(number(run.json, "count") > 0);
        QCOMPARE(number(run.json.value(QLatin1String("latency_us")).toObject(), "count"),
                 number(run.json, "count"));
        QVERIFY2(run.err.contains(QLatin1String("interrupted")), qPrintable(run.err));
        if (test == QLatin1String("serial") || test == QLatin1String("socket")) {
            // The line or connection was given back: the next run has it.
            const Run again = brindle(fast(args, 100));
            QVERIFY2(again.exitStatus == 0, qPrintable(again.describe()));
        }
    }

    // The common options' short names, the same in every command, and the
    // host as an argument, as ping, iperf3 and mbpoll take them.
    void shortOptions_data() {
        QTest::addColumn<QStringList>("args"); // HOST is the simulator's host:port
        QTest::addColumn<QString>("name");     // a figure of the JSON
        QTest::addColumn<double>("value");
        QTest::newRow("run: host argument, -c -t -j")
            << QStringList{"run", "socket", "HOST", "-c", "7", "-t", "100ms", "-j", "-q"} << "count"
            << 7.0;
        QTest::newRow("run: options after the host, -d -i")
            << QStringList{"run", "library", "-d", "300ms", "HOST", "-i", "100ms", "-j"} << "ticks"
            << 300.0;
        QTest::newRow("scan: host argument, -q -j, a range as mbpoll's")
            << QStringList{"scan", "socket", "HOST", "--unit", "1:4", "-q", "-j", "-t", "200ms"}
            << "requests" << 4.0;
    }

    void shortOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, name);
        QFETCH(double, value);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0"});
        QVERIFY(sim.started());
        args.replaceInStrings(QStringLiteral("HOST"), sim.tcpHost() + ":" + sim.tcpPort());
        const Run run = brindle(args);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        if (name == QLatin1String("ticks"))
            QVERIFY(number(run.json, "ticks") >= value);
        else
            QCOMPARE(number(run.json, qPrintable(name)), value);
        if (args.first() == QLatin1String("run")) {
            const QJsonObject settings = run.json.value(u"settings").toObject();
            QCOMPARE(settings.value(u"port").toInt(), sim.tcpPort().toInt());
        }
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }

    // The simulator's own command line, as brindle's: --version, exit 64
    // for a bad option, every function served in its help, times with
    // units.
    void simulatorCommandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << "brindle-sim 0.1\nCopyright (C) 2026";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "functions 1 to 6, 15 and 16";
        QTest::newRow("a bad option") << QStringList{"--bogus"} << 64 << "bad argument '--bogus'";
        QTest::newRow("a delay of no time")
            << QStringList{"--reply-delay", "soon"} << 64 << "bad --reply-delay soon";
        QTest::newRow("a delay in furlongs")
            << QStringList{"--reply-delay", "2km"} << 64 << "bad --reply-delay 2km";
        QTest::newRow("a delay of a number alone") << QStringList{"--reply-delay", "40"} << 64
                                                   << "bad --reply-delay 40: a time up to 60 s "
                                                      "with its unit";
    }

    void simulatorCommandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        const Run run = RunProgram(QStringLiteral(BRINDLE_SIM_PATH), args);
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe()));
        QVERIFY2((run.out + run.err).contains(says), qPrintable(run.describe()));
    }

    // --reply-delay takes a time with its unit, as every time option does.
    void simulatorReplyDelay() {
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--reply-delay", "3ms"});
        QVERIFY(sim.started());
        const Run run = brindle(socketArgs(sim) << "-d"
                                                << "300ms"
                                                << "-j");
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const double p50 = number(run.json.value(u"latency_us").toObject(), "p50");
        QVERIFY2(p50 >= 3000, qPrintable(QString::number(p50)));
    }

    // --repeat runs the test again and again: each run's report in one
    // JSON document, or each run's text and their spread; the worst run's
    // exit status.
    void repeatedRuns() {
        const Run json = brindle(
            {"run", "driver", "--device", "1", "--duration", "100ms", "--repeat", "3", "--json"});
        QVERIFY2(json.exitStatus == 0, qPrintable(json.describe()));
        QCOMPARE(number(json.json, "repeat"), 3.0);
        QCOMPARE(number(json.json, "exit_status"), 0.0);
        const QJsonArray runs = json.json.value(u"runs").toArray();
        QCOMPARE(runs.size(), 3);
        for (const QJsonValue& run : runs) {
            QVERIFY(number(run.toObject(), "count") > 0);
            QCOMPARE(run.toObject().value(u"end").toString(), QStringLiteral("finished"));
        }
        const Run text =
            brindle({"run", "driver", "--device", "1", "--duration", "100ms", "--repeat", "2"});
        QVERIFY2(text.exitStatus == 0, qPrintable(text.describe()));
        for (const char* says : {"run 1 of 2\nTicks: ", "\nrun 2 of 2\nTicks: ",
                                 "exit statuses 0 0", "msg/sec, ", "% between runs"})
            QVERIFY2(text.out.contains(QLatin1String(says)), says);
        // The worst run decides: a device that is silent fails each run.
        SimProcess sim({"--no-serial", "--fault", "silent", "--tcp", "127.0.0.1:0"});
        QVERIFY(sim.started());
        const Run failing = brindle(socketArgs(sim) << "--duration"
                                                    << "150ms"
                                                    << "--timeout"
                                                    << "50ms"
                                                    << "--repeat"
                                                    << "2"
                                                    << "--json");
        QVERIFY2(failing.exitStatus == 1, qPrintable(failing.describe()));
        QCOMPARE(failing.json.value(u"runs").toArray().size(), 2);
    }

    // A stop during repeated runs ends them: the runs so far are reported,
    // the rest are not made.
    void repeatedRunsStopped() {
        WatchedProgram process(
            QStringLiteral(BRINDLE_APP_PATH),
            {"run", "driver", "--device", "1", "--duration", "1500ms", "--repeat", "10", "--json"});
        QVERIFY(process.started());
        // Stopped once the second run has begun.
        QVERIFY2(process.waitForErrorLine(
                     [](const QByteArray& line) { return line == "brindle: run 2 of 10"; }),
                 qPrintable(process.seen()));
        process.signal(SIGTERM);
        const Run run = process.finish();
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        // The second run, or one after it if the machine was slow to stop
        // it, stopped; those before it finished; not all ten made.
        const QJsonArray runs = run.json.value(u"runs").toArray();
        QVERIFY2(runs.size() >= 2 && runs.size() < 10, qPrintable(run.out.left(300)));
        for (qsizetype i = 0; i < runs.size(); ++i)
            QCOMPARE(runs[i].toObject().value(u"end").toString(),
                     i + 1 < runs.size() ? QStringLiteral("finished")
                                         : QStringLiteral("interrupted"));
    }

    // -o FILE: the JSON report into a file, the text on standard output.
    void jsonIntoAFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run.json"));
        const Run run =
            brindle({"run", "driver", "--device", "1", "--duration", "100ms", "-o", path});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QVERIFY2(run.out.startsWith(QLatin1String("Ticks: ")), qPrintable(run.out));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(number(json, "count") > 0);
        QVERIFY2(run.out.contains(
                     QStringLiteral("exchanges       %1\n").arg(qint64(number(json, "count")))),
                 qPrintable(run.out));
    }

    // `brindle run --help`'s table of exit statuses tells what a stop
    // gives: the row of the status that a run stopped once it had begun
    // ends with, its thresholds held, names Ctrl-C.
    void helpTellsWhatAStopGives() {
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH), {"run", "driver", "--device", "1", "-d",
                                                         "60s", "-i", "100ms", "--json-lines"});
        QVERIFY(process.waitForStarted());
        // It has begun once its first interval is out.
        QByteArray lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            (lines += process.readAllStandardOutput()).contains("\"type\":\"interval\""), 30000);
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        const Run stopped = Finished(process);
        QVERIFY2(stopped.exitStatus >= 0, qPrintable(stopped.describe()));
        const Run help = brindle({"run", "--help"});
        QVERIFY2(help.exitStatus == 0, qPrintable(help.describe()));
        // Each row: its status, then its text, on lines indented under it.
        std::map<int, QString> rows;
        int status = -1;
        const QRegularExpression begins(QStringLiteral("^  ([0-9]+) +(.*)$"));
        for (const QString& line :
             help.out.section(QStringLiteral("Exit status:\n"), 1).split(u'\n')) {
            if (const QRegularExpressionMatch row = begins.match(line); row.hasMatch())
                rows[status = row.captured(1).toInt()] = row.captured(2);
            else if (line.startsWith(QStringLiteral("      ")) && status >= 0)
                rows[status] += u' ' + line.trimmed();
        }
        QVERIFY2(rows.count(stopped.exitStatus), qPrintable(help.out));
        QVERIFY2(rows[stopped.exitStatus].contains(QStringLiteral("Ctrl-C")),
                 qPrintable(QStringLiteral("exit %1: %2")
                                .arg(stopped.exitStatus)
                                .arg(rows[stopped.exitStatus])));
    }

    // Stopped with nothing measured, or below a threshold: judged as a
    // finished run is.
    void interruptedFailing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("says");
        QTest::newRow("no reply came") << "silent" << QStringList{} << "no reply came";
        QTest::newRow("a threshold failed")
            << "none" << QStringList{"--min-rate", "1e9"} << "threshold failed";
    }

    void interruptedFailing() {
        QFETCH(QString, fault);
        QFETCH(QStringList, options);
        QFETCH(QString, says);
        SimProcess sim({"--no-serial", "--fault", fault, "--tcp", "127.0.0.1:0"});
        QVERIFY(sim.started());
        WatchedProgram process(QStringLiteral(BRINDLE_APP_PATH), watched(socketArgs(sim))
                                                                     << "--timeout"
                                                                     << "100ms" << options);
        QVERIFY(process.started());
        // Stopped once it measured: a reply, or a request that timed out.
        QVERIFY2(process.waitForMeasuring(), qPrintable(process.seen()));
        process.signal(SIGINT);
        const Run run = process.finish();
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
    }

    // The line is set to the speed and framing asked for, and its limit is
    // worked out from them; a framing the device does not take is named.
    // (A pseudo-terminal keeps the speed and the stop bits, and refuses
    // parity and 7 data bits; how each framing reaches the line's settings
    // is in the engines' tests.)
    void framing_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<long>("speed");
        QTest::addColumn<QString>("framing");
        QTest::addColumn<int>("bitsPerCharacter");
        QTest::newRow("8N2 at 230400")
            << QStringList{"--stop-bits", "2", "--baud", "230400"} << 230400L << "8N2" << 11;
        QTest::newRow("1200, 8N1") << QStringList{"--baud", "1200"} << 1200L << "8N1" << 10;
        QTest::newRow("7 data bits refused") << QStringList{"--data-bits", "7"} << 0L << "" << 0;
        // A pseudo-terminal keeps no parity: Modbus/RTU stays 8N1 on it.
        QTest::newRow("rtu on a pseudo-terminal: 8N1")
            << QStringList{"--protocol", "rtu"} << 9600L << "8N1" << 10;
    }

    void framing() {
        QFETCH(QStringList, options);
        QFETCH(long, speed);
        QFETCH(QString, framing);
        QFETCH(int, bitsPerCharacter);
        PtyPeer peer; // answers nothing: the run goes on until stopped, once the line is seen
        QVERIFY(peer.ok());
        WatchedProgram process(QStringLiteral(BRINDLE_APP_PATH),
                               QStringList{"run", "serial", "--device", peer.device(), "--duration",
                                           "60s", "--timeout", "100ms", "--json"} +
                                   options);
        QVERIFY(process.started());
        if (framing.isEmpty()) {
            const Run run = process.finish();
            QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
            QVERIFY2(run.err.contains(QLatin1String("refused the data bits of the settings "
                                                    "\"9600,n,7,1\": the device does not take "
                                                    "them")),
                     qPrintable(run.err));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.lineFraming(), framing, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.lineSpeed(), speed, 60000);
        process.signal(SIGINT);
        const Run run = process.finish();
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe())); // no reply came
        QCOMPARE(run.json.value(u"settings").toObject().value(u"framing").toString(), framing);
        const QJsonObject line = run.json.value(u"line").toObject();
        QCOMPARE(number(line, "bits_per_character"), double(bitsPerCharacter));
        QCOMPARE(number(line, "bits_per_second"), double(speed));
    }

    // A run that reconnects goes on after its module hung up or stopped
    // answering: each outage is counted, and no tick and no response time
    // holds the time down.
    void reconnects_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        // 20 replies a connection: 50 take three connections, two outages.
        QTest::newRow("hangups") << "hangup" << QStringList{"-c", "50"} << 0;
        QTest::newRow("hangups, more than allowed")
            << "hangup" << QStringList{"-c", "50", "--max-outages", "1"} << 1;
        // Three time-outs in a row lose it; no reply ever came: nothing
        // measured. A cycle of losing it and trying again takes 250 ms.
        QTest::newRow("silent") << "silent"
                                << QStringList{"--duration", "3s",        "--reconnect-after",
                                               "3",          "--timeout", "50ms"}
                                << 1;
    }

    void reconnects() {
        QFETCH(QString, fault);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--fault", fault});
        QVERIFY(sim.started());
        QElapsedTimer lifetime;
        lifetime.start();
        const Run run = brindle(socketArgs(sim) << "--json"
                                                << "--reconnect" << options);
        const double lifetimeMs = double(lifetime.elapsed());
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe()));
        QVERIFY(run.json.value(u"completed").toBool());
        const QJsonObject outages = run.json.value(u"outages").toObject();
        QVERIFY2(number(outages, "count") >= 2, qPrintable(run.out));
        QVERIFY(number(outages, "longest_ms") >= 99); // the first wait before it tries again
        QVERIFY(number(outages, "total_ms") >= number(outages, "longest_ms"));
        // Up and down, the run's time was within the program's lifetime: a
        // tick that went on while it was down would count that time twice
        // (each outage rounds to a ms).
        const double lasted = number(run.json, "ticks") + number(outages, "total_ms");
        QVERIFY2(lasted <= lifetimeMs + number(outages, "count"),
                 qPrintable(QStringLiteral("%1 ms up and down in %2 ms: %3")
                                .arg(lasted)
                                .arg(lifetimeMs)
                                .arg(run.out)));
        QCOMPARE(number(run.json.value(u"latency_us").toObject(), "count"),
                 number(run.json, "count"));
        if (fault == QLatin1String("hangup")) {
            QCOMPARE(number(run.json, "count"), 50.0);
        } else {
            QCOMPARE(number(run.json, "count"), 0.0);
            QVERIFY(number(run.json, "timeouts") >= 3 * number(outages, "count"));
            // Its time down counts towards its duration, which it lasted.
            QVERIFY2(lasted >= 3000 - number(outages, "count"), qPrintable(run.out));
        }
    }

    // The module goes away and comes back on its port: one outage, and the
    // run measures before and after it.
    void reconnectsToARestartedModule() {
        auto sim = std::make_unique<SimProcess>(QStringList{"--no-serial", "--tcp", "127.0.0.1:0"});
        QVERIFY(sim->started());
        const QString address = sim->tcpHost() + QLatin1Char(':') + sim->tcpPort();
        WatchedProgram process(
            QStringLiteral(BRINDLE_APP_PATH),
            watched(socketArgs(*sim), QStringLiteral("60s"), QStringLiteral("500ms"))
                << "--reconnect");
        QVERIFY(process.started());
        const auto up = [](const QJsonObject& interval) {
            return number(interval, "exchanges") > 0;
        };
        QJsonObject before, gone, after;
        QVERIFY2(process.waitForInterval(up, &before), qPrintable(process.seen()));
        sim.reset();
        // A whole interval with no reply: it is down.
        QVERIFY2(process.waitForInterval(
                     [](const QJsonObject& interval) {
                         return number(interval, "exchanges") == 0 &&
                                number(interval, "down_ms") > 0;
                     },
                     &gone),
                 qPrintable(process.seen()));
        sim = std::make_unique<SimProcess>(QStringList{"--no-serial", "--tcp", address});
        QVERIFY(sim->started());
        QVERIFY2(process.waitForInterval(up, &after), qPrintable(process.seen()));
        process.signal(SIGINT);
        const Run run = process.finish();
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QJsonObject outages = run.json.value(u"outages").toObject();
        QCOMPARE(number(outages, "count"), 1.0);
        QVERIFY2(number(outages, "total_ms") > 0, qPrintable(run.out));
        // Exchanges before it went, none in one interval at least, then
        // exchanges again.
        QStringList seconds;
        for (const QJsonValue& interval : run.json.value(u"intervals").toArray())
            seconds << (interval.toObject().value(u"exchanges").toDouble() > 0 ? "up" : "down");
        const QString pattern = seconds.join(QLatin1Char(' '));
        QVERIFY2(QRegularExpression(QStringLiteral("^up .*down.* up")).match(pattern).hasMatch(),
                 qPrintable(pattern));
        QCOMPARE(number(run.json.value(u"latency_us").toObject(), "count"),
                 number(run.json, "count"));
        // The outage is placed in the run's time: after the interval seen
        // up before the module went, ending after the one seen down and by
        // the end of the one seen up again; the intervals say how much of
        // each it took.
        const QJsonArray list = outages.value(u"list").toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject span = list[0].toObject();
        QVERIFY2(number(span, "start_s") >= number(before, "end_s") &&
                     number(span, "end_s") >= number(gone, "end_s") &&
                     number(span, "end_s") <= number(after, "end_s"),
                 qPrintable(run.out));
        // Each time is rounded to the millisecond on its own.
        QVERIFY2(std::abs((number(span, "end_s") - number(span, "start_s")) * 1000 -
                          number(outages, "total_ms")) <= 1.5,
                 qPrintable(run.out));
        QVERIFY(span.value(u"came_back").toBool());
        double down = 0;
        for (const QJsonValue& interval : run.json.value(u"intervals").toArray())
            down += number(interval.toObject(), "down_ms");
        QVERIFY2(std::abs(down - number(outages, "total_ms")) < 5, qPrintable(run.out));
        // The request out when the module went is counted as lost.
        QCOMPARE(number(run.json, "lost_requests"), 1.0);
    }

    // The module goes away and never comes back: the run ends on time with
    // what it measured, but it is no success, and it says when it lost it.
    void aModuleThatNeverComesBack() {
        auto sim = std::make_unique<SimProcess>(QStringList{"--no-serial", "--tcp", "127.0.0.1:0"});
        QVERIFY(sim->started());
        // Long enough to be still going when its first interval is seen,
        // however slow the machine.
        WatchedProgram process(
            QStringLiteral(BRINDLE_APP_PATH),
            watched(socketArgs(*sim), QStringLiteral("5s"), QStringLiteral("500ms"))
                << "--reconnect");
        QVERIFY(process.started());
        QVERIFY2(process.waitForInterval(
                     [](const QJsonObject& interval) { return number(interval, "exchanges") > 0; }),
                 qPrintable(process.seen()));
        sim.reset();
        const Run run = process.finish();
        QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QLatin1String("never came back")), qPrintable(run.err));
        QVERIFY(number(run.json, "count") > 0);
        const QJsonArray list = run.json.value(u"outages").toObject().value(u"list").toArray();
        QCOMPARE(list.size(), 1);
        QVERIFY(!list[0].toObject().value(u"came_back").toBool(true));
        // The last intervals were all down. (Their times are written to the
        // ms, their time down to a tenth of one: a short last interval,
        // when the run ended a few ms late, can seem a ms longer than it was.)
        const QJsonArray intervals = run.json.value(u"intervals").toArray();
        QVERIFY(!intervals.isEmpty());
        const QJsonObject last = intervals.last().toObject();
        QCOMPARE(number(last, "exchanges"), 0.0);
        QVERIFY2(number(last, "down_ms") >=
                     0.99 * (number(last, "end_s") - number(last, "start_s")) * 1000 - 1,
                 qPrintable(run.out));
    }

    // With --reconnect a module that is down when the run starts is an
    // outage from the start: the run waits for it, measures once it comes,
    // and says so; one that never comes fails the run as never reached.
    void aModuleDownAtTheStart_data() {
        QTest::addColumn<bool>("comes");
        QTest::newRow("it comes after a second") << true;
        QTest::newRow("it never comes") << false;
    }

    void aModuleDownAtTheStart() {
        QFETCH(bool, comes);
        const QString port = QString::number(ClosedPort());
        QTemporaryDir dir;
        const QString metrics = dir.filePath(QStringLiteral("soak.prom"));
        const double startedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1e3;
        WatchedProgram process(
            QStringLiteral(BRINDLE_APP_PATH),
            watched({"run", "socket", "127.0.0.1:" + port, "--reconnect", "--metrics", metrics},
                    QStringLiteral("5s"), QStringLiteral("500ms")));
        QVERIFY(process.started());
        std::unique_ptr<SimProcess> sim;
        // The module comes once the run has been down a whole interval.
        QJsonObject down;
        if (comes) {
            QVERIFY2(
                process.waitForInterval(
                    [](const QJsonObject& interval) { return number(interval, "down_ms") > 0; },
                    &down),
                qPrintable(process.seen()));
            sim = std::make_unique<SimProcess>(
                QStringList{"--no-serial", "--tcp", "127.0.0.1:" + port});
            QVERIFY(sim->started());
        }
        const Run run = process.finish();
        const double endedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1e3;
        QVERIFY2(run.exitStatus == (comes ? 0 : 1), qPrintable(run.describe()));
        const QJsonArray list = run.json.value(u"outages").toObject().value(u"list").toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject outage = list[0].toObject();
        QCOMPARE(number(outage, "start_s"), 0.0);
        QCOMPARE(outage.value(u"came_back").toBool(), comes);
        QVERIFY(number(outage, "failed_tries") >= 1);
        QFile file(metrics);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        if (comes) {
            QVERIFY(number(run.json, "count") > 0);
            QVERIFY(number(outage, "end_s") >= number(down, "end_s"));
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\nbrindle_up\\{.*\\} 1\n"))),
                     qPrintable(text));
            // When the last good reply came: during the run.
            const QRegularExpressionMatch last =
                QRegularExpression(
                    QStringLiteral("\nbrindle_last_success_timestamp_seconds\\{.*\\} "
                                   "([0-9.]+)\n"))
                    .match(text);
            QVERIFY2(last.hasMatch(), qPrintable(text));
            const double at = last.captured(1).toDouble();
            QVERIFY2(at >= startedAt - 0.001 && at <= endedAt + 0.001,
                     qPrintable(QStringLiteral("%1 in %2 to %3")
                                    .arg(at, 0, 'f', 3)
                                    .arg(startedAt, 0, 'f', 3)
                                    .arg(endedAt, 0, 'f', 3)));
        } else {
            QCOMPARE(number(run.json, "count"), 0.0);
            QVERIFY2(run.err.contains(u"the device was never reached before the run's end"),
                     qPrintable(run.err));
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\nbrindle_up\\{.*\\} 0\n"))),
                     qPrintable(text));
            QVERIFY(!text.contains(u"brindle_last_success_timestamp_seconds{"));
        }
        // One notation for every bound: decimal, never an exponent.
        const QRegularExpression bound(QStringLiteral("le=\"([^\"]*)\""));
        int bounds = 0;
        for (auto it = bound.globalMatch(text); it.hasNext(); ++bounds) {
            const QString le = it.next().captured(1);
            QVERIFY2(le == QLatin1String("+Inf") ||
                         QRegularExpression(QStringLiteral("^[0-9]+(\\.[0-9]*[1-9])?$"))
                             .match(le)
                             .hasMatch(),
                     qPrintable(le));
        }
        QVERIFY(bounds > 10);
    }

    // The intervals follow each other from the run's start to its end, and
    // what they hold adds up to the run's figures; only a last one cut by
    // the run's end is partial.
    // (A loaded machine may end the run a few ms after its time: what it
    // measured then is a last, short interval of its own, partial.)
    void intervals_data() {
        QTest::addColumn<QString>("duration");
        QTest::addColumn<int>("whole");   // intervals of 250 ms, none partial
        QTest::addColumn<double>("rest"); // seconds of the run after them
        QTest::newRow("1.1 s by 250 ms") << "1.1s" << 4 << 0.1;
        QTest::newRow("1 s by 250 ms") << "1s" << 4 << 0.0;
    }

    void intervals() {
        QFETCH(QString, duration);
        QFETCH(int, whole);
        QFETCH(double, rest);
        const Run run = brindle({"run", "driver", "--device", "1", "--duration", duration,
                                 "--interval", "250ms", "--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        // (A loaded machine may end the run later than its time: more whole
        // intervals, then.)
        const QJsonArray intervals = run.json.value(u"intervals").toArray();
        QVERIFY2(intervals.size() >= whole + (rest > 0 ? 1 : 0), qPrintable(run.out.left(2000)));
        double start = 0;
        double exchanges = 0;
        for (qsizetype i = 0; i < intervals.size(); ++i) {
            const QJsonObject interval = intervals[i].toObject();
            QCOMPARE(number(interval, "start_s"), start);
            start = number(interval, "end_s");
            const bool last = i + 1 == intervals.size();
            const bool partial = interval.value(u"partial").toBool();
            QVERIFY(!partial || last);
            if (last && rest > 0)
                QVERIFY(partial);
            if (!partial) // the last may end a tick before its time, with the run
                QVERIFY2(std::abs(start - 0.25 * double(i + 1)) <= 0.002,
                         qPrintable(QString::number(start)));
            else
                QVERIFY2(start > number(interval, "start_s"), qPrintable(QString::number(start)));
            exchanges += number(interval, "exchanges");
            QVERIFY(number(interval, "max_us") >= number(interval, "p99_us"));
            QCOMPARE(number(interval, "down_ms"), 0.0);
        }
        const double lasted = 0.25 * whole + rest;
        // The last interval ends with the run, however late a loaded
        // machine let it stop.
        const double ticks = number(run.json, "ticks") / 1000;
        QVERIFY2(start >= lasted - 0.002 && start <= ticks + 0.002,
                 qPrintable(QStringLiteral("ends at %1 s, the run at %2 s").arg(start).arg(ticks)));
        QCOMPARE(exchanges, number(run.json, "count"));
        QCOMPARE(intervals[0].toObject().value(u"rate").toDouble(),
                 intervals[0].toObject().value(u"exchanges").toDouble() * 4);
    }

    // The table's rows are labelled in seconds with the decimals that the
    // interval needs: a quarter of a second is 0.25, not 0.3.
    void intervalLabels_data() {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QStringList>("labels"); // those of the first rows
        QTest::newRow("250ms") << "250ms"
                               << "600ms" << QStringList{"0.00-0.25", "0.25-0.50"};
        QTest::newRow("100ms") << "100ms"
                               << "300ms" << QStringList{"0.0-0.1", "0.1-0.2"};
        QTest::newRow("5ms") << "5ms"
                             << "20ms" << QStringList{"0.000-0.005", "0.005-0.010"};
        QTest::newRow("1.5s") << "1.5s"
                              << "1600ms" << QStringList{"0.0-1.5"};
        QTest::newRow("1s") << "1s"
                            << "1100ms" << QStringList{"0.0-1.0"};
    }

    void intervalLabels() {
        QFETCH(QString, interval);
        QFETCH(QString, duration);
        QFETCH(QStringList, labels);
        const Run run = brindle(
            {"run", "driver", "--device", "1", "--duration", duration, "--interval", interval});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QStringList rows = run.out.section(QStringLiteral("bad replies\n"), 1).split(u'\n');
        QVERIFY2(rows.size() > labels.size(), qPrintable(run.out));
        for (qsizetype i = 0; i < labels.size(); ++i)
            QCOMPARE(rows[i].trimmed().section(u' ', 0, 0), labels[i]);
    }

    // An output that takes nothing for a while (a pipe whose reader is
    // busy) does not hold the run: it measures all along, and every line
    // comes once the reader reads.
    void intervalLinesToABusyReader() {
        const Run run = RunProgram(
            QStringLiteral("/bin/sh"),
            {"-c", QStringLiteral("'%1' run driver --device 1 -d 2s -i 1ms --json-lines | "
                                  "(sleep 2; cat)")
                       .arg(QStringLiteral(BRINDLE_APP_PATH))});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.err));
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 1500);
        const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        QCOMPARE(summary.value(u"type").toString(), QStringLiteral("summary"));
        QCOMPARE(lines.size() - 1, summary.value(u"intervals").toArray().size());
        // Every 100 ms of the run had exchanges, the last partial one aside.
        const QJsonArray steps = summary.value(u"timeline_100ms").toArray();
        QVERIFY(steps.size() >= 20);
        for (qsizetype i = 0; i + 1 < steps.size(); ++i)
            QVERIFY2(steps[i].toDouble() > 0,
                     qPrintable(QStringLiteral("step %1 is empty").arg(i)));
    }

    // A run killed midway still leaves every interval it finished, each a
    // whole line that parses.
    // --percentiles names the quantiles of every output: the text, the
    // JSON, each interval, the metrics' summary and compare; and each
    // interval's buckets add up to the run's histogram, exactly, on one
    // loop and on two.
    void percentileLists_data() {
        QTest::addColumn<QString>("test");
        QTest::newRow("the simulated board") << "driver";
        QTest::newRow("two targets on two loops") << "fleet";
    }

    void percentileLists() {
        QFETCH(QString, test);
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(sim.started());
        QStringList args = test == u"driver" ? QStringList{"run", "driver", "--device", "1"}
                                             : QStringList{"run", "socket", "--loops", "2"};
        if (test == u"fleet")
            for (const QString& port : sim.tcpPorts())
                args << "--target" << sim.tcpHost() + QLatin1Char(':') + port;
        QTemporaryDir dir;
        const QString metrics = dir.filePath(QStringLiteral("run.prom"));
        const Run run = brindle(args + QStringList{"--percentiles", "99.99,50", "--duration", "1s",
                                                   "--interval", "250ms", "--json-lines",
                                                   "--metrics", metrics});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 5, qPrintable(run.out.left(2000)));
        const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        QCOMPARE(summary.value(u"settings").toObject().value(u"percentiles").toString(),
                 QStringLiteral("50,99.99"));
        const QJsonObject latency = summary.value(u"latency_us").toObject();
        QVERIFY(latency.contains(u"p50") && latency.contains(u"p9999"));
        QVERIFY(!latency.contains(u"p99") && !latency.contains(u"p90"));
        QVERIFY(number(latency, "p9999") >= number(latency, "p50"));
        QVERIFY(number(latency, "p9999") <= number(latency, "max"));

        // The intervals' buckets, added up: the run's histogram.
        std::map<double, qint64> added;
        for (const QString& line : lines.mid(0, lines.size() - 1)) {
            const QJsonObject interval = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(interval.value(u"type").toString(), QStringLiteral("interval"));
            QVERIFY(interval.contains(u"p50_us") && interval.contains(u"p9999_us"));
            QVERIFY(!interval.contains(u"p99_us"));
            qint64 held = 0;
            for (const QJsonValue bucket : interval.value(u"latency_histogram_us").toArray()) {
                added[bucket[0].toDouble()] += bucket[1].toInteger();
                held += bucket[1].toInteger();
            }
            QCOMPARE(held, interval.value(u"exchanges").toInteger());
        }
        std::map<double, qint64> whole;
        for (const QJsonValue bucket : summary.value(u"latency_histogram_us").toArray())
            whole[bucket[0].toDouble()] += bucket[1].toInteger();
        QVERIFY(!whole.empty());
        QVERIFY(added == whole);

        // The summary of the last interval, beside the histogram.
        QFile prom(metrics);
        QVERIFY(prom.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(prom.readAll());
        QVERIFY(text.contains(u"# TYPE brindle_interval_response_seconds summary"));
        for (const char* quantile : {"quantile=\"0.5\"}", "quantile=\"0.9999\"}"})
            QVERIFY2(text.contains(QLatin1String(quantile)), quantile);
        QVERIFY(!text.contains(u"quantile=\"0.99\"}"));

        // The text, and compare, with the quantiles asked.
        const Run textRun =
            brindle(args + QStringList{"--percentiles", "50,99.99", "--duration", "300ms"});
        QVERIFY2(textRun.exitStatus == 0, qPrintable(textRun.describe()));
        QVERIFY2(QRegularExpression(QStringLiteral("\\n\\s+p50 [0-9.]+, p99\\.99 [0-9.]+\\n"))
                     .match(textRun.out)
                     .hasMatch(),
                 qPrintable(textRun.out));
        const QString lined = writeFile(dir, QStringLiteral("run.jsonl"), run.out);
        const Run compared = brindle({"compare", lined, lined, "--percentiles", "99.9,99.99"});
        QVERIFY2(compared.exitStatus == 0, qPrintable(compared.describe()));
        QVERIFY2(compared.out.contains(u"p99.9 (us)") && compared.out.contains(u"p99.99 (us)") &&
                     !compared.out.contains(u"p50 (us)"),
                 qPrintable(compared.out));
    }

    void jsonLinesOfAKilledRun() {
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      {"run", "driver", "--device", "1", "--duration", "60s", "--interval", "100ms",
                       "--json-lines"});
        QVERIFY(process.waitForStarted());
        QByteArray out;
        while (out.count('\n') < 3 && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
        out += process.readAllStandardOutput();
        QVERIFY2(out.endsWith('\n'), out.constData());
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QVERIFY(lines.size() >= 3);
        double start = 0;
        for (const QByteArray& line : lines) {
            QJsonParseError error{};
            const QJsonObject interval = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            QCOMPARE(interval.value(u"type").toString(), QStringLiteral("interval"));
            QCOMPARE(number(interval, "start_s"), start);
            start = number(interval, "end_s");
        }
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
