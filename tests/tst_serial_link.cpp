// SPDX-License-Identifier: GPL-3.0-or-later
// What Brindle learns about a serial link: the sysfs facts over imitation
// trees of the common kinds, and the low-latency request on a
// pseudo-terminal, which refuses it.
#include "cli/LinkReport.h"
#include "platform/LowLatencyFlag.h"
#include "platform/SerialLink.h"
#include "support/SysfsTree.h"

#include <QtTest>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

// Builds small directory trees in the shape of sysfs, reads them through ReadSerialLinkFacts()
// with the tree's root in place of the real one, and compares the facts found. A second group
// fills the facts in by hand and checks that the verdict, the text, the JSON and the advice drawn
// from them agree. The low-latency request alone runs against a real descriptor, one end of a
// pseudo-terminal pair.
class TestSerialLink : public QObject {
    Q_OBJECT

private slots:
    void facts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tty");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("driver");
        // Vendor and product as four hex digits each with a colon between; empty means not on USB.
        // The FTDI rows are cut at fixed positions to build the tree, while the CP210x and ACM ids
        // are written out again in facts(), so a change to those has to be made in both places.
        QTest::addColumn<QString>("usb");
        QTest::addColumn<int>("timerMs"); // -1: no timer
        QTest::newRow("FTDI, timer 16") << "ftdi16"
                                        << "ttyUSB0" << true << "ftdi_sio"
                                        << "0403:6001" << 16;
        QTest::newRow("FTDI, timer 1") << "ftdi1"
                                       << "ttyUSB1" << true << "ftdi_sio"
                                       << "0403:6015" << 1;
        QTest::newRow("CP210x, no timer") << "cp210x"
                                          << "ttyUSB2" << true << "cp210x"
                                          << "10c4:ea60" << -1;
        QTest::newRow("CDC ACM") << "acm"
                                 << "ttyACM0" << true << "cdc_acm"
                                 << "2341:0043" << -1;
        QTest::newRow("on-board UART") << "uart"
                                       << "ttyS0" << true << "serial8250"
                                       << "" << -1;
        QTest::newRow("pseudo-terminal") << "pty"
                                         << "3" << false << ""
                                         << "" << -1;
    }

    void facts() {
        QFETCH(QString, kind);
        QFETCH(QString, tty);
        QFETCH(bool, linked);
        QFETCH(QString, driver);
        QFETCH(QString, usb);
        QFETCH(int, timerMs);
        SysfsTree tree;
        if (kind == QLatin1String("ftdi16") || kind == QLatin1String("ftdi1")) {
            // "0403:6001" splits into left(4), "0403", and mid(5), "6001", which skips the colon.
            tree.usbAdapter(tty, QStringLiteral("ftdi_sio"), usb.left(4).toLatin1(),
                            usb.mid(5).toLatin1(), "FT232R USB UART");
            tree.file(tree.device() + QStringLiteral("/latency_timer"),
                      QByteArray::number(timerMs));
        } else if (kind == QLatin1String("cp210x")) {
            tree.usbAdapter(tty, driver, "10c4", "ea60", "CP2102 USB to UART Bridge Controller");
        } else if (kind == QLatin1String("acm")) {
            tree.usbAdapter(tty, driver, "2341", "0043", "Arduino Uno", false);
        } else if (kind == QLatin1String("uart")) {
            // A newer kernel's serial core: a port and a controller device of
            // the serial-base bus between the tty and the UART.
            const QString uart = QStringLiteral("devices/platform/serial8250");
            tree.link(uart + QStringLiteral("/driver"),
                      QStringLiteral("bus/platform/drivers/serial8250"));
            for (const QString& level :
                 {QStringLiteral("/serial8250:0"), QStringLiteral("/serial8250:0/serial8250:0.0")})
                tree.link(uart + level + QStringLiteral("/subsystem"),
                          QStringLiteral("bus/serial-base"));
            // This level has a driver of its own, named port. A search that stopped at the first
            // driver link above the tty would report port, where the row expects serial8250 from
            // further up.
            tree.link(uart + QStringLiteral("/serial8250:0/serial8250:0.0/driver"),
                      QStringLiteral("bus/serial-base/drivers/port"));
            tree.link(QStringLiteral("class/tty/ttyS0/device"),
                      uart + QStringLiteral("/serial8250:0/serial8250:0.0"));
        } else {
            // The class directory exists but has no entry for tty "3", so the reader has to come
            // back with no device link and no driver.
            tree.file(QStringLiteral("class/tty/ptmx/dev"), "5:2");
        }
        // The tty name comes from the last part of the path: /dev/brindle-test/ttyUSB0 is looked
        // up as ttyUSB0.
        const SerialLinkFacts facts =
            ReadSerialLinkFacts(QStringLiteral("/dev/brindle-test/") + tty, tree.root());
        QCOMPARE(facts.ttyName, tty);
        QCOMPARE(facts.hasDeviceLink, linked);
        QCOMPARE(facts.driver, driver);
        QCOMPARE(facts.onUsb(), !usb.isEmpty());
        if (!usb.isEmpty()) {
            QCOMPARE(facts.usbVendorId + QLatin1Char(':') + facts.usbProductId, usb);
            QVERIFY(!facts.product.isEmpty());
            QCOMPARE(facts.manufacturer, QStringLiteral("Maker"));
        }
        QCOMPARE(facts.latencyTimerMs.has_value(), timerMs >= 0);
        if (timerMs >= 0) {
            QCOMPARE(*facts.latencyTimerMs, timerMs);
            QVERIFY(facts.latencyTimerPath.endsWith(QLatin1String("/latency_timer")));
            // One exchange per timer period at most: 16 ms gives 1000.0 / 16 = 62.5 a second, 1 ms
            // gives 1000.
            QCOMPARE(*facts.latencyCapPerSecond(), 1000.0 / timerMs);
        } else {
            QVERIFY(!facts.latencyCapPerSecond());
        }
    }

    void linkedNameIsFollowed() {
        // /dev/serial/by-id/... names the device it links to.
        QTemporaryDir dev;
        const QString target = dev.filePath(QStringLiteral("ttyUSB7"));
        // An empty file is enough: it only gives the link an existing target to resolve to.
        QFile(target).open(QIODevice::WriteOnly);
        const QString byId = dev.filePath(QStringLiteral("usb-FTDI_FT232R-if00-port0"));
        QVERIFY(QFile::link(target, byId));
        SysfsTree tree;
        tree.usbAdapter(QStringLiteral("ttyUSB7"), QStringLiteral("ftdi_sio"), "0403", "6001", "x");
        // The tree knows the adapter only as ttyUSB7, so looking up the link's own name would find
        // no driver.
        const SerialLinkFacts facts = ReadSerialLinkFacts(byId, tree.root());
        QCOMPARE(facts.ttyName, QStringLiteral("ttyUSB7"));
        QCOMPARE(facts.driver, QStringLiteral("ftdi_sio"));
    }

    void nearTheCap_data() {
        QTest::addColumn<int>("timerMs");
        QTest::addColumn<int>("baud");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("near");
        // ASCII at 9600 bit/s allows 73.8 exchanges a second.
        QTest::newRow("16 ms, at the cap") << 16 << 9600 << 61.0 << true;
        // The cap is 62.5 a second here as in the row above, but 20 is under a third of it, so
        // something other than the timer sets the pace.
        QTest::newRow("16 ms, well below it") << 16 << 9600 << 20.0 << false;
        QTest::newRow("16 ms at 115200, at the cap") << 16 << 115200 << 62.4 << true;
        // 72 a second is close to what the line allows but far from the timer's cap of 1000, so
        // the timer must not be blamed.
        QTest::newRow("1 ms: the cap is above the line's limit") << 1 << 9600 << 72.0 << false;
    }

    void nearTheCap() {
        QFETCH(int, timerMs);
        QFETCH(int, baud);
        QFETCH(double, rate);
        QFETCH(bool, near);
        // Filled in directly, without a tree, so that each row varies only the timer, the speed
        // and the measured rate.
        LinkFindings link;
        link.facts.hasDeviceLink = true;
        link.facts.driver = QStringLiteral("ftdi_sio");
        link.facts.latencyTimerMs = timerMs;
        link.facts.latencyTimerPath = QStringLiteral("/sys/x/latency_timer");
        SerialRun run;
        run.baud = baud;
        QCOMPARE(NearLatencyCap(link, run, rate), near);
        QCOMPARE(LinkText(link, run, rate).contains(QLatin1String("near the latency timer's cap")),
                 near);
        // A missing key also reads as false here, so it is the rows expecting true that prove the
        // key is written.
        QCOMPARE(LinkJson(link, run, rate).value(QLatin1String("near_latency_cap")).toBool(), near);
        // The advice takes no rate and depends on the timer alone: at 16 ms it is given even in
        // the row running at 20 a second, and at 1 ms there is none.
        QCOMPARE(LatencyAdvice(link).isEmpty(), timerMs <= 1);
    }

    void pseudoTerminalRefusesLowLatency() {
        int master = -1;
        int slave = -1;
        QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
        LowLatencyFlag flag;
        // A refusal is an ordinary outcome that carries its reason, and the text puts "refused: "
        // in front for the reader.
        const LatencyRequest request = flag.request(slave);
        QCOMPARE(request.outcome, LatencyRequest::Outcome::Refused);
        QVERIFY(!request.reason.isEmpty());
        QVERIFY(request.text().startsWith(QLatin1String("refused: ")));
        flag.restore(slave); // nothing was changed, nothing to put back
        ::close(slave);
        ::close(master);
    }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
