// SPDX-License-Identifier: GPL-3.0-or-later
// Whole serial runs on the real clock against brindle-sim.
#include "SimProcess.h"
#include "support/OpenFiles.h"
#include "support/WindowFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

// Each data row builds its own simulator and window, so nothing carries over between protocols.
class TestSerialEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void run_data() {
        QTest::addColumn<bool>("modbus");
        QTest::newRow("ASCII") << false;
        QTest::newRow("Modbus/RTU") << true;
    }

    void run() {
        QFETCH(bool, modbus);
        SimProcess sim({QStringLiteral("--no-tcp")});
        QVERIFY(sim.started());
        WindowFixture f(SimSerialOptions(sim), Clock::Real);
        QVERIFY(f.showActive());
        // The ASCII row clicks nothing and relies on the window's default choice.
        if (modbus)
            f.c().optModbus->click();
        f.c().cmdSerTest->click();
        QCOMPARE(f.text1(), QStringLiteral("Please wait..."));
        QVERIFY(ThisProcessHolds(sim.serialDevice()));
        // The wait keeps the event loop turning, which the run needs to progress.
        QTRY_VERIFY_WITH_TIMEOUT(f.text1().startsWith(QLatin1String("Ticks: ")), 60000);
        static const QRegularExpression report(
            QStringLiteral("^Ticks: (\\d+), Count: (\\d+)\r\nPerformance: \\d+\\.\\d{3} msg/sec$"));
        const auto match = report.match(f.text1());
        QVERIFY2(match.hasMatch(), qPrintable(f.text1()));
        // Only a lower bound holds: the run ends at the first reply at or past 5000 ticks, so 5003
        // is fine.
        QVERIFY(match.captured(1).toInt() >= 5000);
        // Over 5 seconds this asks for just over 20 exchanges a second; exactly 100 fails.
        QVERIFY(match.captured(2).toInt() > 100);
        // The port is closed once the run is over.
        QVERIFY(!ThisProcessHolds(sim.serialDevice()));
    }
};

// Widgets need the full application object, not the GUI-less main.
QTEST_MAIN(TestSerialEndToEnd)
#include "tst_serial_e2e.moc"
