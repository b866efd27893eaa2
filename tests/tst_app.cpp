// The program's command line: read before the window toolkit starts, so
// that help and option errors work with no display at all; values the
// boxes would refuse end the program before any window opens.
#include <QProcess>
#include <QtTest>

namespace {

struct Run {
    int exitStatus = -1;
    QString out;
    QString err;
};

// brindle with the given arguments and no display of any kind.
Run brindle(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BRINDLE_APP_PATH), arguments);
    Run run;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitStatus = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private slots:
    void help() {
        const Run run = brindle({QStringLiteral("--help")});
        QCOMPARE(run.exitStatus, 0);
        for (const char* option : {"--com1", "--com2", "--host", "--port", "64"})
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
