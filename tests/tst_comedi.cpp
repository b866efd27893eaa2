// SPDX-License-Identifier: GPL-3.0-or-later
// Real boards through Linux's comedi drivers, on a real kernel: run inside
// the virtual machine of tests/kernel/guest.sh, which has an 8255 that
// reads nothing at I/O port 0x300, one on QEMU's test device at 0xe0 that
// latches what is written to it, and a parallel port at 0x378. The program
// as a user runs it lists the boards, reads their ports, names the group a
// user needs, leaves an unattached node alone, and ends a run whose board
// is detached with the driver's words; the window's device browser lists
// them too.
#include "platform/HostLookup.h"
#include "platform/TickCounter.h"
#include "platform/dioapi/DioLibrary.h"
#include "support/ListChoice.h"
#include "support/ProgramRun.h"
#include "support/WatchedProgram.h"
#include "support/WindowFixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>
#include <comedilib.h>

namespace {

// The nodes' boards, as the guest attaches them, and their places in the
// program's list: after the four simulated boards.
constexpr int Board0x300 = 4; // /dev/comedi0: every input reads 1
constexpr int Latch = 5;      // /dev/comedi1: port A latches what is written
constexpr int Parport = 6;    // /dev/comedi2: the parallel port
constexpr int Unattached = 7; // /dev/comedi3

ProgramRun brindle(const QStringList& arguments, const QStringList& as = {}) {
    QProcess process;
    process.setProcessEnvironment(NoDisplayEnvironment());
    if (as.isEmpty())
        process.start(QStringLiteral(BRINDLE_APP_PATH), arguments);
    else
        process.start(as.first(), as.mid(1) << QStringLiteral(BRINDLE_APP_PATH) << arguments);
    return Finished(process);
}

int shell(const QString& command) {
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
}

// Writes `pattern` to the first channels of a subdevice: a DIO one's first
// 8 set as outputs, an output one's as they are.
bool writePattern(const char* node, unsigned subdevice, unsigned pattern) {
    comedi_t* board = comedi_open(node);
    if (!board)
        return false;
    bool ok = true;
    if (comedi_get_subdevice_type(board, subdevice) == COMEDI_SUBD_DIO)
        for (unsigned c = 0; c < 8; ++c)
            ok = ok && comedi_dio_config(board, subdevice, c, COMEDI_OUTPUT) == 0;
    unsigned bits = pattern;
    ok = ok && comedi_dio_bitfield2(board, subdevice, 0xFF, &bits, 0) >= 0;
    comedi_close(board);
    return ok;
}

// How channel 0 of a subdevice is set now: COMEDI_INPUT or COMEDI_OUTPUT.
int directionOf(const char* node, unsigned subdevice) {
    comedi_t* board = comedi_open(node);
    if (!board)
        return -1;
    unsigned direction = 99;
    const int status = comedi_dio_get_config(board, subdevice, 0, &direction);
    comedi_close(board);
    return status == 0 ? static_cast<int>(direction) : -1;
}

QJsonObject deviceIn(const QJsonObject& listing, int number) {
    return listing.value(QLatin1String("devices")).toArray().at(number).toObject();
}

} // namespace

class TestComedi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QFileInfo::exists(QStringLiteral("/dev/comedi0")))
            QSKIP("no comedi nodes: this test runs in the kernel test's virtual machine");
        QCOMPARE(shell(QStringLiteral("comedi_config /dev/comedi0 8255 0x300")), 0);
        QCOMPARE(shell(QStringLiteral("comedi_config /dev/comedi1 8255 0xe0")), 0);
        QCOMPARE(shell(QStringLiteral("comedi_config /dev/comedi2 comedi_parport 0x378")), 0);
    }

    // The boards from the kernel's drivers, their subdevices as modules and
    // ports, the simulated boards marked as such, and the node no board is
    // attached to listed with what to do.
    void listsTheBoards() {
        const ProgramRun run =
            brindle({QStringLiteral("list"), QStringLiteral("driver"), QStringLiteral("--json")});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QCOMPARE(deviceIn(run.json, 1).value("backend").toString(), QStringLiteral("simulated"));
        const QJsonObject board = deviceIn(run.json, Board0x300);
        QCOMPARE(board.value("name").toString(), QStringLiteral("8255 (comedi0)"));
        QCOMPARE(board.value("backend").toString(), QStringLiteral("comedi"));
        QCOMPARE(board.value("driver").toString(), QStringLiteral("8255"));
        QCOMPARE(board.value("node").toString(), QStringLiteral("/dev/comedi0"));
        // 24 channels, 8 to a port: ports A, B and C.
        QCOMPARE(board.value("ports").toArray().size(), 3);
        const QJsonObject parport = deviceIn(run.json, Parport);
        QCOMPARE(parport.value("driver").toString(), QStringLiteral("comedi_parport"));
        const QJsonArray modules = parport.value("modules").toArray();
        QCOMPARE(modules.size(), 3);
        QCOMPARE(modules[0].toObject().value("name").toString(),
                 QStringLiteral("subdevice 0: DIO, 8 channels"));
        QCOMPARE(modules[1].toObject().value("name").toString(),
                 QStringLiteral("subdevice 1: DI, 5 channels"));
        QCOMPARE(modules[2].toObject().value("name").toString(),
                 QStringLiteral("subdevice 2: DO, 4 channels"));
        const QJsonObject none = deviceIn(run.json, Unattached);
        QCOMPARE(none.value("name").toString(), QStringLiteral("comedi3: not attached"));
        QCOMPARE(none.value("use").toString(), QStringLiteral("not-offered"));
        QCOMPARE(none.value("problem").toString(),
                 QStringLiteral("not attached: run comedi_config"));
        // The text says the same.
        const ProgramRun text = brindle({QStringLiteral("list"), QStringLiteral("driver")});
        QVERIFY2(text.out.contains(QLatin1String(
                     "device 4  8255 (comedi0)  [comedi, driver 8255, /dev/comedi0]\n")),
                 qPrintable(text.out));
        QVERIFY(text.out.contains(QLatin1String("device 1  DIO-3232 Board  [simulated]\n")));
        QVERIFY(text.out.contains(
            QLatin1String("device 7  comedi3: not attached  [comedi, /dev/comedi3]\n  not "
                          "offered: not attached: run comedi_config\n")));
    }

    // Each board read back to back with the same figures as a simulated
    // one, and the value read: all ones where nothing drives the inputs,
    // the pattern the test device latched, the parallel port's data lines
    // once set to input (nothing drives them) and its control lines, which
    // read back what was written to them. Set as outputs before the run, a
    // DIO port's channels are outputs again after it.
    void readsEachBoard_data() {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("module");
        QTest::addColumn<int>("value");
        QTest::newRow("8255 at an unused port") << Board0x300 << -1 << 0xFF;
        QTest::newRow("8255 on the latch") << Latch << -1 << 0x5A;
        QTest::newRow("parallel port, data as inputs") << Parport << 0 << 0xFF;
        QTest::newRow("parallel port, control lines") << Parport << 2 << 0x05;
    }

    void readsEachBoard() {
        QFETCH(int, device);
        QFETCH(int, module);
        QFETCH(int, value);
        if (device == Latch)
            QVERIFY(writePattern("/dev/comedi1", 0, 0x5A));
        if (device == Parport)
            QVERIFY(writePattern("/dev/comedi2", static_cast<unsigned>(module), 0x05));
        QStringList args{
            QStringLiteral("run"),        QStringLiteral("driver"), QStringLiteral("--device"),
            QString::number(device),      QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--duration"), QStringLiteral("1000ms"), QStringLiteral("--json")};
        if (module >= 0)
            args << QStringLiteral("--module") << QString::number(module);
        const ProgramRun run = brindle(args);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QCOMPARE(run.json.value("last_value").toInt(-1), value);
        QCOMPARE(run.json.value("board").toObject().value("backend").toString(),
                 QStringLiteral("comedi"));
        const double count = run.json.value("count").toDouble();
        QVERIFY(count > 1000);
        QCOMPARE(run.json.value("latency_us").toObject().value("count").toDouble(), count);
        QVERIFY(run.json.value("latency_us").toObject().value("p99").toDouble() > 0);
        if (device == Latch || (device == Parport && module == 0))
            QCOMPARE(directionOf(device == Latch ? "/dev/comedi1" : "/dev/comedi2", 0),
                     int(COMEDI_OUTPUT));
        qInfo("%s: %.0f reads a second", QTest::currentDataTag(),
              run.json.value("rate").toDouble());
    }

    // A user outside the group that owns the node is told which group, in
    // the list and when a run names the board.
    void namesTheGroup() {
        QCOMPARE(shell(QStringLiteral("chgrp iocard /dev/comedi0 && chmod 660 /dev/comedi0")), 0);
        const QStringList nobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                 QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
        const ProgramRun list = brindle({QStringLiteral("list"), QStringLiteral("driver")}, nobody);
        QVERIFY2(list.exitStatus == 0, qPrintable(list.describe()));
        QVERIFY2(list.out.contains(QLatin1String("comedi0: no access")), qPrintable(list.out));
        QVERIFY2(list.out.contains(QLatin1String("needs to be in the group \"iocard\"")),
                 qPrintable(list.out));
        QVERIFY(list.out.contains(QLatin1String("sudo adduser $USER iocard")));
        const ProgramRun run =
            brindle({QStringLiteral("run"), QStringLiteral("driver"), QStringLiteral("--device"),
                     QString::number(Board0x300), QStringLiteral("--json")},
                    nobody);
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QLatin1String("group \"iocard\"")), qPrintable(run.err));
        QCOMPARE(shell(QStringLiteral("chmod 600 /dev/comedi0")), 0);
    }

    // The window's device browser, offscreen: the boards listed with where
    // they come from, a board's ports, and a port read test on it.
    void windowListsTheBoards() {
        DioLibrary dio(ProgramDioBackends());
        WindowFixture f({}, Clock::Real, nullptr, &dio);
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        QCOMPARE(w.lstDevice->itemText(Latch), QStringLiteral("8255 (comedi1)"));
        QCOMPARE(w.lstDevice->itemData(Latch, Qt::ToolTipRole).toString(),
                 QStringLiteral("comedi, driver 8255, /dev/comedi1"));
        QCOMPARE(w.lstDevice->itemData(1, Qt::ToolTipRole).toString(),
                 QStringLiteral("simulated board"));
        choose(w.lstDevice, Latch);
        QCOMPARE(items(w.lstChannel), (QStringList{"Port# 0", "Port# 1", "Port# 2"}));
        w.cmdDLLTest->click();
        QVERIFY2(f.text1().startsWith(QLatin1String("Ticks: ")), qPrintable(f.text1()));
        // The unattached node is listed as such; choosing it says why it is
        // not offered, and lists no port.
        choose(w.lstDevice, Unattached);
        QCOMPARE(f.notifier.boxes.size(), 1);
        QCOMPARE(f.notifier.boxes.first().text, QStringLiteral("not attached: run comedi_config"));
        QCOMPARE(w.lstChannel->count(), 0);
    }

    // A board detached while it is read ends the run with the driver's words
    // and the figures so far: no crash.
    void boardDetachedDuringRun() {
        // Detached once the run has read the board: its first interval
        // with exchanges in it.
        WatchedProgram process(QStringLiteral(BRINDLE_APP_PATH),
                               {QStringLiteral("run"), QStringLiteral("driver"),
                                QStringLiteral("--device"), QString::number(Latch),
                                QStringLiteral("--duration"), QStringLiteral("60s"),
                                QStringLiteral("--interval"), QStringLiteral("100ms"),
                                QStringLiteral("--json-lines")});
        QVERIFY(process.started());
        QVERIFY2(process.waitForInterval([](const QJsonObject& interval) {
            return interval.value(u"exchanges").toDouble() > 0;
        }),
                 qPrintable(process.seen()));
        QCOMPARE(shell(QStringLiteral("comedi_config -r /dev/comedi1")), 0);
        const ProgramRun run = process.finish();
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QCOMPARE(run.json.value("end").toString(), QStringLiteral("failed"));
        QVERIFY2(run.json.value("error").toString().startsWith(QLatin1String("reading the port: ")),
                 qPrintable(run.json.value("error").toString()));
        QVERIFY(run.json.value("count").toDouble() > 0);
    }
};

QTEST_MAIN(TestComedi)
#include "tst_comedi.moc"
