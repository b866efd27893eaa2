// SPDX-License-Identifier: GPL-3.0-or-later
// The socket test against a scripted peer on 127.0.0.1.
#include "support/ScriptedPeer.h"
#include "support/UnansweredPort.h"
#include "support/WaitUntil.h"
#include "support/WindowFixture.h"
#include "tcp/ModbusTcpFrames.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTimer>
#include <ctime>

namespace {

// Drives the window's socket method against a peer on the local machine and checks both sides: the
// bytes the peer received, and the status texts and message boxes the window showed. SocketFixture
// joins the peer, the window and a record of status texts. A typical test calls start, waits for
// the peer to hold a 12-byte request, sends a reply and looks for the next request or the end of
// the run. Nothing blocks on the network: the waits run the event loop, so a check placed before a
// wait sees the state right after the click.
const QByteArray firstRequest = QByteArray::fromHex("000000000006010200000008");
// A whole reply in Modbus TCP form: six bytes of header whose length field says 4, then unit 1,
// function 2, a byte count of 1 and one data byte. Tests cut or double it to get other sizes, 9 or
// 20 bytes.
const QByteArray tenBytes = QByteArray::fromHex("00000000000401020158");

struct SocketFixture {
    ScriptedPeer peer;
    WindowFixture f;
    QStringList texts; // every text Text1 was given, in order

    explicit SocketFixture(FormOptions options = {}) : f(options) {
        QObject::connect(f.c().Text1, &QPlainTextEdit::textChanged, [this] { texts << f.text1(); });
        f.c().optWinsock->click();
        f.c().tbHost->setText(QStringLiteral("127.0.0.1"));
        f.c().tbPort->setText(peer.portText());
    }
    WindowControls& w() { return f.c(); }
    // Clicks Test, and waits while the event loop runs until the connection
    // stands or fails.
    void start(int waitMs = 60000) {
        w().cmdTCPTest->click();
        QVERIFY(WaitUntil([&] { return !f.text1().startsWith(QLatin1String("Connecting with ")); },
                          waitMs));
    }
};

} // namespace

class TestWinsock : public QObject {
    Q_OBJECT

private slots:
    // Uses the plain WindowFixture because SocketFixture would select the socket method. The
    // peer's port is typed in all the same, so that a socket opened by mistake would reach the
    // peer and be noticed.
    void startStateRunsLibraryMethod() {
        ScriptedPeer peer;
        WindowFixture f;
        f.c().tbPort->setText(peer.portText());
        f.c().cmdTCPTest->click();
        QVERIFY(!f.netdio.calls.isEmpty());
        QCOMPARE(f.netdio.calls.first(), QStringLiteral("Open"));
        // What must not come has no event to wait for: a while to let it
        // come (a slow machine only makes such a check easier to pass).
        QTest::qWait(50);
        QVERIFY(!peer.hadClient());
    }

    // The underscore keeps this slot from hiding the constant firstRequest, which the class body
    // uses by that name.
    void firstRequest_() {
        SocketFixture s;
        s.start();
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
        QCOMPARE(s.texts.mid(0, 3),
                 (QStringList{"Connecting with 127.0.0.1", "Connected!", "Please wait..."}));
        QVERIFY(s.peer.waitForReceived(12));
        QCOMPARE(s.peer.received, firstRequest);
    }

    // The click returns while the connection is set up; the window goes on
    // taking input meanwhile.
    void clickReturnsWhileConnecting() {
        SocketFixture s;
        s.w().cmdTCPTest->click();
        // No event loop has been run since the click, so the text must still be the first status
        // and no request can have been sent on a finished connection.
        QCOMPARE(s.f.text1(), QStringLiteral("Connecting with 127.0.0.1"));
        QVERIFY(s.peer.received.isEmpty());
        QVERIFY(s.peer.waitForReceived(12));
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
    }

    // The id goes out low byte first: 300 is 0x012C and is expected as 2C 01. The rows 255 and 256
    // cover the carry into the second byte.
    void transactionId_data() {
        QTest::addColumn<int>("exchanges");
        QTest::addColumn<QByteArray>("id");
        QTest::newRow("1") << 1 << QByteArray::fromHex("0100");
        QTest::newRow("255") << 255 << QByteArray::fromHex("FF00");
        QTest::newRow("256") << 256 << QByteArray::fromHex("0001");
        QTest::newRow("300") << 300 << QByteArray::fromHex("2C01");
    }

    void transactionId() {
        QFETCH(int, exchanges);
        QFETCH(QByteArray, id);
        SocketFixture s;
        // The first request carries id 0, so after n answered requests the last one sent carries
        // id n. With 300 replies the peer should hold 301 requests, 3612 bytes.
        s.peer.autoReplies = exchanges;
        s.start();
        // The result is stored first so that the failure message is built from the counts as they
        // stand after the wait.
        const bool all = s.peer.waitForReceived((exchanges + 1) * 12);
        QVERIFY2(all, qPrintable(QStringLiteral("boxes %1 received %2")
                                     .arg(s.f.notifier.boxes.size())
                                     .arg(s.peer.received.size())));
        // No request after the last: a while to let one come that should not.
        QTest::qWait(20);
        QCOMPARE(s.peer.received.size(), (exchanges + 1) * 12);
        const QByteArray last = s.peer.received.right(12);
        QCOMPARE(last.left(2), id);
        // Apart from the two id bytes, each request must equal the first: bytes 2 to 11 of every
        // 12-byte block.
        for (int i = 0; i <= exchanges; ++i)
            QCOMPARE(s.peer.received.mid(i * 12 + 2, 10), firstRequest.mid(2));
    }

    void transactionIdPast65535() {
        QByteArray request = firstRequest;
        // Only the low 16 bits are kept: 65536 + 0x1234 gives 0x1234, stored as 34 12, with the
        // rest of the request untouched.
        SetTransactionId(request, 65536 + 0x1234);
        QCOMPARE(request.left(2), QByteArray::fromHex("3412"));
        QCOMPARE(request.mid(2), firstRequest.mid(2));
    }

    // Ten letters are no Modbus reply, yet they count as one because only the number of bytes is
    // compared; the next request follows with id 1.
    void replyCountedBySizeAlone() {
        SocketFixture s;
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        s.peer.send(QByteArray("ABCDEFGHIJ"));
        QVERIFY(s.peer.waitForReceived(24));
        QCOMPARE(s.peer.received.mid(12, 2), QByteArray::fromHex("0100"));
    }

    void tooManyBytes() {
        SocketFixture s;
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        s.peer.send(tenBytes + tenBytes);
        QTRY_COMPARE_WITH_TIMEOUT(s.f.notifier.boxes.size(), 1, 60000);
        QCOMPARE(s.f.notifier.boxes[0].text, QStringLiteral("Error! Received 20 bytes"));
        QCOMPARE(s.f.notifier.boxes[0].title, QStringLiteral("Brindle"));
        // No request after it: a while to let one come that should not.
        QTest::qWait(100);
        QCOMPARE(s.peer.received.size(), 12);
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
        QVERIFY(s.peer.connected());
        QCOMPARE(s.f.notifier.boxes.size(), 1);
    }

    void nineThenOne_data() {
        QTest::addColumn<bool>("beforeBoxCloses");
        QTest::newRow("tenth byte after the box is closed") << false;
        QTest::newRow("tenth byte while the box is open") << true;
    }

    void nineThenOne() {
        QFETCH(bool, beforeBoxCloses);
        SocketFixture s;
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        if (beforeBoxCloses) {
            s.f.notifier.whileBoxOpen = [&s] {
                s.peer.send(tenBytes.right(1));
                // A while for the byte to come while the box is open; if a
                // slow machine brings it later, it comes after the box, as
                // in the other row, and the checks hold all the same.
                QTest::qWait(100);
            };
        }
        s.peer.send(tenBytes.left(9));
        QTRY_COMPARE_WITH_TIMEOUT(s.f.notifier.boxes.size(), 1, 60000);
        QCOMPARE(s.f.notifier.boxes[0].text, QStringLiteral("Error! Received 9 bytes"));
        if (!beforeBoxCloses) {
            // No request after nine bytes: a while to let one come that
            // should not.
            QTest::qWait(50);
            QCOMPARE(s.peer.received.size(), 12);
            s.peer.send(tenBytes.right(1));
        }
        QVERIFY(s.peer.waitForReceived(24));
        QCOMPARE(s.peer.received.mid(12, 2), QByteArray::fromHex("0100"));
        QCOMPARE(s.f.notifier.boxes.size(), 1);
    }

    void endRule() {
        SocketFixture s;
        // Scripted clock readings: start, then one after each reply. 5999 - 1000 = 4999 lets the
        // run go on, 6000 - 1000 = 5000 ends it. Two replies in 5 seconds give 0.400 msg/sec, and
        // no third request is sent.
        s.f.ticks.script({1000, 5999, 6000});
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        s.peer.send(tenBytes);
        QVERIFY(s.peer.waitForReceived(24));
        s.peer.send(tenBytes);
        QVERIFY(s.peer.waitForDisconnect());
        QCOMPARE(s.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 2\r\nPerformance: 0.400 msg/sec"));
        QCOMPARE(s.peer.received.size(), 24);
    }

    void refusedConnection() {
        // Port 0 lets the system pick a free port. The block ends the probe's life and closes its
        // listener, which leaves a port number that refuses connections.
        quint16 deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            deadPort = probe.serverPort();
        }
        SocketFixture s;
        s.w().tbPort->setText(QString::number(deadPort));
        s.start();
        QCOMPARE(s.texts.value(0), QStringLiteral("Connecting with 127.0.0.1"));
        // 10061 is the Winsock code for a refused connection.
        QCOMPARE(s.f.text1(), QStringLiteral("Winsock error 10061"));
        // The window is still usable: the next start reaches a live peer.
        s.w().tbPort->setText(s.peer.portText());
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
    }

    // A missing host is reported in the status text as host not found, 11001, unlike a bad port,
    // which opens a box and leaves the text alone.
    void failuresFoundAtOnce_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty host") << ""
                                    << "502"
                                    << "Winsock error 11001";
    }

    void failuresFoundAtOnce() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, text);
        SocketFixture s;
        s.w().tbHost->setText(host);
        s.w().tbPort->setText(port);
        s.start();
        QCOMPARE(s.f.text1(), text);
    }

    // Either method measures the port the box shows or none: a port the box
    // would refuse is refused at the click, not wrapped to another port.
    void portOutsideRange_data() {
        QTest::addColumn<bool>("socket");
        QTest::addColumn<QString>("port");
        QTest::newRow("socket, 0") << true << "0";
        QTest::newRow("socket, 80502") << true << "80502";
        QTest::newRow("library, 80502") << false << "80502";
        QTest::newRow("library, 65536") << false << "65536";
        QTest::newRow("library, -1") << false << "-1";
        QTest::newRow("library, 11 digits") << false << "12345678901";
    }

    void portOutsideRange() {
        QFETCH(bool, socket);
        QFETCH(QString, port);
        SocketFixture s;
        // The fixture has selected the socket method, so the library rows switch back before the
        // click.
        if (!socket)
            s.w().optNETDIO->click();
        s.w().tbPort->setText(port);
        // A marker: it must survive the refused click, and as it does not begin with "Connecting
        // with ", start returns at once.
        s.w().Text1->setText(QStringLiteral("before"));
        s.start();
        QCOMPARE(s.f.notifier.boxes.size(), 1);
        QCOMPARE(s.f.notifier.boxes[0].text, QStringLiteral("Invalid port number!"));
        QCOMPARE(s.f.notifier.boxes[0].title, QStringLiteral("Brindle"));
        QCOMPARE(s.f.text1(), QStringLiteral("before"));
        // The port is checked before anything else is done: no library call, no host lookup and,
        // after a short wait, no connection at the peer.
        QVERIFY(s.f.netdio.calls.isEmpty());
        QVERIFY(s.f.hostLookup.asked.isEmpty());
        // No connection: a while to let one come that should not.
        QTest::qWait(20);
        QVERIFY(!s.peer.hadClient());
    }

    // A host name is looked up, each of its addresses tried in turn (the
    // name has ::1 first, where nothing listens); the peer is on 127.0.0.1.
    void hostName() {
        SocketFixture s;
        s.w().tbHost->setText(QStringLiteral("module.test"));
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        QCOMPARE(s.peer.received, firstRequest);
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
        // One lookup serves all the addresses; trying the second one does not ask again.
        QCOMPARE(s.f.hostLookup.asked, QStringList{"module.test"});
    }

    // The host text goes to the lookup as typed; an unknown host, a blank
    // around the text included, fails with host not found. Every name is
    // answered on this machine: the lookup asks no name service.
    void unknownHost_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("unknown name") << "no-such-host.invalid";
        QTest::newRow("blank before") << " 127.0.0.1";
        QTest::newRow("blank after") << "127.0.0.1 ";
        QTest::newRow("blanks around a name") << " module.test ";
    }

    void unknownHost() {
        QFETCH(QString, host);
        SocketFixture s;
        s.w().tbHost->setText(host);
        s.start();
        QCOMPARE(s.f.text1(), QStringLiteral("Winsock error 11001"));
        QCOMPARE(s.texts.value(0), QStringLiteral("Connecting with ") + host);
        QCOMPARE(s.f.hostLookup.asked, QStringList{host});
        QVERIFY(!s.peer.hadClient());
    }

    // A module that goes away during a run: an orderly close and a reset are
    // shown each in its own words; nothing else ends.
    void peerHangsUp_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("text");
        QTest::newRow("orderly close") << false << "Connection closed by the module";
        QTest::newRow("reset") << true << "Winsock error 10054";
    }

    void peerHangsUp() {
        QFETCH(bool, reset);
        QFETCH(QString, text);
        SocketFixture s;
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        s.peer.send(tenBytes);
        QVERIFY(s.peer.waitForReceived(24));
        if (reset)
            s.peer.resetClient();
        else
            s.peer.disconnectClient();
        QTRY_COMPARE_WITH_TIMEOUT(s.f.text1(), text, 60000);
        QVERIFY(s.f.notifier.boxes.isEmpty());
        // The window is still usable: a new start reaches the peer again.
        s.peer.received.clear();
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
    }

    // A second start during a run closes the first connection; only the
    // second run reports.
    void secondStartDuringRun() {
        SocketFixture s;
        s.f.ticks.script({1000, 1001});
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        s.peer.send(tenBytes);
        QVERIFY(s.peer.waitForReceived(24));
        // New readings for the second run: 35000 - 30000 = 5000 ends it after its first reply,
        // hence count 1 and 0.200 msg/sec. A count or start time left from the first run would
        // change these figures.
        s.f.ticks.script({30000, 35000});
        s.peer.received.clear();
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        QCOMPARE(s.peer.received, firstRequest);
        s.peer.send(tenBytes);
        QVERIFY(s.peer.waitForDisconnect());
        QCOMPARE(s.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 1\r\nPerformance: 0.200 msg/sec"));
    }

    void closingWindowClosesConnection() {
        SocketFixture s;
        QVERIFY(s.f.showActive());
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        s.f.window->close();
        QVERIFY(s.peer.waitForDisconnect());
    }

    // Closing the window or a second start while the connection is being set
    // up ends that attempt: nothing connects for it later.
    void attemptEndsWithWindowOrSecondStart_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("window closed") << true;
        QTest::newRow("second start") << false;
    }

    void attemptEndsWithWindowOrSecondStart() {
        QFETCH(bool, closeWindow);
        SocketFixture s;
        QVERIFY(s.f.showActive());
        UnansweredPort unanswered;
        QVERIFY(unanswered.ok());
        s.w().tbPort->setText(unanswered.portText());
        // Clicks directly, as start would wait for an attempt that is meant to stay pending.
        s.w().cmdTCPTest->click();
        QCOMPARE(s.f.text1(), QStringLiteral("Connecting with 127.0.0.1"));
        if (closeWindow) {
            s.f.window->close();
            // Nothing reported for the attempt: a while to let a report
            // come that should not.
            QTest::qWait(100);
            QCOMPARE(s.f.text1(), QStringLiteral("Connecting with 127.0.0.1"));
            return;
        }
        s.w().tbPort->setText(s.peer.portText());
        s.start();
        QVERIFY(s.peer.waitForReceived(12));
        QCOMPARE(s.peer.received, firstRequest);
        QCOMPARE(s.f.text1(), QStringLiteral("Please wait..."));
    }

    // A host that never answers the connection attempt: the wait ends with
    // the time-out's error, the event loop keeps running meanwhile, and the
    // wait spends no CPU.
    void connectTimeout() {
        FormOptions options;
        // Set before the fixture is built, since the options are handed to the window's
        // constructor.
        options.connectTimeoutMs = 1000;
        SocketFixture s(options);
        UnansweredPort unanswered;
        QVERIFY(unanswered.ok());
        s.w().tbPort->setText(unanswered.portText());

        int timerTicks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++timerTicks; });
        // At 20 ms about 50 ticks fit into the one-second wait. Asking for only 10 leaves room for
        // a slow machine but still fails if the event loop is blocked.
        ticker.start(20);
        QElapsedTimer wall;
        wall.start();
        const std::clock_t cpuBefore = std::clock();
        // The waiting limit of 5000 ms is well above the 1000 ms time-out, so it is the window
        // that ends the wait. Both clocks are read straight afterwards, before any check adds to
        // them.
        s.start(5000);
        const double cpuMs = 1000.0 * double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
        const qint64 wallMs = wall.elapsed();
        QCOMPARE(s.f.text1(), QStringLiteral("Winsock error 10060"));
        // The limit from the click, to the millisecond: never before it.
        QVERIFY2(wallMs >= 1000 && wallMs < 1150, qPrintable(QString::number(wallMs)));
        QVERIFY2(timerTicks >= 10, qPrintable(QString::number(timerTicks)));
        // Processor time must stay under 30 percent of the elapsed time, about 300 ms here; a loop
        // polling without sleeping would use nearly all of it.
        QVERIFY2(cpuMs < 0.3 * wallMs, qPrintable(QStringLiteral("%1 ms CPU").arg(cpuMs)));
    }
};

// Supplies main with an application object for the widgets. The moc output is included below
// because the Q_OBJECT class is defined in this source file, and it needs the full class before
// it.
QTEST_MAIN(TestWinsock)
#include "tst_winsock.moc"
