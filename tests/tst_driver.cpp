// SPDX-License-Identifier: GPL-3.0-or-later
// The device browser and the port read test with a scripted driver.
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "support/ListChoice.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Drives the window against a scripted driver that records the calls it gets and fails on request.
// A test fills in the script first, since the device list is fetched when load() shows the window;
// openBoard() does both and then chooses the board. From there control runs from a list choice or
// a click on the test button, through the window's code, into ScriptedDio, and the tests compare
// the recorded calls, the lists, the text box and the message boxes. A failed QVERIFY inside a
// helper leaves only that helper, not the test that called it.
struct DriverFixture {
    WindowFixture f;
    WindowControls& w() { return f.c(); }
    ScriptedDio& dio() { return f.dio; }
    void load() { QVERIFY(f.showActive()); }
    // Lists one board with `channels` input channels and opens it.
    void openBoard(std::int16_t channels, std::int16_t dioPorts = 0) {
        dio().devices = {{7, "DIO-3232 Board"}};
        dio().diChannelCount = channels;
        dio().dioPortCount = dioPorts;
        load();
        choose(w().lstDevice, 0);
    }
};

} // namespace

// The scripted driver hands out handles counting up from 0x51 and logs them in hex, so "Close 51"
// belongs to the first device opened and "Close 52" to the second.
class TestDriver : public QObject {
    Q_OBJECT

private slots:
    void noDevices() {
        DriverFixture d;
        d.load();
        // The list is asked for before the count, and with room for 255 entries whatever the count
        // turns out to be.
        QCOMPARE(d.dio().calls, (QStringList{"GetList 255", "GetCount"}));
        QCOMPARE(d.w().lstDevice->count(), 0);
        QVERIFY(!d.w().lstModule->isEnabled());
        QVERIFY(!d.w().lstChannel->isEnabled());
        QVERIFY(d.f.text1().isEmpty());
    }

    void listing() {
        DriverFixture d;
        d.dio().devices.push_back({0, std::string(50, 'N')});
        d.dio().devices.push_back({1, ""});
        d.dio().devices.push_back({2, "Board A"});
        // The length is given outright so that the string keeps its embedded NUL and the four
        // letters behind it; the window must show only "Cut".
        d.dio().devices.push_back({3, std::string("Cut\0here", 8)});
        // Each byte is one character, also where the bytes would make UTF-8.
        std::string eightBit;
        for (int i = 0; i < 25; ++i)
            eightBit += "\xC3\xA4";
        d.dio().devices.push_back({4, eightBit});
        d.load();
        QCOMPARE(items(d.w().lstDevice),
                 (QStringList{QString(50, QLatin1Char('N')), "", "Board A", "Cut",
                              QString::fromLatin1(eightBit.data(), 50)}));
        // Read as UTF-8, the 50 bytes would make 25 characters; read byte by byte, they stay 50.
        QCOMPARE(d.w().lstDevice->itemText(4).size(), 50);
        // Filling the list must not select anything, since a choice would open a device.
        QCOMPARE(d.w().lstDevice->currentIndex(), -1);
    }

    void moreThan255Devices() {
        DriverFixture d;
        // More devices than the 255 entries the window asks for; the surplus is dropped without an
        // error, and the last one shown is number 254.
        for (int i = 0; i < 300; ++i)
            d.dio().devices.push_back({i, "Board " + std::to_string(i)});
        d.load();
        QCOMPARE(d.w().lstDevice->count(), 255);
        QCOMPARE(d.w().lstDevice->itemText(254), QStringLiteral("Board 254"));
    }

    void loadFails_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("list") << "GetList";
        QTest::newRow("count") << "GetCount";
    }

    void loadFails() {
        QFETCH(QString, call);
        DriverFixture d;
        d.dio().devices = {{0, "Board A"}};
        // The script maps a call's name to the error code it returns, and the code comes back in
        // the error text.
        d.dio().failing[call] = 12;
        d.load();
        QCOMPARE(d.f.text1(), QStringLiteral("driver error 12"));
        // Holds for the second row too, where the list itself was delivered and only the count
        // failed: no half-loaded list is shown.
        QCOMPARE(d.w().lstDevice->count(), 0);
        // Unlike the case of no devices, a failed load leaves the two other lists enabled.
        QVERIFY(d.w().lstModule->isEnabled());
        QVERIFY(d.w().lstChannel->isEnabled());
    }

    // The name alone decides: DEMO in capitals anywhere in it, or no name at all, marks a device
    // without use. The match is case-sensitive, so "Demo" is opened like an ordinary board.
    void noUse_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("noUse");
        QTest::newRow("DEMO inside") << "X DEMO 1" << true;
        QTest::newRow("DEMO Board") << "DEMO Board" << true;
        QTest::newRow("empty name") << "" << true;
        QTest::newRow("Demo") << "Demo" << false;
    }

    void noUse() {
        QFETCH(QString, name);
        QFETCH(bool, noUse);
        DriverFixture d;
        d.dio().devices = {{4, name.toStdString()}};
        d.load();
        // Forgets the calls made by the load, so what follows sees only those caused by the
        // choice.
        d.dio().calls.clear();
        choose(d.w().lstDevice, 0);
        if (noUse) {
            QCOMPARE(items(d.w().lstChannel), QStringList{"No Use"});
            QCOMPARE(d.w().lstChannel->currentIndex(), -1);
            QVERIFY(!d.w().lstChannel->isEnabled());
            QVERIFY(!d.w().lstModule->isEnabled());
            QVERIFY(d.dio().calls.isEmpty());
            // A Test click then does nothing.
            d.w().cmdDLLTest->click();
            QVERIFY(d.dio().readPorts.empty());
            QVERIFY(d.f.text1().isEmpty());
        } else {
            QCOMPARE(d.dio().calls.first(), QStringLiteral("Open 4"));
            QCOMPARE(items(d.w().lstChannel), (QStringList{"Port# 0", "Port# 1"}));
        }
    }

    void modules_data() {
        QTest::addColumn<int>("subDeviceCount");
        QTest::addColumn<int>("asked");
        QTest::newRow("3 modules") << 3 << 3;
        // The module list has the same limit as the device list: at most 255 entries are asked
        // for.
        QTest::newRow("300 modules") << 300 << 255;
    }

    void modules() {
        QFETCH(int, subDeviceCount);
        QFETCH(int, asked);
        DriverFixture d;
        d.dio().devices = {{9, "Remote unit", std::int16_t(subDeviceCount)}};
        // Module numbers start at 100, apart from their position in the list, so opening by
        // position instead of by number would show.
        for (int i = 0; i < subDeviceCount; ++i)
            d.dio().subDevices.push_back({100 + i, "Module " + std::to_string(i)});
        d.load();
        d.dio().calls.clear();
        choose(d.w().lstDevice, 0);
        // A device with modules is not opened itself; choosing it only fetches the module list,
        // and the channels stay empty until a module is chosen.
        QCOMPARE(d.dio().calls, QStringList{QStringLiteral("GetSubList 9 %1").arg(asked)});
        QCOMPARE(d.w().lstModule->count(), asked);
        QCOMPARE(d.w().lstModule->itemText(asked - 1), QStringLiteral("Module %1").arg(asked - 1));
        QCOMPARE(d.w().lstModule->currentIndex(), -1);
        QVERIFY(d.w().lstModule->isEnabled());
        QCOMPARE(d.w().lstChannel->count(), 0);
        QVERIFY(!d.w().lstChannel->isEnabled());

        choose(d.w().lstModule, 1);
        // Skips the earlier sub-list call. The second module is device 101 and its features are
        // read through the handle just opened.
        QCOMPARE(d.dio().calls.mid(1, 2), (QStringList{"Open 101", "GetFeatures 51"}));
        QCOMPARE(items(d.w().lstChannel), (QStringList{"Port# 0", "Port# 1"}));
        QVERIFY(d.w().lstChannel->isEnabled());
    }

    // The rows fit channels / 8 rounded to the nearest whole number, with halves going to the even
    // one: 12 gives 1.5 and so 2 ports, 20 gives 2.5 and also 2, 28 gives 3.5 and so 4. Where that
    // comes to 0, as with 4 channels (0.5), a single entry spelled "Port#0" appears instead.
    void portCounts_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QStringList>("ports");
        QTest::newRow("0") << 0 << QStringList{"Port#0"};
        QTest::newRow("2") << 2 << QStringList{"Port#0"};
        QTest::newRow("4") << 4 << QStringList{"Port#0"};
        QTest::newRow("6") << 6 << QStringList{"Port# 0"};
        QTest::newRow("8") << 8 << QStringList{"Port# 0"};
        QTest::newRow("12") << 12 << QStringList{"Port# 0", "Port# 1"};
        QTest::newRow("16") << 16 << QStringList{"Port# 0", "Port# 1"};
        QTest::newRow("20") << 20 << QStringList{"Port# 0", "Port# 1"};
        QTest::newRow("28") << 28 << QStringList{"Port# 0", "Port# 1", "Port# 2", "Port# 3"};
    }

    void portCounts() {
        QFETCH(int, channels);
        QFETCH(QStringList, ports);
        DriverFixture d;
        d.openBoard(std::int16_t(channels));
        QCOMPARE(items(d.w().lstChannel), ports);
        // The first port is selected at once, so a test can be run without touching the channel
        // list.
        QCOMPARE(d.w().lstChannel->currentIndex(), 0);
        QVERIFY(d.w().lstChannel->isEnabled());
        QVERIFY(d.dio().calls.contains(QStringLiteral("GetFeatures 51")));
    }

    // The sub-list is fetched only for a device with modules, while the other two calls are
    // reached directly by one without, hence the second column.
    void clickFails_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("withModules");
        QTest::newRow("sub-list") << "GetSubList" << true;
        QTest::newRow("open") << "Open" << false;
        QTest::newRow("features") << "GetFeatures" << false;
    }

    void clickFails() {
        QFETCH(QString, call);
        QFETCH(bool, withModules);
        DriverFixture d;
        d.dio().devices = {{5, "Board", std::int16_t(withModules ? 2 : 0)}};
        d.dio().subDevices = {{50, "M1"}, {51, "M2"}};
        d.load();
        // What an earlier choice left in the lists is cleared first.
        d.w().lstModule->addItem(QStringLiteral("old module"));
        d.w().lstChannel->addItem(QStringLiteral("old port"));
        d.dio().failing[call] = 21;
        choose(d.w().lstDevice, 0);
        // A failure after a choice is told in a message box, whereas one during the load goes to
        // the text box.
        QCOMPARE(d.f.notifier.boxes.size(), 1);
        QCOMPARE(d.f.notifier.boxes[0].text, QStringLiteral("driver error 21"));
        QCOMPARE(d.f.notifier.boxes[0].title, QStringLiteral("Error!!"));
        QCOMPARE(d.w().lstModule->count(), 0);
        QCOMPARE(d.w().lstChannel->count(), 0);
        // A device opened before the features failed stays open, until the
        // window closes.
        QVERIFY(!d.dio().calls.join(' ').contains("Close"));
        d.f.window->close();
        // Only the features row gets past the open and has handle 51 to close. In the others no
        // device was opened, yet closing the window still sends a close, with handle 0.
        QCOMPARE(d.dio().callsWithoutTexts().last(),
                 call == "GetFeatures" ? QStringLiteral("Close 51") : QStringLiteral("Close 0"));
    }

    // One device is open at a time: choosing another closes the one before.
    void secondDeviceClosesFirst() {
        DriverFixture d;
        d.dio().devices = {{1, "Board A"}, {2, "Board B"}};
        d.load();
        choose(d.w().lstDevice, 0);
        choose(d.w().lstDevice, 1);
        // Choosing the same entry again is not skipped: the device is closed and opened anew,
        // which gives handle 53.
        choose(d.w().lstDevice, 1);
        QCOMPARE(d.dio().callsWithoutTexts(),
                 (QStringList{"GetList 255", "GetCount", "Open 1", "GetFeatures 51", "Close 51",
                              "Open 2", "GetFeatures 52", "Close 52", "Open 2", "GetFeatures 53"}));
        // After a test the device is closed and no handle is kept: the next
        // choice closes nothing before it opens.
        d.w().cmdDLLTest->click();
        QCOMPARE(d.dio().callsWithoutTexts().last(), QStringLiteral("Close 53"));
        QCOMPARE(d.dio().readHandles.front(), 0x53u);
        d.dio().calls.clear();
        choose(d.w().lstDevice, 0);
        // A second close of 53 at the front of this list would mean the test had kept its handle.
        QCOMPARE(d.dio().callsWithoutTexts(), (QStringList{"Open 1", "GetFeatures 54"}));
    }

    // The channel box takes typed text; the test reads the entry it shows,
    // and text that is no entry selects none.
    void typedChannel_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("selected");
        QTest::newRow("an entry") << "Port# 1" << 1;
        QTest::newRow("the first entry") << "Port# 0" << 0;
        QTest::newRow("no such port") << "Port# 7" << -1;
        QTest::newRow("other case") << "port# 1" << -1;
        QTest::newRow("an entry and more") << "Port# 1 " << -1;
        QTest::newRow("emptied") << "" << -1;
    }

    void typedChannel() {
        QFETCH(QString, typed);
        QFETCH(int, selected);
        DriverFixture d;
        d.openBoard(16);
        QCOMPARE(d.w().lstChannel->currentIndex(), 0);
        // Starts from the second entry, so the rows that expect another selection cannot pass just
        // because nothing changed.
        d.w().lstChannel->setCurrentIndex(1);
        QLineEdit* edit = d.w().lstChannel->lineEdit();
        edit->setFocus();
        edit->selectAll();
        // With the whole text selected, one Backspace empties the box before the typing starts.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        // Inline completion may add to what was typed; what counts is what
        // the box shows.
        const QString shown = d.w().lstChannel->currentText();
        QVERIFY2(shown.startsWith(typed), qPrintable(shown));
        // Where no entry should match, completion must not have added anything either, or the box
        // would show a different text from the one under test.
        if (selected < 0)
            QCOMPARE(shown, typed);
        QCOMPARE(d.w().lstChannel->currentIndex(), selected);
        // A marker: if the click does nothing, it is still there afterwards.
        d.w().Text1->setText(QStringLiteral("before"));
        d.dio().calls.clear();
        d.w().cmdDLLTest->click();
        if (selected < 0) {
            QVERIFY(d.dio().calls.isEmpty());
            QVERIFY(d.dio().readPorts.empty());
            QCOMPARE(d.f.text1(), QStringLiteral("before"));
        } else {
            QVERIFY(!d.dio().readPorts.empty());
            QCOMPARE(d.dio().readPorts.front(), selected);
        }
    }

    void unload_data() {
        QTest::addColumn<bool>("closeFails");
        QTest::newRow("close succeeds") << false;
        QTest::newRow("close fails") << true;
    }

    // No device has been chosen, so the window closes handle 0. The result of that close matters
    // only for the text: an error replaces what was there, a success leaves it, and the window
    // goes away in both cases.
    void unload() {
        QFETCH(bool, closeFails);
        DriverFixture d;
        d.load();
        d.w().Text1->setText(QStringLiteral("kept"));
        if (closeFails)
            d.dio().failing["Close"] = 1;
        d.f.window->close();
        QCOMPARE(d.dio().callsWithoutTexts().last(), QStringLiteral("Close 0"));
        QCOMPARE(d.f.text1(),
                 closeFails ? QStringLiteral("driver error 1") : QStringLiteral("kept"));
        QVERIFY(!d.f.window->isVisible());
    }

    void errorTextUpToNul() {
        ScriptedDio dio;
        DriverState state;
        state.ErrCode = 42;
        // Longer than the message that replaces it, so leftovers of the old text behind the new
        // one would be noticed.
        state.ErrMsg = QString(100, QLatin1Char('x'));
        FetchDriverError(state, dio);
        QCOMPARE(state.ErrMsg, QStringLiteral("driver error 42"));
    }

    // The port read test.

    void readsTheSelectedPort_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("dioPorts");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("setsMode");
        QTest::newRow("Port# 2, direction set") << 32 << 1 << 2 << true;
        QTest::newRow("Port#0, no direction") << 4 << 0 << 0 << false;
    }

    void readsTheSelectedPort() {
        QFETCH(int, channels);
        QFETCH(int, dioPorts);
        QFETCH(int, selected);
        QFETCH(bool, setsMode);
        DriverFixture d;
        d.openBoard(std::int16_t(channels), std::int16_t(dioPorts));
        d.w().lstChannel->setCurrentIndex(selected);
        QStringList callsAtFirstRead;
        QString textAtFirstRead;
        // Runs inside the reads and keeps what had happened by the first one, when the log of
        // ports holds a single entry. That shows what the window did before it started reading.
        d.dio().onRead = [&] {
            if (d.dio().readPorts.size() == 1) {
                callsAtFirstRead = d.dio().callsWithoutTexts();
                textAtFirstRead = d.f.text1();
            }
        };
        // The clock starts at 1000 and goes up by 1 with each reading.
        d.f.ticks.setNext(1000, 1);
        d.w().cmdDLLTest->click();
        QCOMPARE(d.dio().readPorts.size(), std::size_t(5000));
        QVERIFY(std::all_of(d.dio().readPorts.begin(), d.dio().readPorts.end(),
                            [&](int p) { return p == selected; }));
        QVERIFY(std::all_of(d.dio().readHandles.begin(), d.dio().readHandles.end(),
                            [](std::uint32_t h) { return h == 0x51u; }));
        // Handle, port and direction, as the driver logs them: "SetPortMode 51 2 0" in the first
        // row.
        const QString mode = QStringLiteral("SetPortMode 51 %1 0").arg(selected);
        QCOMPARE(callsAtFirstRead.count(mode), setsMode ? 1 : 0);
        // Compared with the count at the first read, this shows the direction is set once before
        // the loop and not again inside it.
        QCOMPARE(d.dio().calls.count(mode), setsMode ? 1 : 0);
        QCOMPARE(textAtFirstRead, QStringLiteral("Please wait..."));
        // 5000 reads in 5000 ticks of a millisecond are 1000 a second.
        QCOMPARE(d.f.text1(),
                 QStringLiteral("Ticks: 5000, Count: 5000\r\nPerformance: 1000.000 msg/sec"));
        QCOMPARE(d.dio().callsWithoutTexts().last(), QStringLiteral("Close 51"));
    }

    // The second column counts the reads attempted, including the one that fails; a failed
    // direction call stops the test before any read.
    void failures_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("reads");
        QTest::newRow("direction") << "SetPortMode" << 0;
        QTest::newRow("first read") << "ReadPortByte" << 1;
        QTest::newRow("fourth read") << "ReadPortByte" << 4;
    }

    void failures() {
        QFETCH(QString, call);
        QFETCH(int, reads);
        DriverFixture d;
        // Two direction ports, so that the direction call is made and can fail.
        d.openBoard(16, 2);
        d.dio().failing[call] = 17;
        // The script counts reads from 0: the fourth read is number 3.
        if (reads > 0)
            d.dio().failingRead = reads - 1;
        d.w().cmdDLLTest->click();
        // The failure's text, no report.
        QCOMPARE(d.f.text1(), QStringLiteral("driver error 17"));
        QCOMPARE(int(d.dio().readPorts.size()), reads);
        // The device is closed all the same, and its handle cleared.
        QCOMPARE(d.dio().callsWithoutTexts().last(), QStringLiteral("Close 51"));
        QCOMPARE(d.dio().calls.count(QStringLiteral("Close 51")), 1);
        d.f.window->close();
        // Closing the window sends handle 0, not 51 again, because the failed test cleared the
        // handle.
        QCOMPARE(d.dio().callsWithoutTexts().last(), QStringLiteral("Close 0"));
    }

    void endRule() {
        DriverFixture d;
        d.openBoard(16);
        // The run starts at 1000. After the first read 4999 ticks have gone, which is not enough;
        // after the second it is 5000, and the run ends. The clock is thus checked after a read,
        // and reaching 5000 exactly is sufficient.
        d.f.ticks.script({1000, 5999, 6000});
        d.w().cmdDLLTest->click();
        QVERIFY(d.f.text1().startsWith(QLatin1String("Ticks: 5000, Count: 2\r\n")));
        QCOMPARE(d.dio().readPorts.size(), std::size_t(2));
    }

    // The reads go through, but the close that follows fails, and its error text takes the place
    // of the finished report.
    void closeFailureReplacesReport() {
        DriverFixture d;
        d.openBoard(16);
        d.dio().failing["Close"] = 8;
        d.w().cmdDLLTest->click();
        QCOMPARE(d.f.text1(), QStringLiteral("driver error 8"));
        QVERIFY(!d.dio().readPorts.empty());
    }

    // With no port selected, a click must neither reach the driver nor change the text.
    void nothingSelected() {
        DriverFixture d;
        d.load();
        d.w().Text1->setText(QStringLiteral("before"));
        d.dio().calls.clear();
        d.w().cmdDLLTest->click();
        QVERIFY(d.dio().calls.isEmpty());
        QVERIFY(d.dio().readPorts.empty());
        QCOMPARE(d.f.text1(), QStringLiteral("before"));
    }
};

QTEST_MAIN(TestDriver)
#include "tst_driver.moc"
