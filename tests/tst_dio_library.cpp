// SPDX-License-Identifier: GPL-3.0-or-later
// The driver library with its simulated backend: references, handles,
// error texts, and the window driving it as a user would.
#include "driver/DriverState.h"
#include "platform/dioapi/DioLibrary.h"
#include "support/ListChoice.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <array>

namespace {

// Runs the driver library first through its own calls and then behind the application window. Each
// test builds its own DioLibrary, so no handle or reference passes from one test to another. The
// direct tests open a device, turn a local variable into a 32-bit reference with DIO_GetAddress,
// put that in a request and compare the status that comes back. BoardBackend stands beside the
// simulated backend to show which calls are passed on to it. The window tests hand the library to
// WindowFixture, choose through the lists and click the test button.
QString errorText(DioLibrary& dio, std::int32_t code) {
    // The buffer starts zeroed and the conversion below stops at the first NUL, so a call that
    // wrote nothing would give an empty string instead of stray bytes.
    std::array<char, DioApi::ErrorMessageSize> buffer{};
    dio.DIO_GetErrorMessage(code, buffer.data());
    return QString::fromLatin1(buffer.data());
}

// A board of a second backend that logs what it is asked, and fails reads
// once it is told to, as a board taken away does.
class BoardBackend final : public DioBackend {
public:
    // Lists two devices that differ in number and problem text: 10 can be opened, while 11 carries
    // a problem and must be turned down before open() is reached.
    BoardBackend() {
        DioDevice board;
        board.deviceNum = 10;
        board.name = "board";
        board.diChannels = 16;
        board.dioPorts = 2;
        board.backend = "test";
        // Copied once the shared fields are filled in, so just the number and the problem need
        // changing.
        DioDevice refused = board;
        refused.deviceNum = 11;
        refused.problem = "no access to the node";
        m_devices = {board, refused};
    }
    const std::vector<DioDevice>& devices() const override { return m_devices; }
    // The library picks the slot and the later calls carry only that, so the log notes device
    // number and slot together here to tie them to each other.
    std::int32_t open(const DioDevice& device, int slot) override {
        calls << QStringLiteral("open %1 in %2").arg(device.deviceNum).arg(slot);
        return 0;
    }
    void close(int slot) override { calls << QStringLiteral("close %1").arg(slot); }
    std::int32_t setDirection(int slot, std::uint16_t port, std::uint16_t direction) override {
        calls << QStringLiteral("direction %1 port %2 to %3").arg(slot).arg(port).arg(direction);
        return 0;
    }
    // Reads are left out of the log, which keeps the expected call list short. A failed read
    // returns before value is touched.
    std::int32_t readPort(int, std::uint16_t port, std::uint8_t& value) override {
        if (gone)
            return DioApi::DeviceFailed;
        // The value tells which port was asked: port 1 gives 0xa1.
        value = static_cast<std::uint8_t>(0xa0 + port);
        return 0;
    }
    // The library is expected to give this text for DeviceFailed in place of a general one.
    std::string failureText() const override { return "the board went away"; }

    QStringList calls;
    // Affects reads alone; open, close and setDirection go on succeeding, so a device that has
    // failed can still be closed.
    bool gone = false;

private:
    std::vector<DioDevice> m_devices;
};

} // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in _data fills the table for the
// test of the same name, which then runs once per row.
class TestDioLibrary : public QObject {
    Q_OBJECT

private slots:
    // Values the library did not hand out never become addresses.
    void refusesUnknownReferences() {
        DioLibrary dio;
        std::uint32_t handle = 0;
        QCOMPARE(dio.DIO_DeviceOpen(1, &handle), DioApi::Success);
        std::uint8_t value = 0;
        // The variable itself is passed, not a pointer to it; the number returned stands for it in
        // the requests below.
        const std::uint32_t good = dio.DIO_GetAddress(value);
        QVERIFY(good != 0);
        // Besides zero and arbitrary numbers, this tries close neighbours of a valid reference,
        // which a check for mere plausibility would let through.
        for (std::uint32_t bogus : {0u, 1u, 12345u, good + 1, good + 64, 0xFFFFFFFFu}) {
            PortReadRequest read{0, 0, bogus};
            QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::InvalidReference);
            FeaturesRequest features{bogus, 0, 0};
            QCOMPARE(dio.DIO_DeviceGetFeatures(handle, &features), DioApi::InvalidReference);
        }
        // The valid reference must still work after all those refusals.
        PortReadRequest read{0, 0, good};
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::Success);
    }

    // A reference to a variable too small for what a call writes is refused.
    void refusesTooSmallVariables() {
        DioLibrary dio;
        std::array<DeviceEntry, 2> small{};
        // Starts at -1, a value no count can have, so the check below shows that a refused call
        // leaves the count alone.
        std::int32_t count = -1;
        QCOMPARE(dio.DIO_DeviceGetList(dio.DIO_GetAddress(small), 255, &count),
                 DioApi::BufferTooSmall);
        QCOMPARE(count, -1);
        std::uint32_t handle = 0;
        QCOMPARE(dio.DIO_DeviceOpen(1, &handle), DioApi::Success);
        // Eight bytes are fewer than the features need, so the library must know the size of the
        // variable behind a reference.
        std::uint8_t notFeatures[8] = {};
        FeaturesRequest request{dio.DIO_GetAddress(notFeatures), 0, 0};
        QCOMPARE(dio.DIO_DeviceGetFeatures(handle, &request), DioApi::BufferTooSmall);
    }

    // Once every slot has been reused, old references stop resolving.
    void staleReferences() {
        DioLibrary dio;
        std::uint32_t handle = 0;
        QCOMPARE(dio.DIO_DeviceOpen(1, &handle), DioApi::Success);
        // One variable for the reference under test and twice the table's slot count to follow it.
        // With 4 slots, that would be 9 variables, 8 of them registered after the first.
        std::array<std::uint8_t, 2 * ReferenceTable::Slots + 1> values{};
        const std::uint32_t first = dio.DIO_GetAddress(values[0]);
        for (std::size_t i = 1; i < values.size(); ++i)
            dio.DIO_GetAddress(values[i]);
        PortReadRequest read{0, 0, first};
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::InvalidReference);
        // The variable itself is still usable; only its old number has expired, and a fresh one
        // resolves again.
        read.ValueAddress = dio.DIO_GetAddress(values[0]);
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::Success);
    }

    // A released reference resolves to nothing, and the variable's next
    // reference is a new one.
    void releasedReferences() {
        DioLibrary dio;
        std::uint32_t handle = 0;
        QCOMPARE(dio.DIO_DeviceOpen(1, &handle), DioApi::Success);
        std::uint8_t value = 0;
        PortReadRequest read{0, 0, dio.DIO_GetAddress(value)};
        const std::uint32_t ended = read.ValueAddress;
        dio.DIO_ReleaseAddress(ended);
        // The second release is deliberate: giving back a reference that has already ended must do
        // no harm.
        dio.DIO_ReleaseAddress(ended);
        // A known value, so a refused read that wrote anyway would show.
        value = 0x11;
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::InvalidReference);
        QCOMPARE(value, std::uint8_t(0x11));
        read.ValueAddress = dio.DIO_GetAddress(value);
        QVERIFY(read.ValueAddress != ended);
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::Success);
        // Checked while the variable has a live reference again, since the ended number must not
        // come back to life with it.
        PortReadRequest old{0, 0, ended};
        QCOMPARE(dio.DIO_ReadPortByte(handle, &old), DioApi::InvalidReference);
    }

    // A closed handle has its own status, distinct from that of a zero or made-up one. So the
    // library must leave the caller's handle non-zero on closing, or the last row would report an
    // invalid handle.
    void handles_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("zero") << 0 << int(DioApi::InvalidHandle);
        QTest::newRow("made up") << 1 << int(DioApi::InvalidHandle);
        QTest::newRow("closed") << 2 << int(DioApi::DeviceNotOpen);
    }

    void handles() {
        QFETCH(int, kind);
        QFETCH(int, status);
        DioLibrary dio;
        std::uint32_t handle = 0;
        if (kind == 1)
            handle = 0x7777;
        if (kind == 2) {
            QCOMPARE(dio.DIO_DeviceOpen(1, &handle), DioApi::Success);
            QCOMPARE(dio.DIO_DeviceClose(&handle), DioApi::Success);
        }
        // The requests are well formed, with references that resolve, so the handle is the only
        // thing the calls can object to.
        std::uint8_t value = 0;
        PortReadRequest read{0, 0, dio.DIO_GetAddress(value)};
        PortModeRequest mode{0, 0};
        DeviceFeatures features{};
        FeaturesRequest request{dio.DIO_GetAddress(features), 0, 0};
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), status);
        QCOMPARE(dio.DIO_SetPortMode(handle, &mode), status);
        QCOMPARE(dio.DIO_DeviceGetFeatures(handle, &request), status);
        QCOMPARE(dio.DIO_DeviceClose(&handle), status);
        QVERIFY(!errorText(dio, status).isEmpty());
    }

    void errorTexts() {
        DioLibrary dio;
        QCOMPARE(errorText(dio, DioApi::InvalidHandle), QStringLiteral("Invalid handle"));
        QCOMPARE(errorText(dio, DioApi::DeviceNotOpen), QStringLiteral("Device not open"));
        // A code without a text of its own is told by its number in decimal.
        QCOMPARE(errorText(dio, 4711), QStringLiteral("Unknown error 4711"));
    }

    void portsAndValues() {
        DioLibrary dio;
        std::uint32_t handle = 0;
        QCOMPARE(dio.DIO_DeviceOpen(1, &handle), DioApi::Success);
        std::uint8_t value = 0;
        PortReadRequest read{3, 0, dio.DIO_GetAddress(value)};
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::Success);
        // Two reads in a row must differ, so the simulated port has to change its value between
        // reads.
        const std::uint8_t firstValue = value;
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::Success);
        QVERIFY(value != firstValue);
        // Ports count from 0, so 3 is the last one on this device and 4 the first beyond it.
        read.Port = 4;
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::InvalidPort);
        std::uint32_t other = 0;
        QCOMPARE(dio.DIO_DeviceOpen(99, &other), DioApi::NoSuchDevice);
    }

    // A second backend's devices follow the first's; each call reaches the
    // backend of the device opened, a device listed with a problem is never
    // opened, and a backend's failure is told in its own words.
    void secondBackend() {
        DioLibrary::Backends backends;
        backends.push_back(std::make_unique<SimulatedDioBackend>());
        auto owned = std::make_unique<BoardBackend>();
        // Taken before the move below. Moving the unique_ptr leaves the object where it is, so the
        // reference stays good for as long as dio lives.
        BoardBackend& board = *owned;
        backends.push_back(std::move(owned));
        DioLibrary dio(std::move(backends));

        std::uint32_t refused = 0;
        QCOMPARE(dio.DIO_DeviceOpen(11, &refused), DioApi::DeviceUnavailable);
        QCOMPARE(errorText(dio, DioApi::DeviceUnavailable),
                 QStringLiteral("no access to the node"));
        QVERIFY(board.calls.isEmpty());

        std::uint32_t simulated = 0;
        std::uint32_t handle = 0;
        // Opened first, so the board gets slot 1 and a slot mixed up with the simulated device's
        // would show in the log.
        QCOMPARE(dio.DIO_DeviceOpen(1, &simulated), DioApi::Success);
        QCOMPARE(dio.DIO_DeviceOpen(10, &handle), DioApi::Success);
        const PortModeRequest input{1, 0};
        QCOMPARE(dio.DIO_SetPortMode(handle, &input), DioApi::Success);
        std::uint8_t value = 0;
        PortReadRequest read{1, 0, dio.DIO_GetAddress(value)};
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::Success);
        QCOMPARE(value, std::uint8_t(0xa1));
        board.gone = true;
        QCOMPARE(dio.DIO_ReadPortByte(handle, &read), DioApi::DeviceFailed);
        QCOMPARE(errorText(dio, DioApi::DeviceFailed), QStringLiteral("the board went away"));
        // The board's failure must not spread: the same request still succeeds on the simulated
        // device.
        QCOMPARE(dio.DIO_ReadPortByte(simulated, &read), DioApi::Success);
        QCOMPARE(dio.DIO_DeviceClose(&handle), DioApi::Success);
        // Only the board's traffic appears, without its reads. The direction entry reads slot 1,
        // port 1, direction 0.
        QCOMPARE(board.calls, (QStringList{QStringLiteral("open 10 in 1"),
                                           QStringLiteral("direction 1 port 1 to 0"),
                                           QStringLiteral("close 1")}));
        dio.DIO_ReleaseAddress(read.ValueAddress);
    }

    // The window on the simulated driver, chosen through the lists.
    void browsingTheSimulatedDriver() {
        // Declared before the fixture, and so destroyed after it: the window can still call the
        // library while it goes away.
        DioLibrary dio;
        WindowFixture f({}, Clock::Scripted, nullptr, &dio);
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        QCOMPARE(items(w.lstDevice), (QStringList{"DEMO Board", "DIO-3232 Board", "DI-4 Board",
                                                  "Remote I/O Unit RIO-3"}));
        QVERIFY(choose(w.lstDevice, QStringLiteral("DIO-3232 Board")));
        QCOMPARE(items(w.lstChannel), (QStringList{"Port# 0", "Port# 1", "Port# 2", "Port# 3"}));
        QCOMPARE(w.lstChannel->currentText(), QStringLiteral("Port# 0"));
        QVERIFY(choose(w.lstDevice, QStringLiteral("DEMO Board")));
        QCOMPARE(items(w.lstChannel), QStringList{"No Use"});
        QVERIFY(!w.lstChannel->isEnabled());
        // A four-channel board shows a single entry spelled without the space, unlike the numbered
        // ports above.
        QVERIFY(choose(w.lstDevice, QStringLiteral("DI-4 Board")));
        QCOMPARE(items(w.lstChannel), QStringList{"Port#0"});
        QVERIFY(choose(w.lstDevice, QStringLiteral("Remote I/O Unit RIO-3")));
        QCOMPARE(w.lstModule->count(), 3);
        QVERIFY(w.lstModule->isEnabled());
        QVERIFY(choose(w.lstModule, QStringLiteral("Module 2 (DI-16)")));
        QCOMPARE(items(w.lstChannel), (QStringList{"Port# 0", "Port# 1"}));
        // The module itself was opened: its two ports are read.
        w.cmdDLLTest->click();
        QVERIFY2(f.text1().startsWith(QLatin1String("Ticks: ")), qPrintable(f.text1()));
        QVERIFY(f.notifier.boxes.isEmpty());
    }

    // A real five-second run, then a second click on the closed device.
    void portReadRun() {
        DioLibrary dio;
        WindowFixture f({}, Clock::Real, nullptr, &dio);
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        QVERIFY(choose(w.lstDevice, QStringLiteral("DIO-3232 Board")));
        w.lstChannel->setCurrentIndex(2);
        w.cmdDLLTest->click();
        static const QRegularExpression report(
            QStringLiteral("^Ticks: (\\d+), Count: (\\d+)\r\nPerformance: \\d+\\.\\d{3} msg/sec$"));
        const auto m = report.match(f.text1());
        QVERIFY2(m.hasMatch(), qPrintable(f.text1()));
        // The run ends at the first clock check that finds 5000 ms gone, so the ticks may pass
        // that mark slightly; under 100 ms of overshoot is accepted.
        QVERIFY(m.captured(1).toInt() >= 5000 && m.captured(1).toInt() < 5100);
        QVERIFY(m.captured(2).toLongLong() > 100000);

        // The device was closed and its handle cleared.
        w.cmdDLLTest->click();
        QCOMPARE(f.text1(), QStringLiteral("Invalid handle"));
    }

    // Each choice closes the device chosen before, so the library never runs
    // out of room for open devices.
    void manyChoicesThenTest() {
        DioLibrary dio;
        WindowFixture f({}, Clock::Scripted, nullptr, &dio);
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        // Even rounds choose the DIO-3232 and odd ones the DI-4, so each round changes the device
        // and opens it anew, 20 times in all.
        for (int i = 0; i < 20; ++i)
            QVERIFY(choose(w.lstDevice, i % 2 ? QStringLiteral("DI-4 Board")
                                              : QStringLiteral("DIO-3232 Board")));
        QVERIFY(f.notifier.boxes.isEmpty());
        w.cmdDLLTest->click();
        // The scripted clock moves on one tick per read, so 5000 ticks hold exactly 5000 reads and
        // no real time is spent waiting.
        QVERIFY2(f.text1().startsWith(QLatin1String("Ticks: 5000, Count: 5000\r\n")),
                 qPrintable(f.text1()));
    }
};

QTEST_MAIN(TestDioLibrary)
#include "tst_dio_library.moc"
