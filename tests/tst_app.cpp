// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: read before the window toolkit starts, so
// that help and option errors work with no display at all; values the
// boxes would refuse end the program before any window opens.
#include "support/ProgramRun.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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
        for (const char* option : {"--com1", "--com2", "--host", "--port", "--keep-latency",
                                   "--version", "64", "2 when it could not open (no display)"})
            QVERIFY2(run.out.contains(QLatin1String(option)), option);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }

    // The man page's part on the window's options tells each option the
    // program's help lists, and none that it does not.
    void manPageTellsTheWindowsOptions() {
        const Run run = brindle({QStringLiteral("--help")});
        QCOMPARE(run.exitStatus, 0);
        const QRegularExpression listed(QStringLiteral("^\\s+(?:-\\w, )?--([a-z0-9-]+)"),
                                        QRegularExpression::MultilineOption);
        QStringList options;
        for (auto it = listed.globalMatch(run.out); it.hasNext();)
            options << it.next().captured(1);
        QVERIFY(options.contains(QStringLiteral("com1")));
        QFile file(QStringLiteral(BRINDLE_MAN_PAGE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString page = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"), "-");
        page = page.mid(page.indexOf(u"\n.SH WINDOW OPTIONS"));
        page = page.left(page.indexOf(u"\n.SH ", 1));
        QStringList told;
        const QRegularExpression named(QStringLiteral("--([a-z0-9-]+)"));
        for (auto it = named.globalMatch(page); it.hasNext();)
            told << it.next().captured(1);
        told.removeDuplicates();
        for (const QString& option : options)
            QVERIFY2(told.contains(option), qPrintable(option + QStringLiteral(" is not told")));
        for (const QString& option : told)
            QVERIFY2(options.contains(option),
                     qPrintable(option + QStringLiteral(" is told and not an option")));
    }

    void version() {
        const Run run = brindle({QStringLiteral("--version")});
        QCOMPARE(run.exitStatus, 0);
        QVERIFY2(run.out.startsWith(QLatin1String("brindle 0.1\n")), qPrintable(run.out));
        QVERIFY(run.out.contains(QLatin1String("GPL version 3 or later")));
    }

    // The window with no display to show it on says so in words, and that
    // the commands need none, instead of the toolkit's abort: no display
    // named, or one named that cannot be reached.
    void noDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("none named") << QString();
        QTest::newRow("one that is not there") << QStringLiteral(":97");
    }

    void noDisplay() {
        QFETCH(QString, display);
        QProcess process;
        QProcessEnvironment env = NoDisplayEnvironment();
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(BRINDLE_APP_PATH), QStringList{});
        const Run run = Finished(process);
        QCOMPARE(run.exitStatus, 2);
        QVERIFY2(run.err.startsWith(QLatin1String("brindle: the window needs a display")),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("'brindle run'")), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String("Reinstalling")), qPrintable(run.err));
    }

    // A session with no runtime folder (root's, often): the window starts
    // with a clean log.
    void cleanStart() {
        QProcess process;
        QProcessEnvironment env = NoDisplayEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(BRINDLE_APP_PATH), QStringList{});
        QVERIFY(process.waitForStarted());
        QVERIFY(!process.waitForFinished(1500)); // the window stays open
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.isEmpty(), qPrintable(err));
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
        QTest::newRow("port with a letter") << QStringList{"--port", "15O2"} << "'15O2'";
        QTest::newRow("port in powers") << QStringList{"--port", "1e3"} << "'1e3'";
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
