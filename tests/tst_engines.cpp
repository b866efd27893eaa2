// SPDX-License-Identifier: GPL-3.0-or-later
// Each test engine run with no window at all: a core application, typed
// settings, the real controls and libraries, real peers (brindle-sim on a
// pseudo-terminal and on 127.0.0.1, the simulated driver), and a view that
// records what the engine reports.
#include "SimProcess.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "driver/PortReadEngine.h"
#include "measure/CheckedRule.h"
#include "measure/Measurement.h"
#include "measure/WindowRule.h"
#include "platform/SerialControl.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "platform/TickCounter.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"
#include "serial/SerialEngine.h"
#include "support/LocalHostLookup.h"
#include "support/OpenFiles.h"
#include "support/RecordingView.h"
#include "support/ScriptedPeer.h"
#include "support/ScriptedTicks.h"
#include "support/StreamLines.h"
#include "support/WaitUntil.h"
#include "tcp/LibraryEngine.h"
#include "tcp/SocketEngine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QtTest>

Q_DECLARE_METATYPE(SerialFraming)

namespace {

// A report of a real run: at least the window's length (how much longer is
// the machine's doing), and more than `atLeast` exchanges.
bool plausible(const RunResult& result, int atLeast) {
    return result.ticks >= 5000 && result.count > atLeast;
}

} // namespace

class TestEngines : public QObject {
    Q_OBJECT

private slots:
    void serial_data() {
        QTest::addColumn<bool>("modbus");
        QTest::newRow("ASCII") << false;
        QTest::newRow("Modbus/RTU") << true;
    }

    void serial() {
        QFETCH(bool, modbus);
        QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
        SimProcess sim({QStringLiteral("--no-tcp")});
        QVERIFY(sim.started());
        MonotonicTickCounter ticks;
        Measurement state(ticks);
        WindowRule rule;
        RecordingView view;
        SerialControl line;
        SerialEngine test(line, state, rule, view);
        SerialRun run;
        run.device = sim.serialDevice();
        run.protocol = modbus ? SerialProtocol::ModbusRtu : SerialProtocol::Ascii;
        test.start(run);
        QCOMPARE(view.messages, QStringList{"Please wait..."});
        QVERIFY(ThisProcessHolds(run.device));
        QVERIFY(WaitUntil([&] { return !view.results.isEmpty(); }, 60000));
        QVERIFY(plausible(view.results.first(), 100));
        QCOMPARE(state.state().Count, view.results.first().count);
        QVERIFY(!ThisProcessHolds(run.device));
    }

    // The framing asked for is what the line is opened with.
    void serialFraming_data() {
        QTest::addColumn<SerialFraming>("framing");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::newRow("8N1") << SerialFraming{} << int(QSerialPort::Data8)
                             << int(QSerialPort::NoParity) << int(QSerialPort::OneStop);
        QTest::newRow("8E1") << SerialFraming{8, SerialParity::Even, 1} << int(QSerialPort::Data8)
                             << int(QSerialPort::EvenParity) << int(QSerialPort::OneStop);
        QTest::newRow("7O2") << SerialFraming{7, SerialParity::Odd, 2} << int(QSerialPort::Data7)
                             << int(QSerialPort::OddParity) << int(QSerialPort::TwoStop);
    }

    void serialFraming() {
        QFETCH(SerialFraming, framing);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QBuffer stream;
        auto device = std::make_unique<StreamSerialDevice>(stream);
        StreamSerialDevice& opened = *device;
        SerialControl line(std::move(device));
        ScriptedTicks ticks;
        Measurement state(ticks);
        WindowRule rule;
        RecordingView view;
        SerialEngine test(line, state, rule, view);
        SerialRun run;
        run.device = QStringLiteral("/dev/ttyS9");
        run.baud = 250000;
        run.framing = framing;
        test.start(run);
        QVERIFY(opened.opened);
        QCOMPARE(opened.opened->baud, 250000);
        QCOMPARE(int(opened.opened->dataBits), dataBits);
        QCOMPARE(int(opened.opened->parity), parity);
        QCOMPARE(int(opened.opened->stopBits), stopBits);
        test.stop();
    }

    void serialDeviceMissing() {
        ScriptedTicks ticks;
        Measurement state(ticks);
        WindowRule rule;
        RecordingView view;
        SerialControl line;
        SerialEngine test(line, state, rule, view);
        SerialRun run;
        run.device = QStringLiteral("/dev/brindle-no-such-device");
        test.start(run);
        QCOMPARE(view.messages.size(), 2);
        QVERIFY2(view.current.startsWith(
                     QStringLiteral("/dev/brindle-no-such-device could not be opened: ")),
                 qPrintable(view.current));
        QCOMPARE(ticks.reads(), 0);
    }

    void socket() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        MonotonicTickCounter ticks;
        Measurement state(ticks);
        WindowRule rule;
        RecordingView view;
        LocalHostLookup lookup;
        Readiness readiness;
        SocketControl socket(std::make_unique<TcpTransport>(lookup, readiness, 2000));
        SocketEngine test(socket, state, rule, view);
        test.start(SocketRun{sim.tcpHost(), static_cast<std::uint16_t>(sim.tcpPort().toUInt())});
        // Started, not yet connected: the start returns at once.
        QCOMPARE(view.messages, QStringList{"Connecting with 127.0.0.1"});
        QVERIFY(WaitUntil([&] { return !view.results.isEmpty(); }, 60000));
        QCOMPARE(view.messages,
                 (QStringList{"Connecting with 127.0.0.1", "Connected!", "Please wait..."}));
        QVERIFY(plausible(view.results.first(), 1000));
        QVERIFY(view.boxes.isEmpty());
    }

    void library() {
        SimProcess sim({QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                        QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        MonotonicTickCounter ticks;
        Measurement state(ticks);
        WindowRule rule;
        RecordingView view;
        ModbusNetDio netdio;
        LibraryEngine test(netdio, state, rule, view);
        test.start(LibraryRun{sim.tcpHost(), static_cast<std::uint16_t>(sim.tcpPort().toUInt()),
                              sim.tcpPort()});
        QCOMPARE(view.messages, QStringList{"Please wait..."});
        QCOMPARE(view.paintedAt, QStringList{"Please wait..."});
        QCOMPARE(view.results.size(), 1);
        QVERIFY(plausible(view.results.first(), 1000));
        QCOMPARE(view.beeps, 0);
    }

    // A checked socket run against a module that answers one request late,
    // after its time-out, and every other at once: the late reply is known
    // by its transaction identifier wherever the request stands among the
    // identifiers kept of the time-outs, is neither an exchange nor a bad
    // reply, and the exchanges after it stay in step.
    void lateReply_data() {
        QTest::addColumn<int>("late");
        for (const int late : {0, 1, 2, 5, 62, 63, 64, 65, 128, 129})
            QTest::addRow("request %d", late) << late;
    }

    void lateReply() {
        QFETCH(int, late);
        ScriptedPeer peer;
        peer.idReplies = true;
        peer.lateRequest = late;
        MonotonicTickCounter ticks;
        MonotonicNanoClock clock;
        Measurement state(ticks, 60000);
        RecordingPlan plan;
        plan.timeoutMs = 50;
        ExchangeRecorder recorder(clock, plan);
        CheckedRule rule(recorder);
        RecordingView view;
        LocalHostLookup lookup;
        Readiness readiness;
        SocketControl socket(std::make_unique<TcpTransport>(lookup, readiness, 2000));
        SocketEngine test(socket, state, rule, view);
        test.start(SocketRun{QStringLiteral("127.0.0.1"), peer.port()});
        const int requests = late + 6;
        QVERIFY(WaitUntil([&] { return peer.requests >= requests; }, 60000));
        // The last reply sent is taken before the run is stopped.
        QVERIFY(WaitUntil([&] { return state.state().Count >= requests - 1; }, 60000));
        test.stop();
        QCOMPARE(recorder.timeouts(), 1u);
        QCOMPARE(recorder.badReplies(), 0u);
        QCOMPARE(std::uint64_t(state.state().Count), recorder.latency().count());
        QVERIFY(view.ends.isEmpty());
    }

    // The port read test on the simulated driver, the device chosen through
    // the browser. The reference to the run's value variable ends with the
    // run: the request record that still holds it writes nowhere.
    void portRead_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("completes");
        QTest::newRow("port 2") << 2 << true;
        QTest::newRow("a port the board has not") << 8 << false;
    }

    void portRead() {
        QFETCH(int, port);
        QFETCH(bool, completes);
        ScriptedTicks ticks(1000, 1);
        Measurement state(ticks);
        WindowRule rule;
        RecordingView view;
        DioLibrary dio;
        DriverState driver;
        DeviceBrowser browser(dio, driver, view);
        const auto devices = browser.listDevices();
        QVERIFY(devices);
        const int board = int(devices->indexOf(QStringLiteral("DIO-3232 Board")));
        const DeviceChoice choice = browser.chooseDevice(board);
        QCOMPARE(choice.kind, DeviceChoice::Kind::Ports);
        QCOMPARE(choice.entries.size(), 4);
        // No direction is set first, so that the read itself meets the port.
        driver.DeviceFeatures.DioPortCount = 0;
        PortReadEngine test(dio, driver, state, rule, view);
        test.start(PortRun{static_cast<std::uint16_t>(port)});
        QCOMPARE(view.paintedAt, QStringList{"Please wait..."});
        if (completes) {
            QCOMPARE(view.results.size(), 1);
            QCOMPARE(view.results.first().count, 5000);
            QCOMPARE(view.current,
                     QStringLiteral("Ticks: 5000, Count: 5000\r\nPerformance: 1000.000 msg/sec"));
        } else {
            QVERIFY(view.results.isEmpty());
            QCOMPARE(view.current, QStringLiteral("Invalid port number"));
        }
        // Closed either way.
        QCOMPARE(driver.DriverHandle, 0u);
        QVERIFY(driver.PortReadRequest.ValueAddress != 0);
        std::uint32_t handle = 0;
        QCOMPARE(dio.DIO_DeviceOpen(1, &handle), DioApi::Success);
        PortReadRequest stale = driver.PortReadRequest;
        stale.Port = 0;
        QCOMPARE(dio.DIO_ReadPortByte(handle, &stale), DioApi::InvalidReference);
    }
};

QTEST_GUILESS_MAIN(TestEngines)
#include "tst_engines.moc"
