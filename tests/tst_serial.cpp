// The serial test over a real pseudo-terminal pair, with the test playing
// the module on the far end.
#include "platform/SerialControl.h"
#include "support/PtyPeer.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

const QByteArray rtuRequest = QByteArray::fromHex("010200000008"
                                                  "79CC");

struct SerialFixture {
    PtyPeer com1;
    PtyPeer com2;
    WindowFixture f{optionsFor(com1.device(), com2.device())};

    static FormOptions optionsFor(const QString& d1, const QString& d2) {
        FormOptions options;
        options.serialPorts = SerialPortMap{d1, d2};
        return options;
    }
    frmPerf& w() { return *f.window; }
    TestState& state() { return f.window->state(); }
    // Clicks Test and returns the first request as the module receives it.
    QByteArray start(PtyPeer& peer, int requestLength) {
        w().cmdSerTest->click();
        return peer.read(requestLength);
    }
};

} // namespace

class TestSerial : public QObject {
    Q_OBJECT

private slots:
    void requestOnTheWire_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("modbus");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("threshold");
        QTest::newRow("ASCII 0") << "0" << false << QByteArray("$006\r") << 8;
        QTest::newRow("ASCII 7") << "7" << false << QByteArray("$076\r") << 8;
        QTest::newRow("ASCII 10 in decimal") << "10" << false << QByteArray("$106\r") << 8;
        QTest::newRow("ASCII 99") << "99" << false << QByteArray("$996\r") << 8;
        QTest::newRow("ASCII 255") << "255" << false << QByteArray("$2556\r") << 9;
        QTest::newRow("Modbus/RTU") << "01" << true << rtuRequest << 6;
    }

    void requestOnTheWire() {
        QFETCH(QString, address);
        QFETCH(bool, modbus);
        QFETCH(QByteArray, request);
        QFETCH(int, threshold);
        SerialFixture s;
        QVERIFY(s.com1.ok());
        s.w().tbAddr->setText(address);
        if (modbus)
            s.w().optModbus->click();
        QCOMPARE(s.start(s.com1, request.size()), request);
        QCOMPARE(s.w().MSComm1->RThreshold(), threshold);
        QCOMPARE(s.w().MSComm1->CommPort(), 1);
        QCOMPARE(s.w().MSComm1->Settings(), QStringLiteral("9600,n,8,1"));
        QCOMPARE(s.w().MSComm1->InputMode(), 0);
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
        QCOMPARE(s.state().Reply.size(), threshold);
    }

    void portAndSpeedChoice() {
        SerialFixture s;
        s.w().cbComm->setCurrentIndex(1);
        s.w().cbSpeed->setCurrentIndex(4);
        // With an Ethernet option selected the serial test speaks ASCII.
        s.w().optWinsock->click();
        s.w().tbAddr->setText(QStringLiteral("42"));
        QCOMPARE(s.start(s.com2, 5), QByteArray("$426\r"));
        QCOMPARE(s.w().MSComm1->CommPort(), 2);
        QCOMPARE(s.w().MSComm1->Settings(), QStringLiteral("115200,n,8,1"));
        QVERIFY(s.com1.read(1, 50).isEmpty());
    }

    // The receive event comes once a whole reply is waiting, not per byte,
    // and takes everything that is waiting.
    void replyInPieces() {
        SerialFixture s;
        s.w().optModbus->click();
        QCOMPARE(s.start(s.com1, 8), rtuRequest);
        s.com1.write(QByteArray::fromHex("0102010000"));
        QTest::qWait(100);
        QCOMPARE(s.state().Count, 0);
        QVERIFY(s.com1.read(1, 50).isEmpty());
        QCOMPARE(s.w().MSComm1->InBufferCount(), 5);
        s.com1.write(QByteArray::fromHex("A188"));
        QCOMPARE(s.com1.read(8), rtuRequest);
        QCOMPARE(s.state().Count, 1);
        QCOMPARE(s.w().MSComm1->InBufferCount(), 0);
    }

    void longerReplyCountsOnce() {
        SerialFixture s;
        s.w().optModbus->click();
        QCOMPARE(s.start(s.com1, 8), rtuRequest);
        s.com1.write(QByteArray::fromHex("0102010000A188FF"));
        QCOMPARE(s.com1.read(8), rtuRequest);
        QTest::qWait(50);
        QCOMPARE(s.state().Count, 1);
        QCOMPARE(s.w().MSComm1->InBufferCount(), 0);
        QVERIFY(s.com1.read(1, 50).isEmpty());
    }

    // A reply of the right length counts whatever it holds.
    void contentNotExamined() {
        SerialFixture s;
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.com1.write(QByteArray("garbage!"));
        QCOMPARE(s.com1.read(5), QByteArray("$016\r"));
        QCOMPARE(s.state().Count, 1);
    }

    void endRule() {
        SerialFixture s;
        s.f.ticks.script({1000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        QCOMPARE(s.state().EndTick, 6000);
        s.f.ticks.script({5999});
        s.com1.write(QByteArray("!01xxxx\r"));
        QCOMPARE(s.com1.read(5), QByteArray("$016\r"));
        QVERIFY(s.w().MSComm1->PortOpen());
        s.f.ticks.script({6000});
        s.com1.write(QByteArray("!01xxxx\r"));
        QTRY_VERIFY(!s.w().MSComm1->PortOpen());
        QCOMPARE(s.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 2\r\nPerformance: 0.400 msg/sec"));
        QVERIFY(s.com1.read(1, 50).isEmpty());

        // A new click starts afresh.
        s.f.ticks.script({20000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        QCOMPARE(s.state().Count, 0);
        QCOMPARE(s.state().Ticks, 0);
        QCOMPARE(s.state().StartTick, 20000);
    }

    void lineLost() {
        SerialFixture s;
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.com1.hangup();
        QTRY_COMPARE(s.f.text1(), QStringLiteral("Unknown error"));
        QVERIFY(!s.w().MSComm1->PortOpen());
        QCOMPARE(s.state().Ticks, 0);
    }

    void deviceMissing() {
        SerialFixture s;
        s.w().MSComm1->setPortMap(SerialPortMap{QStringLiteral("/dev/brindle-no-such-device"), {}});
        s.w().cmdSerTest->click();
        QVERIFY(!s.w().MSComm1->PortOpen());
        QVERIFY2(s.f.text1().startsWith(
                     QStringLiteral("COM1 (/dev/brindle-no-such-device) could not be opened: ")),
                 qPrintable(s.f.text1()));
        // Still usable: the next click on a device that is there runs.
        s.w().MSComm1->setPortMap(SerialPortMap{s.com1.device(), {}});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
    }

    // Another click while a reply is awaited closes the running test and
    // starts a new one; only the new one reports.
    void secondClickDuringRun() {
        SerialFixture s;
        s.f.ticks.script({1000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.com1.write(QByteArray("!01xxxx\r"));
        QCOMPARE(s.com1.read(5), QByteArray("$016\r"));
        QCOMPARE(s.state().Count, 1);
        s.f.ticks.script({50000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        QCOMPARE(s.state().Count, 0);
        QCOMPARE(s.state().StartTick, 50000);
        s.f.ticks.script({55000});
        s.com1.write(QByteArray("!01xxxx\r"));
        QTRY_VERIFY(!s.w().MSComm1->PortOpen());
        QCOMPARE(s.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 1\r\nPerformance: 0.200 msg/sec"));
    }

    void badAddressNotSent() {
        SerialFixture s;
        s.w().tbAddr->setText(QStringLiteral("70000"));
        s.w().cmdSerTest->click();
        QCOMPARE(s.f.text1(), QStringLiteral("Invalid address!"));
        QVERIFY(!s.w().MSComm1->PortOpen());
        QVERIFY(s.com1.read(1, 50).isEmpty());
    }

    void closingWindowClosesPort() {
        SerialFixture s;
        QVERIFY(s.f.showActive());
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.w().close();
        QVERIFY(!s.w().MSComm1->PortOpen());
    }

    void settings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("usual") << "9600,n,8,1" << true;
        QTest::newRow("even, 7, 2") << "115200,e,7,2" << true;
        QTest::newRow("upper case") << "19200,N,8,1" << true;
        QTest::newRow("no speed") << ",n,8,1" << false;
        QTest::newRow("bad parity") << "9600,x,8,1" << false;
        QTest::newRow("bad data bits") << "9600,n,9,1" << false;
        QTest::newRow("bad stop bits") << "9600,n,8,3" << false;
        QTest::newRow("too few fields") << "9600,n,8" << false;
    }

    void settings() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(ParseSerialSettings(text).has_value(), valid);
    }
};

QTEST_MAIN(TestSerial)
#include "tst_serial.moc"
