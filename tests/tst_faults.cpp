// SPDX-License-Identifier: GPL-3.0-or-later
// Each test's handling of a module that misbehaves (brindle-sim --fault),
// and closing the window in the middle of each kind of run.
#include "SimProcess.h"
#include "platform/netdio/ModbusNetDio.h"
#include "support/ListChoice.h"
#include "support/OpenFiles.h"
#include "support/UnansweredPort.h"
#include "support/WaitUntil.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

namespace {

// How a run against a faulty module is expected to end: with a finished report, still pending
// after half a second, or with a fixed failure text. The rows carry it as an int, so the enum
// needs no metatype registration.
enum Outcome { Report, Waits, Fails };

// Turns on one side of the simulator and switches the other off. Port 0 lets the system pick a
// free port, so the window's options have to be taken from the running simulator.
QStringList simArgs(const QString& fault, bool serial) {
    QStringList args{QStringLiteral("--fault"), fault};
    if (serial)
        args << QStringLiteral("--no-tcp");
    else
        args << QStringLiteral("--no-serial") << QStringLiteral("--tcp")
             << QStringLiteral("127.0.0.1:0");
    return args;
}

// Shared by both tables. The order here is the order of values in each row, and the names have to
// match the QFETCH calls.
void addRows() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("tickStep"); // clock per exchange: 1000 ends a run after 5
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text"); // the failure text, or the box's text
}

bool isReport(const QString& text) {
    return text.startsWith(QLatin1String("Ticks: "));
}

// Ticks and Count of a report, or -1.
int reported(const QString& text, int which) {
    // The pattern needs the line break after the count, so a report cut off there gives -1, which
    // equals no expected ticks or number of boxes. "Ticks: 5000, Count: 5" and a line break give
    // 5000 for group 1 and 5 for group 2.
    static const QRegularExpression report(QStringLiteral("^Ticks: (\\d+), Count: (\\d+)\r\n"));
    const auto m = report.match(text);
    return m.hasMatch() ? m.captured(which).toInt() : -1;
}
int reportedTicks(const QString& text) {
    return reported(text, 1);
}
int reportedCount(const QString& text) {
    return reported(text, 2);
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void serial_data() {
        addRows();
        QTest::newRow("none") << "none" << 1000 << int(Report) << "";
        QTest::newRow("silent") << "silent" << 1000 << int(Waits) << "";
        QTest::newRow("short") << "short" << 1000 << int(Waits) << "";
        QTest::newRow("double") << "double" << 1000 << int(Report) << "";
        QTest::newRow("garbage") << "garbage" << 1000 << int(Report) << "";
        QTest::newRow("split") << "split" << 1000 << int(Report) << "";
        // A step of 100 stretches the run to 50 exchanges, which leaves the hang-up time to come
        // before a report would.
        QTest::newRow("hangup") << "hangup" << 100 << int(Fails) << "Unknown error";
        // With 2500 ticks per exchange two slow replies fill the window, which keeps the real
        // waiting short.
        QTest::newRow("slow") << "slow" << 2500 << int(Report) << "";
    }

    void serial() {
        QFETCH(QString, fault);
        QFETCH(int, tickStep);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        SimProcess sim(simArgs(fault, true));
        QVERIFY(sim.started());
        WindowFixture f(SimSerialOptions(sim));
        QVERIFY(f.showActive());
        f.ticks.setNext(1000, tickStep);
        f.c().cmdSerTest->click();
        if (outcome == Waits) {
            // Nothing comes that could end the wait: no event to wait for,
            // so a while to let one come that should not (a slow machine
            // only makes the check easier to pass).
            QTest::qWait(500);
            QCOMPARE(f.text1(), QStringLiteral("Please wait..."));
            QVERIFY(ThisProcessHolds(sim.serialDevice()));
            // No exchange was completed: the clock was read at the start only.
            QCOMPARE(f.ticks.reads(), 1);
        } else {
            QVERIFY(WaitUntil([&] { return !ThisProcessHolds(sim.serialDevice()); }, 60000));
            if (outcome == Report) {
                QVERIFY2(isReport(f.text1()), qPrintable(f.text1()));
                QCOMPARE(reportedTicks(f.text1()), 5000 / tickStep * tickStep);
            } else {
                QCOMPARE(f.text1(), text);
            }
        }
        // The window still answers: a click on another section runs.
        f.c().cmdTCPTest->click();
        QVERIFY(!f.netdio.calls.isEmpty());
    }

    void socket_data() {
        addRows();
        QTest::newRow("none") << "none" << 1000 << int(Report) << "";
        QTest::newRow("silent") << "silent" << 1000 << int(Waits) << "";
        // A Modbus/TCP reply with one data byte has 10 bytes, so 9 is one byte short, 20 is two
        // replies taken together and 5 is half of one. A Waits row can still expect a box: the box
        // appears and the run stays pending.
        QTest::newRow("short") << "short" << 1000 << int(Waits) << "Error! Received 9 bytes";
        QTest::newRow("double") << "double" << 1000 << int(Waits) << "Error! Received 20 bytes";
        QTest::newRow("garbage") << "garbage" << 1000 << int(Report) << "";
        QTest::newRow("split") << "split" << 1000 << int(Report) << "Error! Received 5 bytes";
        QTest::newRow("hangup") << "hangup" << 100 << int(Fails)
                                << "Connection closed by the module";
        QTest::newRow("slow") << "slow" << 2500 << int(Report) << "";
    }

    void socket() {
        QFETCH(QString, fault);
        QFETCH(int, tickStep);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        SimProcess sim(simArgs(fault, false));
        QVERIFY(sim.started());
        WindowFixture f(SimTcpOptions(sim));
        QVERIFY(f.showActive());
        f.c().optWinsock->click();
        f.ticks.setNext(1000, tickStep);
        f.c().cmdTCPTest->click();
        switch (outcome) {
        case Waits:
            // A reply that does not end the wait says so in a box: that
            // comes first. Otherwise nothing comes to wait for: a while to
            // let something come that should not (a slow machine only
            // makes the check easier to pass).
            if (text.isEmpty())
                QTest::qWait(500);
            else
                QVERIFY(WaitUntil([&] { return !f.notifier.boxes.isEmpty(); }, 60000));
            QCOMPARE(f.text1(), QStringLiteral("Please wait..."));
            QCOMPARE(f.ticks.reads(), 1);
            if (text.isEmpty())
                QVERIFY(f.notifier.boxes.isEmpty());
            else
                QCOMPARE(f.notifier.boxes.value(0).text, text);
            break;
        case Report:
            QVERIFY(WaitUntil([&] { return isReport(f.text1()); }, 60000));
            QCOMPARE(reportedTicks(f.text1()), 5000 / tickStep * tickStep);
            if (!text.isEmpty()) {
                // Every reply came in two pieces: a box for the first, then on.
                QCOMPARE(f.notifier.boxes.size(), reportedCount(f.text1()));
                QCOMPARE(f.notifier.boxes.value(0).text, text);
            }
            break;
        case Fails:
            QVERIFY(WaitUntil([&] { return f.text1() == text; }, 60000));
            break;
        }
        f.c().optNETDIO->click();
        f.c().cmdTCPTest->click();
        QVERIFY(!f.netdio.calls.isEmpty());
    }

    // A server that stops answering holds the library test for its
    // receive time-out, then the read fails.
    void librarySilentServer() {
        SimProcess sim(simArgs(QStringLiteral("silent"), false));
        QVERIFY(sim.started());
        ModbusNetDio library;
        WindowFixture f(SimTcpOptions(sim), Clock::Real, &library);
        QElapsedTimer timer;
        timer.start();
        f.c().cmdTCPTest->click();
        const qint64 took = timer.elapsed();
        QCOMPARE(f.text1(), QStringLiteral("NETDIO_ReadCoil() Failure !"));
        // Its time-out at least (a timer never fires early; how much later
        // the machine lets it end says nothing).
        QVERIFY2(took >= 1900, qPrintable(QString::number(took)));
        QCOMPARE(f.notifier.beeps, 1);
    }

    // A host that does not answer the connection: "Can't connect" and a
    // beep once the 2000 ms connect time-out has passed.
    void libraryHostDoesNotAnswer() {
        UnansweredPort unanswered;
        QVERIFY(unanswered.ok());
        ModbusNetDio library;
        FormOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = unanswered.portText();
        WindowFixture f(options, Clock::Real, &library);
        QElapsedTimer timer;
        timer.start();
        f.c().cmdTCPTest->click();
        const qint64 took = timer.elapsed();
        QCOMPARE(f.text1(), QStringLiteral("Can't connect 127.0.0.1:") + unanswered.portText());
        QCOMPARE(f.notifier.beeps, 1);
        QVERIFY2(took >= 1900, qPrintable(QString::number(took)));
    }

    // The library and port tests hold the window for their run; a close
    // asked for meanwhile is taken once the run is over.
    void closeDuringBlockingRun_data() {
        QTest::addColumn<bool>("driver");
        QTest::newRow("library test") << false;
        QTest::newRow("port read test") << true;
    }

    void closeDuringBlockingRun() {
        QFETCH(bool, driver);
        WindowFixture f;
        f.dio.devices = {{1, "Board"}};
        QVERIFY(f.showActive());
        f.ticks.setNext(1000, 1);
        auto askToClose = [&f] {
            QMetaObject::invokeMethod(f.window.get(), &QWidget::close, Qt::QueuedConnection);
        };
        if (driver) {
            choose(f.c().lstDevice, 0);
            f.dio.onRead = [&] {
                if (f.dio.readPorts.size() == 10)
                    askToClose();
            };
            f.c().cmdDLLTest->click();
        } else {
            f.netdio.onRead = [&] {
                if (f.netdio.reads == 10)
                    askToClose();
            };
            f.c().cmdTCPTest->click();
        }
        QVERIFY(isReport(f.text1()));
        QVERIFY(f.window->isVisible());
        QVERIFY(WaitUntil([&] { return !f.window->isVisible(); }, 60000));
    }

    // Closing the window while the socket test waits for its connection
    // ends the wait.
    void closeWhileConnecting() {
        WindowFixture f;
        QVERIFY(f.showActive());
        f.c().optWinsock->click();
        f.c().tbHost->setText(QStringLiteral("127.0.0.1"));
        UnansweredPort unanswered;
        QVERIFY(unanswered.ok());
        f.c().tbPort->setText(unanswered.portText());
        // Closed once it says it is connecting.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, f.window.get(), [&] {
            if (f.text1() == QLatin1String("Connecting with 127.0.0.1"))
                f.window->close();
        });
        closer.start(5);
        f.c().cmdTCPTest->click();
        QCOMPARE(f.text1(), QStringLiteral("Connecting with 127.0.0.1"));
        QVERIFY(WaitUntil([&] { return !f.window->isVisible(); }, 60000));
        closer.stop();
        // The attempt ended with the window: nothing is reported for it.
        // Nothing comes to wait for: a while to let a report come that
        // should not (a slow machine only makes the check easier to pass).
        QTest::qWait(100);
        QCOMPARE(f.text1(), QStringLiteral("Connecting with 127.0.0.1"));
    }
};

// Widgets need a full application object, which the guiless variant of this macro does not create.
QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
