// SPDX-License-Identifier: GPL-3.0-or-later
// Both Ethernet methods against brindle-sim's libmodbus server, and the
// module library on its own against it.
#include "SimProcess.h"
#include "platform/netdio/ModbusNetDio.h"
#include "support/WaitUntil.h"
#include "support/WindowFixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <array>

namespace {

// Port 0 lets the system choose a free port, so runs never clash over a fixed one. The real number
// has to be taken from the SimProcess once it has started, as libraryReads does with tcpPort().
const QStringList tcpOnly{QStringLiteral("--no-serial"), QStringLiteral("--tcp"),
                          QStringLiteral("127.0.0.1:0")};

// The whole text has to match, but only ticks and count are judged by value; the rate is checked
// for its form alone. "Ticks: 5000, Count: 2" with a rate line passes for minCount 2 and fails for
// 100. A number too big for int converts to 0 and so fails too.
bool isReport(const QString& text, int minCount) {
    static const QRegularExpression report(
        QStringLiteral("^Ticks: (\\d+), Count: (\\d+)\r\nPerformance: \\d+\\.\\d{3} msg/sec$"));
    const auto m = report.match(text);
    return m.hasMatch() && m.captured(1).toInt() >= 5000 && m.captured(2).toInt() >= minCount;
}

// The probe stops listening when it is destroyed on return, which leaves a port number that was
// just free and has no listener.
quint16 deadPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The module library, with its successful reads counted.
struct ReadCounting final : NetDioApi {
    // Only a reference is kept, so the wrapped library must be declared before this object and
    // outlive it.
    explicit ReadCounting(NetDioApi& library) : inner(library) {}
    std::int32_t NETDIO_Open() override { return inner.NETDIO_Open(); }
    std::int32_t NETDIO_Connect(const char* host, std::int16_t port, std::int32_t a, std::int32_t b,
                                std::int32_t c) override {
        return inner.NETDIO_Connect(host, port, a, b, c);
    }
    std::int32_t NETDIO_ReadCoil(const char* host, std::int16_t unit, std::int16_t first,
                                 std::int16_t count, std::uint8_t* buffer) override {
        const std::int32_t status = inner.NETDIO_ReadCoil(host, unit, first, count, buffer);
        // The comparison adds 1 for Ok and 0 otherwise; the status goes back unchanged, so the
        // caller meets failures just as without the wrapper.
        goodReads += status == Ok;
        return status;
    }
    std::int32_t NETDIO_Request(const char* host, const ModbusRequest& request,
                                std::uint8_t& exceptionCode) override {
        const std::int32_t status = inner.NETDIO_Request(host, request, exceptionCode);
        goodReads += status == Ok;
        return status;
    }
    void NETDIO_Disconnect() override { inner.NETDIO_Disconnect(); }
    void NETDIO_Close() override { inner.NETDIO_Close(); }

    NetDioApi& inner;
    int goodReads = 0;
};

class TestTcpEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void socketMethod() {
        SimProcess sim(tcpOnly);
        QVERIFY(sim.started());
        WindowFixture f(SimTcpOptions(sim), Clock::Real);
        QVERIFY(f.showActive());
        f.c().optWinsock->click();
        QStringList texts;
        // Connected before the click, since the first message is already set when click() returns.
        QObject::connect(f.c().Text1, &QPlainTextEdit::textChanged, [&] { texts << f.text1(); });
        f.c().cmdTCPTest->click();
        // The click returns while the connection is set up.
        QCOMPARE(f.text1(), QStringLiteral("Connecting with 127.0.0.1"));
        QVERIFY(WaitUntil([&] { return f.text1().startsWith(QLatin1String("Ticks")); }, 60000));
        QVERIFY2(isReport(f.text1(), 100), qPrintable(f.text1()));
        // The list goes on growing up to the report, so only its first three entries are compared.
        QCOMPARE(texts.mid(0, 3),
                 (QStringList{"Connecting with 127.0.0.1", "Connected!", "Please wait..."}));
        QVERIFY(f.notifier.boxes.isEmpty());
    }

    void libraryMethod() {
        SimProcess sim(tcpOnly);
        QVERIFY(sim.started());
        ModbusNetDio library;
        WindowFixture f(SimTcpOptions(sim), Clock::Real, &library);
        f.c().optNETDIO->click();
        f.c().cmdTCPTest->click();
        // No wait is needed here, unlike in socketMethod: the library run is over when click()
        // returns.
        QVERIFY2(isReport(f.text1(), 100), qPrintable(f.text1()));
        QCOMPARE(f.notifier.beeps, 0);
        // A second run opens the library again without a close between.
        f.c().cmdTCPTest->click();
        QVERIFY2(isReport(f.text1(), 100), qPrintable(f.text1()));
    }

    // The simulator hangs up after some replies: the read fails, with its
    // message and a beep.
    void libraryServerHangsUp() {
        SimProcess sim(tcpOnly + QStringList{QStringLiteral("--fault"), QStringLiteral("hangup")});
        QVERIFY(sim.started());
        ModbusNetDio modbus;
        ReadCounting library(modbus);
        WindowFixture f(SimTcpOptions(sim), Clock::Real, &library);
        f.c().cmdTCPTest->click();
        QCOMPARE(f.text1(), QStringLiteral("NETDIO_ReadCoil() Failure !"));
        // Twenty reads succeeded before the failing one, so the message comes from a break during
        // the run and not from a failed start.
        QCOMPARE(library.goodReads, 20);
        QCOMPARE(f.notifier.beeps, 1);
    }

    void libraryNothingListens() {
        ModbusNetDio library;
        QCOMPARE(library.NETDIO_Open(), NetDioApi::Ok);
        // Refused at once: before a time-out that no machine is slow enough
        // to reach.
        QElapsedTimer timer;
        timer.start();
        // Ports above 32767 turn negative in the signed parameter, 50000 becoming -15536, but the
        // 16 bits stay the same.
        const auto port = static_cast<std::int16_t>(deadPort());
        QCOMPARE(library.NETDIO_Connect("127.0.0.1", port, 30000, 30000, 30000),
                 NetDioApi::ConnectFailed);
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    }

    void libraryReads() {
        SimProcess sim(tcpOnly);
        QVERIFY(sim.started());
        ModbusNetDio library;
        // Eight spare bytes follow the allowed size, and the fill value is neither 0 nor 1, so a
        // stray write or an unwritten coil shows up.
        std::array<std::uint8_t, NetDioApi::BufferSize + 8> buffer;
        buffer.fill(0xEE);
        // Not open yet.
        QCOMPARE(library.NETDIO_Connect("127.0.0.1", 502, 2000, 2000, 2000), NetDioApi::NotOpen);
        QCOMPARE(library.NETDIO_Open(), NetDioApi::Ok);
        const auto port = static_cast<std::int16_t>(sim.tcpPort().toUShort());
        QCOMPARE(library.NETDIO_Connect("127.0.0.1", port, 2000, 2000, 2000), NetDioApi::Ok);
        QCOMPARE(library.NETDIO_ReadCoil("127.0.0.1", 1, 1, 8, buffer.data()), NetDioApi::Ok);
        // Each coil takes a whole byte. Were the eight packed into one, buffer[1] would still hold
        // 0xEE and fail here.
        for (int i = 0; i < 8; ++i)
            QVERIFY(buffer[i] == 0 || buffer[i] == 1);
        QCOMPARE(buffer[8], 0xEE);
        // Never past the buffer; not for a host that is not the connected one.
        QCOMPARE(
            library.NETDIO_ReadCoil("127.0.0.1", 1, 1, NetDioApi::BufferSize + 1, buffer.data()),
            NetDioApi::BadCount);
        QCOMPARE(buffer[NetDioApi::BufferSize], 0xEE);
        QCOMPARE(library.NETDIO_ReadCoil("10.0.0.9", 1, 1, 8, buffer.data()),
                 NetDioApi::NotConnected);
        // Coils are numbered from 1: first 1 was read above, 0 is refused.
        QCOMPARE(library.NETDIO_ReadCoil("127.0.0.1", 1, 0, 8, buffer.data()),
                 NetDioApi::BadAddress);
        QCOMPARE(library.NETDIO_ReadCoil("127.0.0.1", 1, 1, 8, nullptr), NetDioApi::NoBuffer);
        // The refused calls before this left the connection usable.
        QCOMPARE(library.NETDIO_ReadCoil("127.0.0.1", 1, 1, 128, buffer.data()), NetDioApi::Ok);
        library.NETDIO_Disconnect();
        // The library is still open after the disconnect, hence NotConnected and not NotOpen.
        QCOMPARE(library.NETDIO_ReadCoil("127.0.0.1", 1, 1, 8, buffer.data()),
                 NetDioApi::NotConnected);
    }
};

QTEST_MAIN(TestTcpEndToEnd)
#include "tst_tcp_e2e.moc"
