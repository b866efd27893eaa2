// Whole serial runs on the real clock against brindle-sim.
#include "support/SimProcess.h"
#include "support/WindowFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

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
        WindowFixture f(sim.serialOptions(), Clock::Real);
        QVERIFY(f.showActive());
        if (modbus)
            f.window->optModbus->click();
        f.window->cmdSerTest->click();
        QCOMPARE(f.text1(), QStringLiteral("Please wait..."));
        QTRY_VERIFY_WITH_TIMEOUT(f.text1().startsWith(QLatin1String("Ticks: ")), 10000);
        static const QRegularExpression report(
            QStringLiteral("^Ticks: (\\d+), Count: (\\d+)\r\nPerformance: \\d+\\.\\d{3} msg/sec$"));
        const auto match = report.match(f.text1());
        QVERIFY2(match.hasMatch(), qPrintable(f.text1()));
        QVERIFY(match.captured(1).toInt() >= 5000);
        QVERIFY(match.captured(1).toInt() < 5500);
        QVERIFY(match.captured(2).toInt() > 100);
        QVERIFY(!f.window->MSComm1->PortOpen());
    }
};

QTEST_MAIN(TestSerialEndToEnd)
#include "tst_serial_e2e.moc"
