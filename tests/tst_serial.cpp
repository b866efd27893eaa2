// SPDX-License-Identifier: GPL-3.0-or-later
// The serial test over a real pseudo-terminal pair, with the test playing
// the module on the far end.
#include "support/OpenFiles.h"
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
        options.com1 = d1;
        options.com2 = d2;
        return options;
    }
    WindowControls& w() { return f.c(); }
    // Whether the window holds the peer's device open (the peer holds it too).
    static bool portOpen(const PtyPeer& peer) { return OpenCount(peer.device()) > 1; }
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
        QCOMPARE(s.com1.lineSpeed(), 9600L);
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
        // An exchange is done once a whole reply's length is waiting.
        s.com1.write(QByteArray(threshold - 1, 'r'));
        QVERIFY(s.com1.read(1, 100).isEmpty());
        s.com1.write(QByteArray(1, 'r'));
        QCOMPARE(s.com1.read(request.size()), request);
    }

    void portAndSpeedChoice() {
        SerialFixture s;
        s.w().cbComm->setCurrentIndex(1);
        s.w().cbSpeed->setCurrentIndex(4);
        // With an Ethernet option selected the serial test speaks ASCII.
        s.w().optWinsock->click();
        s.w().tbAddr->setText(QStringLiteral("42"));
        QCOMPARE(s.start(s.com2, 5), QByteArray("$426\r"));
        QCOMPARE(s.com2.lineSpeed(), 115200L);
        QVERIFY(s.portOpen(s.com2));
        QVERIFY(!s.portOpen(s.com1));
        QVERIFY(s.com1.read(1, 50).isEmpty());
    }

    // The receive event comes once a whole reply is waiting, not per byte,
    // and takes everything that is waiting.
    void replyInPieces() {
        SerialFixture s;
        s.w().optModbus->click();
        QCOMPARE(s.start(s.com1, 8), rtuRequest);
        s.com1.write(QByteArray::fromHex("0102010000"));
        // No request follows a part of a reply. (What must not come has no
        // event to wait for: each such read gives it a while, and a slow
        // machine only makes the check easier to pass.)
        QVERIFY(s.com1.read(1, 150).isEmpty());
        s.com1.write(QByteArray::fromHex("A188"));
        QCOMPARE(s.com1.read(8), rtuRequest);
        // All seven bytes were taken: five more do not make a reply.
        s.com1.write(QByteArray::fromHex("0102010000"));
        QVERIFY(s.com1.read(1, 100).isEmpty());
    }

    void longerReplyCountsOnce() {
        SerialFixture s;
        s.w().optModbus->click();
        QCOMPARE(s.start(s.com1, 8), rtuRequest);
        s.com1.write(QByteArray::fromHex("0102010000A188FF"));
        QCOMPARE(s.com1.read(8), rtuRequest);
        QVERIFY(s.com1.read(1, 100).isEmpty());
        // The extra byte was taken too: five more do not make a reply.
        s.com1.write(QByteArray::fromHex("0102010000"));
        QVERIFY(s.com1.read(1, 100).isEmpty());
        s.f.ticks.setNext(9000, 1);
        s.com1.write(QByteArray::fromHex("A1"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.portOpen(s.com1), 60000);
        QVERIFY2(s.f.text1().startsWith(QLatin1String("Ticks: 8000, Count: 2\r\n")),
                 qPrintable(s.f.text1()));
    }

    // A reply of the right length counts whatever it holds.
    void contentNotExamined() {
        SerialFixture s;
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.com1.write(QByteArray("garbage!"));
        QCOMPARE(s.com1.read(5), QByteArray("$016\r"));
    }

    void endRule() {
        SerialFixture s;
        s.f.ticks.script({1000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.f.ticks.script({5999});
        s.com1.write(QByteArray("!01xxxx\r"));
        QCOMPARE(s.com1.read(5), QByteArray("$016\r"));
        QVERIFY(s.portOpen(s.com1));
        s.f.ticks.script({6000});
        s.com1.write(QByteArray("!01xxxx\r"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.portOpen(s.com1), 60000);
        QCOMPARE(s.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 2\r\nPerformance: 0.400 msg/sec"));
        QVERIFY(s.com1.read(1, 50).isEmpty());

        // A new click starts afresh.
        s.f.ticks.script({20000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.f.ticks.script({25000});
        s.com1.write(QByteArray("!01xxxx\r"));
        QTRY_COMPARE_WITH_TIMEOUT(
            s.f.text1(), QStringLiteral("Ticks: 5000, Count: 1\r\nPerformance: 0.200 msg/sec"),
            60000);
    }

    void lineLost() {
        SerialFixture s;
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.com1.hangup();
        QTRY_COMPARE_WITH_TIMEOUT(s.f.text1(), QStringLiteral("Unknown error"), 60000);
        QVERIFY(!s.portOpen(s.com1));
    }

    void deviceMissing() {
        PtyPeer com2;
        WindowFixture f{SerialFixture::optionsFor(QStringLiteral("/dev/brindle-no-such-device"),
                                                  com2.device())};
        f.c().cmdSerTest->click();
        QVERIFY2(f.text1().startsWith(
                     QStringLiteral("COM1 (/dev/brindle-no-such-device) could not be opened: ")),
                 qPrintable(f.text1()));
        // Still usable: the next click on a device that is there runs.
        f.c().cbComm->setCurrentIndex(1);
        f.c().cmdSerTest->click();
        QCOMPARE(com2.read(5), QByteArray("$016\r"));
    }

    // Another click while a reply is awaited closes the running test and
    // starts a new one; only the new one reports.
    void secondClickDuringRun() {
        SerialFixture s;
        s.f.ticks.script({1000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.com1.write(QByteArray("!01xxxx\r"));
        QCOMPARE(s.com1.read(5), QByteArray("$016\r"));
        s.f.ticks.script({50000});
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        s.f.ticks.script({55000});
        s.com1.write(QByteArray("!01xxxx\r"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.portOpen(s.com1), 60000);
        QCOMPARE(s.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 1\r\nPerformance: 0.200 msg/sec"));
    }

    void badAddressNotSent() {
        SerialFixture s;
        s.w().tbAddr->setText(QStringLiteral("70000"));
        s.w().cmdSerTest->click();
        QCOMPARE(s.f.text1(), QStringLiteral("Invalid address!"));
        QVERIFY(!s.portOpen(s.com1));
        QVERIFY(s.com1.read(1, 50).isEmpty());
    }

    void closingWindowClosesPort() {
        SerialFixture s;
        QVERIFY(s.f.showActive());
        QCOMPARE(s.start(s.com1, 5), QByteArray("$016\r"));
        QVERIFY(s.portOpen(s.com1));
        s.f.window->close();
        QVERIFY(!s.portOpen(s.com1));
    }
};

QTEST_MAIN(TestSerial)
#include "tst_serial.moc"
