// SPDX-License-Identifier: GPL-3.0-or-later
// The Modbus request a run repeats: its PDU for each function, the checks of
// its replies, and each function sent by brindle run over a plain socket,
// Modbus/RTU and the module library to brindle-sim, whose replies libmodbus's
// own server code makes.
#include "SimProcess.h"
#include "modbus/ModbusPdu.h"
#include "support/ProgramRun.h"

#include <QJsonObject>
#include <QtTest>

namespace {

// Drives the request code first in memory and then through the whole program. The in-memory tests
// hand a ModbusRequest to the functions that judge it, encode it, foresee its reply's length and
// check a reply, and compare the results with bytes written out by hand. The other tests start the
// brindle program and read its exit status, its JSON or its error text. Each test is a pair of
// slots: the one ending in _data fills a table, and Qt Test calls its partner once for each row,
// which fetches the columns by name and type.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Takes plain ints so that the tables stay short, and narrows them to 8 and 16 bits. A number past
// 65535 would wrap without a word, so a row cannot test one this way. Reads leave the values
// empty.
ModbusRequest request(int function, int start, int quantity,
                      std::vector<std::uint16_t> values = {}) {
    return ModbusRequest{1, static_cast<std::uint8_t>(function), static_cast<std::uint16_t>(start),
                         static_cast<std::uint16_t>(quantity), std::move(values)};
}

} // namespace

// Lets a ModbusRequest be a column of a test table. It has to stand at global scope, outside the
// unnamed namespace, and before the class whose slots use the type with addColumn and QFETCH.
Q_DECLARE_METATYPE(ModbusRequest)

class TestModbus : public QObject {
    Q_OBJECT

private slots:
    void requestPdus_data() {
        QTest::addColumn<ModbusRequest>("asked");
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<int>("replyLength");
        // 19 coils from address 0x13: both numbers go out as 0013, high byte first. The reply
        // holds the function, a byte count and 19 bits in 3 bytes, so 2 + 3 = 5.
        QTest::newRow("1 read coils") << request(1, 0x13, 19) << hex("0100130013") << 5;
        // A default request reads 8 inputs from address 0 with function 2, and its reply has a
        // single data byte.
        QTest::newRow("2 the window's") << ModbusRequest() << hex("0200000008") << 3;
        QTest::newRow("3 holding registers") << request(3, 0x6B, 3) << hex("03006b0003") << 8;
        // The most registers one read may ask for: 125 * 2 = 250 data bytes, and 2 before them,
        // make 252.
        QTest::newRow("4 input registers, most") << request(4, 0, 125) << hex("040000007d") << 252;
        // The value 1 is not sent as it is: a coil switched on goes out as ff00.
        QTest::newRow("5 coil on") << request(5, 0xAC, 1, {1}) << hex("0500acff00") << 5;
        QTest::newRow("6 register") << request(6, 1, 1, {3}) << hex("0600010003") << 5;
        // Coils are packed from the lowest bit up. The first eight, 1 0 1 1 0 0 1 1, give 1 + 4 +
        // 8 + 64 + 128 = 0xcd, and the last two, 1 0, give 0x01; the 02 before them is the byte
        // count.
        QTest::newRow("15 ten coils") << request(15, 0x13, 10, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0})
                                      << hex("0f0013000a02cd01") << 5;
        QTest::newRow("16 two registers")
            << request(16, 1, 2, {0x000A, 0x0102}) << hex("100001000204000a0102") << 5;
    }

    void requestPdus() {
        QFETCH(ModbusRequest, asked);
        QFETCH(QByteArray, pdu);
        QFETCH(int, replyLength);
        QVERIFY(!ModbusRequestProblem(asked));
        // Compared as hex digits, so that a mismatch prints in the form the table is written in.
        QCOMPARE(ModbusRequestPdu(asked).toHex(), pdu.toHex());
        QCOMPARE(ModbusReplyPduLength(asked), replyLength);
    }

    void requestLimits_data() {
        QTest::addColumn<ModbusRequest>("asked");
        // Part of the message expected, or empty where the request must be accepted.
        QTest::addColumn<QString>("problem");
        QTest::newRow("2001 inputs") << request(2, 0, 2001) << "from 1 to 2000";
        QTest::newRow("126 registers") << request(3, 0, 126) << "from 1 to 125";
        // 124 values come with the quantity of 124, so that the two agree and only the limit is
        // left to object to.
        QTest::newRow("124 written")
            << request(16, 0, 124, std::vector<std::uint16_t>(124)) << "from 1 to 123";
        // Two coils from 65535 would need address 65536. The next row asks for one coil there,
        // which is still within the range.
        QTest::newRow("past the end") << request(1, 65535, 2) << "past address 65535";
        QTest::newRow("last address") << request(1, 65535, 1) << "";
        QTest::newRow("a coil of 2") << request(15, 0, 2, {1, 2}) << "values 0 and 1";
        QTest::newRow("function 7") << request(7, 0, 1) << "not one of";
    }

    void requestLimits() {
        QFETCH(ModbusRequest, asked);
        QFETCH(QString, problem);
        const auto found = ModbusRequestProblem(asked);
        if (problem.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QVERIFY2(found && found->contains(problem), qPrintable(found.value_or("none")));
    }

    void replyChecks_data() {
        QTest::addColumn<ModbusRequest>("asked");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<ReplyFault>("fault");
        // The exception's code, which stays 0 for every other fault.
        QTest::addColumn<int>("code");
        QTest::newRow("inputs") << ModbusRequest() << hex("02015a") << ReplyFault::None << 0;
        // An exception reply carries the function with its top bit set, 0x02 + 0x80 = 0x82, and
        // then the code.
        QTest::newRow("exception 2")
            << ModbusRequest() << hex("8202") << ReplyFault::Exception << 2;
        QTest::newRow("exception 11")
            << request(3, 0, 1) << hex("830b") << ReplyFault::Exception << 11;
        // 0x84 is an exception of function 4 where 3 was asked. It counts as a wrong function, and
        // its code is not reported.
        QTest::newRow("another function's exception")
            << request(3, 0, 1) << hex("8402") << ReplyFault::Function << 0;
        // The reply agrees with itself, a count of 2 and two bytes, but two registers need 4. The
        // next row has the right count and too few bytes after it, which is a different fault.
        QTest::newRow("byte count")
            << request(3, 0, 2) << hex("0302000a") << ReplyFault::ByteCount << 0;
        QTest::newRow("short of its count")
            << request(3, 0, 2) << hex("0304000a") << ReplyFault::Length << 0;
        QTest::newRow("register written")
            << request(6, 1, 1, {3}) << hex("0600010003") << ReplyFault::None << 0;
        // A write's echo that differs only in its value is reported under the same fault as a
        // wrong byte count.
        QTest::newRow("another value echoed")
            << request(6, 1, 1, {3}) << hex("0600010004") << ReplyFault::ByteCount << 0;
        // The reply to a write of several coils repeats the start and the quantity, not the
        // values.
        QTest::newRow("coils written") << request(15, 0x13, 10, std::vector<std::uint16_t>(10))
                                       << hex("0f0013000a") << ReplyFault::None << 0;
    }

    void replyChecks() {
        QFETCH(ModbusRequest, asked);
        QFETCH(QByteArray, reply);
        QFETCH(ReplyFault, fault);
        QFETCH(int, code);
        const ModbusReplyCheck check = CheckModbusReplyPdu(reply, asked, ModbusRequestPdu(asked));
        QCOMPARE(check.fault, fault);
        QCOMPARE(int(check.exceptionCode), code);
    }

    // Each function, over each way to the module: every reply good, or
    // every one an exception counted by its code.
    void functionsAgainstTheModule_data() {
        QTest::addColumn<QString>("test");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exception");
        const QStringList rtu{"--protocol", "rtu"};
        const QStringList writes{"--allow-writes"};
        for (const QString& name :
             {QStringLiteral("socket"), QStringLiteral("serial"), QStringLiteral("library")}) {
            // Holds the characters that test points to; addRow takes them as a printf argument, so
            // the array must live as long as the pointer is used.
            const QByteArray bytes = name.toLatin1();
            const char* test = bytes.constData();
            // Only the serial test is given a protocol: without one it does not speak RTU, and
            // --function would be refused, as usageErrors shows.
            const QStringList how = name == QLatin1String("serial") ? rtu : QStringList{};
            QTest::addRow("%s coils", test) << name << how + QStringList{"--function", "1"} << 0;
            QTest::addRow("%s inputs", test)
                << name << how + QStringList{"--function", "2", "--quantity", "2000"} << 0;
            QTest::addRow("%s holding", test)
                << name
                << how + QStringList{"--function", "3", "--start", "1000", "--quantity", "24"} << 0;
            QTest::addRow("%s input registers", test)
                << name << how + QStringList{"--function", "4", "--quantity", "125"} << 0;
            QTest::addRow("%s coil", test)
                << name << how + writes + QStringList{"--function", "5", "--value", "1"} << 0;
            QTest::addRow("%s register", test)
                << name << how + writes + QStringList{"--function", "6", "--value", "513"} << 0;
            QTest::addRow("%s coils written", test)
                << name << how + writes + QStringList{"--function", "15", "--value", "1,0,1"} << 0;
            QTest::addRow("%s registers written", test)
                << name << how + writes + QStringList{"--function", "16", "--value", "1,2,3"} << 0;
            QTest::addRow("%s past the map", test)
                << name << how + QStringList{"--function", "3", "--start", "5000"} << 2;
        }
        QTest::newRow("socket unit 7") << "socket" << QStringList{"--unit", "7"} << 0;
    }

    void functionsAgainstTheModule() {
        QFETCH(QString, test);
        QFETCH(QStringList, options);
        QFETCH(int, exception);
        // Port 0 lets the system pick a free one, so runs side by side do not collide; the address
        // is then asked of the simulator. Each row starts its own, so one row's writes cannot
        // reach the next.
        SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(sim.started());
        QStringList args{"run", test, "--duration", "200ms", "--json"};
        if (test == QLatin1String("serial"))
            args << "--device" << sim.serialDevice();
        else
            args << "--host" << sim.tcpHost() << "--port" << sim.tcpPort();
        const ProgramRun run = RunProgram(QStringLiteral(BRINDLE_APP_PATH), args + options);
        const double count = run.json.value(u"count").toDouble();
        // Without this, a run that exchanged nothing would pass the checks below, where 0 bad
        // replies or 0 exceptions equal a count of 0.
        QVERIFY2(count > 10, qPrintable(run.describe()));
        QCOMPARE(run.json.value(u"timeouts").toDouble(), 0.0);
        const QJsonObject codes = run.json.value(u"exception_codes").toObject();
        if (exception == 0) {
            QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
            QCOMPARE(run.json.value(u"bad_replies").toDouble(), 0.0);
            QVERIFY(codes.isEmpty());
        } else {
            // Nothing good came: the run did not measure the module.
            QVERIFY2(run.exitStatus == 1, qPrintable(run.describe()));
            // Bad replies, those of the exception kind and those with this code must each equal
            // the count, so no other fault can hide among them.
            QCOMPARE(run.json.value(u"bad_replies").toDouble(), count);
            QCOMPARE(run.json.value(u"bad_reply_kinds").toObject().value(u"exception").toDouble(),
                     count);
            QCOMPARE(codes.value(QString::number(exception)).toDouble(), count);
        }
        const QJsonObject settings = run.json.value(u"settings").toObject();
        // The row for unit 7 names no function, so there is none to compare.
        const qsizetype at = options.indexOf(QStringLiteral("--function"));
        if (at >= 0)
            QCOMPARE(settings.value(u"function").toInt(), options.at(at + 1).toInt());
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        const QStringList socket{"run", "socket", "--host", "127.0.0.1"};
        const QStringList rtu{"run", "serial", "--device", "/dev/null", "--protocol", "rtu"};
        // The write is complete but for its permission. The rows that follow give --allow-writes
        // where they test something else about a write, so that this refusal does not come first.
        QTest::newRow("a write not allowed")
            << socket + QStringList{"--function", "5", "--value", "1"}
            << "switches real outputs; add --allow-writes";
        QTest::newRow("a write with no value")
            << socket + QStringList{"--function", "6", "--allow-writes"} << "needs --value";
        QTest::newRow("a value for a read")
            << socket + QStringList{"--value", "1"} << "--value is for the writes";
        QTest::newRow("126 registers")
            << socket + QStringList{"--function", "3", "--quantity", "126"} << "from 1 to 125";
        QTest::newRow("function 7") << socket + QStringList{"--function", "7"}
                                    << "--function must be 1, 2, 3, 4, 5, 6, 15 or 16";
        QTest::newRow("units through the library")
            << QStringList{"run", "library", "--host", "127.0.0.1", "--unit", "1,2"}
            << "the units behind a gateway with 'brindle run socket'";
        QTest::newRow("unit 0 on RTU") << rtu + QStringList{"--unit", "0"} << "from 1 to 247";
        // The repeated unit is not next to its first mention, so comparing neighbours alone would
        // miss it.
        QTest::newRow("a unit twice") << rtu + QStringList{"--unit", "1,2,1"} << "none twice";
        QTest::newRow("function for ascii")
            << QStringList{"run", "serial", "--device", "/dev/null", "--function", "3"}
            << "--function is for Modbus/RTU";
        QTest::newRow("a coil of 2")
            << socket + QStringList{"--function", "15", "--value", "1,2", "--allow-writes"}
            << "--value takes 0 or 1";
    }

    void usageErrors() {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        const ProgramRun run = RunProgram(QStringLiteral(BRINDLE_APP_PATH), options);
        // 64 is the usual status for a command line used wrongly, and differs from the 1 of a run
        // that got only bad replies.
        QCOMPARE(run.exitStatus, 64);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }
};

// Supplies main with a core application only, as nothing here needs a display.
QTEST_GUILESS_MAIN(TestModbus)
#include "tst_modbus.moc"
