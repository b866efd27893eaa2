// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: read before the window toolkit starts, so
// that help and option errors work with no display at all; values the
// boxes would refuse end the program before any window opens.
#include "support/ProgramRun.h"

#include <QProcess>
#include <QtTest>

namespace {

using Run = ProgramRun;

// brindle with the given arguments and no display of any kind.
Run brindle(const QStringList& arguments) {
    return RunProgram(QStringLiteral(BRINDLE_APP_PATH), arguments);
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private slots:
    void help() {
        const Run run = brindle({QStringLiteral("--help")});
        QCOMPARE(run.exitStatus, 0);
        for (const char* option : {"--com1", "--com2", "--host", "--port", "--keep-latency", "64"})
            QVERIFY2(run.out.contains(QLatin1String(option)), option);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }

    void refused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("port above 65535")
            << QStringList{"--port", "80502"} << "Invalid port number! '80502'";
        QTest::newRow("port 65536") << QStringList{"--port", "65536"} << "'65536'";
        QTest::newRow("port 0") << QStringList{"--port", "0"} << "'0'";
        QTest::newRow("port 0.5") << QStringList{"--port", "0.5"} << "'0.5'";
        QTest::newRow("negative port") << QStringList{"--port", "-5"} << "'-5'";
        QTest::newRow("no number") << QStringList{"--port", "abc"} << "'abc'";
        QTest::newRow("empty port") << QStringList{"--port", ""} << "Invalid port number!";
        QTest::newRow("empty COM1") << QStringList{"--com1", ""} << "--com1";
        QTest::newRow("empty COM2") << QStringList{"--com2", ""} << "--com2";
        QTest::newRow("empty host") << QStringList{"--host", ""} << "--host";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
        QTest::newRow("missing value") << QStringList{"--port"} << "Missing value after '--port'";
        QTest::newRow("stray argument") << QStringList{"COM1"} << "unexpected argument 'COM1'";
    }

    void refused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run run = brindle(arguments);
        QCOMPARE(run.exitStatus, 64);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY2(run.err.startsWith(QLatin1String("brindle: ")), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
