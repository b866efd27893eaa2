// SPDX-License-Identifier: GPL-3.0-or-later
// The library method with a recording module library: the calls in order,
// the texts and the beeps of each outcome.
#include "support/WindowFixture.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// The expected calls as the recorder writes them, for tests that leave the host and port boxes
// untouched.
const QString host = QStringLiteral("192.168.0.100");
const QString connectCall = QStringLiteral("Connect 192.168.0.100 502 2000 2000 2000");
const QString readCall = QStringLiteral("ReadCoil 192.168.0.100 1 1 8");

// Keeps what Text1 showed at the moment of a beep and of the first read, so the tests can tell the
// order of text and sound, which the final text can't show. The hooks capture this, so a fixture
// must not be copied or moved.
struct LibraryFixture {
    WindowFixture f;
    QString textAtBeep;
    QString textAtFirstRead;

    LibraryFixture() {
        f.notifier.onBeep = [this] { textAtBeep = f.text1(); };
        f.netdio.onRead = [this] {
            // Without this condition every later read would overwrite the text of the first.
            if (f.netdio.reads == 1)
                textAtFirstRead = f.text1();
        };
    }
    // click() runs the button's handler before it returns, so the tests look at the outcome
    // straight after it.
    void click() { f.c().cmdTCPTest->click(); }
};

} // namespace

class TestNetDio : public QObject {
    Q_OBJECT

private slots:
    void openFails() {
        LibraryFixture l;
        l.f.netdio.openStatus = 5;
        l.click();
        // A failed Open must be the last call: there is nothing to disconnect or close.
        QCOMPARE(l.f.netdio.calls, QStringList{"Open"});
        QCOMPARE(l.f.text1(), QStringLiteral("NETDIO_Open() Failure !"));
        QCOMPARE(l.f.notifier.beeps, 1);
        // The text first, then the beep.
        QCOMPARE(l.textAtBeep, QStringLiteral("NETDIO_Open() Failure !"));
    }

    void connectFails() {
        LibraryFixture l;
        l.f.netdio.connectStatus = 3;
        // A known text from before the click shows whether the beep came before the new text.
        l.f.c().Text1->setText(QStringLiteral("old"));
        l.click();
        // The library was opened but no connection made, so Close follows without a Disconnect.
        QCOMPARE(l.f.netdio.calls, (QStringList{"Open", connectCall, "Close"}));
        QCOMPARE(l.f.text1(), QStringLiteral("Can't connect 192.168.0.100:502"));
        QCOMPARE(l.f.notifier.beeps, 1);
        // The beep first, then the text.
        QCOMPARE(l.textAtBeep, QStringLiteral("old"));
    }

    // The texts in the boxes as they stand, not their converted forms.
    void connectFailureNamesBoxTexts() {
        LibraryFixture l;
        l.f.netdio.connectStatus = 3;
        l.f.c().tbHost->setText(QStringLiteral(" plc-7 "));
        l.f.c().tbPort->setText(QStringLiteral("1502"));
        l.click();
        // value(1) is the call after Open, and gives an empty string instead of an assertion if
        // there is none. The blanks around plc-7 are kept, hence the double spaces.
        QCOMPARE(l.f.netdio.calls.value(1), QStringLiteral("Connect  plc-7  1502 2000 2000 2000"));
        QCOMPARE(l.f.text1(), QStringLiteral("Can't connect  plc-7 :1502"));
    }

    void readFails_data() {
        // Counted from 0: with 3, three reads succeed and the fourth fails, so the folded list
        // shows " x4".
        QTest::addColumn<int>("failingRead");
        QTest::newRow("first read") << 0;
        QTest::newRow("after three reads") << 3;
    }

    void readFails() {
        QFETCH(int, failingRead);
        LibraryFixture l;
        l.f.netdio.failingRead = failingRead;
        l.click();
        QStringList expected{"Open", connectCall};
        // folded() joins equal calls in a row into one entry with their number; a single call has
        // no number.
        expected << (failingRead == 0 ? readCall
                                      : readCall + QStringLiteral(" x%1").arg(failingRead + 1));
        expected << "Disconnect"
                 << "Close";
        QCOMPARE(l.f.netdio.folded(), expected);
        // No report: the failure's text alone.
        QCOMPARE(l.f.text1(), QStringLiteral("NETDIO_ReadCoil() Failure !"));
        QCOMPARE(l.f.notifier.beeps, 1);
        QCOMPARE(l.textAtBeep, QStringLiteral("Please wait..."));
    }

    void completed() {
        LibraryFixture l;
        // The clock starts at 1000 and moves 1 per reading, so the run ends at 6000 after 5000
        // reads: 5000 messages in 5000 ms are 1000 per second.
        l.f.ticks.setNext(1000, 1);
        l.click();
        QCOMPARE(l.f.netdio.folded(),
                 (QStringList{"Open", connectCall, readCall + " x5000", "Disconnect"}));
        QCOMPARE(l.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 5000\r\nPerformance: 1000.000 msg/sec"));
        QCOMPARE(l.textAtFirstRead, QStringLiteral("Please wait..."));
        QCOMPARE(l.f.notifier.beeps, 0);
    }

    void endRule() {
        LibraryFixture l;
        // One reading at the start, then one after each read. 5999 is 4999 ticks in, so the run
        // goes on; 6000 makes 5000 and ends it with a count of 2.
        l.f.ticks.script({1000, 5999, 6000});
        l.click();
        QVERIFY(l.f.text1().startsWith(QLatin1String("Ticks: 5000, Count: 2\r\n")));
        QCOMPARE(l.f.netdio.reads, 2);
    }

    void twoRunsInARow() {
        LibraryFixture l;
        // Steps of 2500 reach 5000 ticks after two reads. The clock isn't set again for the second
        // click, so that run must measure from its own start.
        l.f.ticks.setNext(1000, 2500);
        l.click();
        l.click();
        QCOMPARE(l.f.netdio.folded(),
                 (QStringList{"Open", connectCall, readCall + " x2", "Disconnect", "Open",
                              connectCall, readCall + " x2", "Disconnect"}));
        QVERIFY(l.f.text1().startsWith(QLatin1String("Ticks: 5000, Count: 2\r\n")));
    }

    // Ports above 32767 reach the library as their 16 bits; it reads them unsigned.
    void highPort() {
        LibraryFixture l;
        // The failing connect ends the run right after the call that is checked.
        l.f.netdio.connectStatus = 3;
        l.f.c().tbPort->setText(QStringLiteral("65535"));
        l.click();
        QCOMPARE(l.f.netdio.calls.value(1),
                 QStringLiteral("Connect 192.168.0.100 -1 2000 2000 2000"));
    }
};

QTEST_MAIN(TestNetDio)
#include "tst_netdio.moc"
