// SPDX-License-Identifier: GPL-3.0-or-later
// The files a run writes its figures into (--samples, --plot, --metrics),
// when the path is not a plain file: a symbolic link stays a link and the
// file it names gets the figures; a name that stands for a file already
// open (one reached through /proc, as /dev/stdout is) and a file with other
// hard links are written through; a FIFO that nothing reads never holds the
// run up, and a stop still ends it with its figures.
#include "SimProcess.h"
#include "support/ProgramRun.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QStringList socketRun(const SimProcess& sim, int durationMs) {
    return {QStringLiteral("run"),        QStringLiteral("socket"),
            QStringLiteral("--host"),     sim.tcpHost(),
            QStringLiteral("--port"),     sim.tcpPort(),
            QStringLiteral("--duration"), QStringLiteral("%1ms").arg(durationMs)};
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How what `output` writes begins.
QByteArray marker(const QString& output) {
    if (output == QLatin1String("samples"))
        return "exchange,seconds,microseconds,status\n";
    if (output == QLatin1String("plot"))
        return "\x89PNG";
    if (output == QLatin1String("capture"))
        return QByteArray::fromHex("d4c3b2a1"); // pcap, written on this little-endian host
    return "# HELP brindle_exchanges_total";
}

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

class TestOutputs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        m_sim = std::make_unique<SimProcess>(QStringList{
            QStringLiteral("--no-serial"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(m_sim->started());
    }

    void linksStayWhatTheyAre_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("path");
        for (const char* output : {"samples", "plot", "metrics", "capture"})
            for (const char* path : {"link to a file", "link to none yet", "link to a link",
                                     "hard link", "link into /proc"})
                QTest::addRow("%s, %s", output, path) << output << path;
    }

    void linksStayWhatTheyAre() {
        QFETCH(QString, output);
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("real"));
        const QString given = dir.filePath(QStringLiteral("given"));
        const auto link = [](const QString& to, const QString& at) {
            return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData());
        };
        if (path != QLatin1String("link to none yet") && path != QLatin1String("link into /proc")) {
            QFile file(real);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        if (path == QLatin1String("link to a link")) {
            QCOMPARE(link(QStringLiteral("real"), dir.filePath(QStringLiteral("middle"))), 0);
            QCOMPARE(link(QStringLiteral("middle"), given), 0);
        } else if (path == QLatin1String("hard link")) {
            QCOMPARE(
                ::link(QFile::encodeName(real).constData(), QFile::encodeName(given).constData()),
                0);
        } else if (path == QLatin1String("link into /proc")) {
            // As /dev/stdout is: the run's standard output, a file here.
            QCOMPARE(link(QStringLiteral("/proc/self/fd/1"), given), 0);
        } else {
            QCOMPARE(link(QStringLiteral("real"), given), 0); // relative, as ln -s makes them
        }
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.setStandardOutputFile(real, QIODevice::Append);
        if (path != QLatin1String("link into /proc"))
            process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      socketRun(*m_sim, 200) << QStringLiteral("--") + output << given);
        const ProgramRun run = Finished(process);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));

        const QByteArray written = contents(real);
        // Through /proc it is written behind what the run printed, the
        // report included, not over it.
        const bool throughProc = path == QLatin1String("link into /proc");
        QVERIFY2(throughProc ? written.contains(marker(output)) && written.contains("Performance:")
                             : written.startsWith(marker(output)),
                 written.left(120).constData());
        if (path == QLatin1String("hard link")) {
            // Still one file under two names.
            QCOMPARE(contents(given), written);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(given).constData(), &st), 0);
            QCOMPARE(int(st.st_nlink), 2);
        } else {
            QVERIFY2(isLink(given), "the link was replaced");
        }
        // Nothing left beside either.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Hidden | QDir::Files))
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

    // A capture goes where a path says as the other outputs do: written
    // through a FIFO or a device and to standard output as the run goes,
    // and refused with a message where it cannot be written.
    void captureInto_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("a FIFO") << "fifo" << 0;
        QTest::newRow("a device node") << "device" << 0;
        QTest::newRow("standard output") << "-" << 0;
        QTest::newRow("a directory") << "directory" << 2;
        QTest::newRow("a full disk") << "/dev/full" << 2;
    }
    void captureInto() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("out"));
        const QByteArray local = QFile::encodeName(path);
        QByteArray readBack;
        std::thread reader;
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(local.constData(), 0600), 0);
            reader = std::thread([&] { readBack = contents(path); });
        } else if (kind == QLatin1String("device")) {
            if (::mknod(local.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("cannot make a device node here (not root)");
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        } else {
            path = kind;
        }
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH), socketRun(*m_sim, 200)
                                                            << QStringLiteral("--json")
                                                            << QStringLiteral("--capture") << path);
        QVERIFY(process.waitForFinished(30000));
        const QByteArray out = process.readAllStandardOutput(); // bytes, not text
        ProgramRun run;
        run.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        if (reader.joinable())
            reader.join();
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe().left(2000)));
        if (status) {
            QVERIFY2(run.err.contains(u"brindle: ") && run.err.contains(path), qPrintable(run.err));
            return;
        }
        struct stat st {};
        if (kind == QLatin1String("fifo")) {
            QVERIFY(readBack.startsWith(marker(QStringLiteral("capture"))));
            QVERIFY(readBack.size() > 1000);
        } else if (kind == QLatin1String("device")) {
            QCOMPARE(::stat(local.constData(), &st), 0);
            QVERIFY(S_ISCHR(st.st_mode));
        } else {
            // The capture takes standard output; the report goes to standard error.
            QVERIFY(out.startsWith(marker(QStringLiteral("capture"))));
            QVERIFY2(QJsonDocument::fromJson(run.err.toUtf8()).object().contains(u"count"),
                     qPrintable(run.err.left(300)));
        }
    }

    // A capture into a regular file is put in place whole at the run's end:
    // a run that is killed meanwhile leaves the file that was there.
    void aKilledRunLeavesTheCaptureThatWasThere() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run.pcap"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the last run's");
        }
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH), socketRun(*m_sim, 20000)
                                                            << QStringLiteral("--capture") << path);
        QVERIFY(process.waitForStarted());
        // Once it measures: the capture beside it grows.
        QVERIFY(WaitUntil(
            [&] {
                for (const QFileInfo& f :
                     QDir(dir.path()).entryInfoList(QDir::Hidden | QDir::Files))
                    if (f.fileName() != QLatin1String("run.pcap") && f.size() > 10000)
                        return true;
                return false;
            },
            10000));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(contents(path), QByteArray("the last run's"));
    }

    // A metrics FIFO that nobody reads after the first look: the run goes
    // on measuring at its pace and ends on time, says that the figures
    // were not taken, and still reports them.
    void aFifoNobodyReads() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("metrics"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The check before the run opens it once: a reader takes that and goes.
        std::thread firstLook([&] { contents(fifo); });
        QElapsedTimer clock;
        clock.start();
        const ProgramRun run =
            RunProgram(QStringLiteral(BRINDLE_APP_PATH),
                       socketRun(*m_sim, 1500)
                           << QStringLiteral("--interval") << QStringLiteral("200ms")
                           << QStringLiteral("--json") << QStringLiteral("--metrics") << fifo);
        firstLook.join();
        QCOMPARE(run.exitStatus, 2);
        QVERIFY2(run.err.contains(QStringLiteral("cannot write %1").arg(fifo)),
                 qPrintable(run.err));
        // Measured the whole time: its intervals are all there, each with
        // exchanges, and it ended within the wait for the last figures.
        QVERIFY(run.json.value(QLatin1String("completed")).toBool());
        const QJsonArray intervals = run.json.value(QLatin1String("intervals")).toArray();
        QVERIFY2(intervals.size() >= 7, qPrintable(run.out.left(300)));
        for (const auto interval : intervals)
            QVERIFY(interval.toObject().value(QLatin1String("exchanges")).toDouble() > 0);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    }

    // SIGTERM while the metrics FIFO waits for a reader ends the run at
    // once with its figures.
    void aStopWhileAFifoWaits() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("metrics"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::thread firstLook([&] { contents(fifo); });
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      socketRun(*m_sim, 60000)
                          << QStringLiteral("--interval") << QStringLiteral("100ms")
                          << QStringLiteral("--json") << QStringLiteral("--metrics") << fifo);
        QVERIFY(process.waitForStarted());
        firstLook.join();
        QTest::qWait(700);
        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        const ProgramRun run = Finished(process);
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(run.exitStatus >= 0, qPrintable(run.describe()));
        QCOMPARE(run.json.value(QLatin1String("end")).toString(), QStringLiteral("interrupted"));
        QVERIFY(run.json.value(QLatin1String("count")).toDouble() > 0);
    }

    // The real cause of a file that cannot be written, not the temporary
    // file beside it.
    void aFileOfTheKernels() {
        const ProgramRun run =
            RunProgram(QStringLiteral(BRINDLE_APP_PATH), socketRun(*m_sim, 100)
                                                             << QStringLiteral("--metrics")
                                                             << QStringLiteral("/proc/version"));
        QCOMPARE(run.exitStatus, 2);
        QVERIFY2(run.err.contains(QLatin1String("cannot write /proc/version: ")),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String(".version.")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("/proc")) &&
                     (run.err.contains(QLatin1String("Permission denied")) ||
                      run.err.contains(QLatin1String("cannot make a file in /proc"))),
                 qPrintable(run.err));
    }

private:
    std::unique_ptr<SimProcess> m_sim;
};

QTEST_GUILESS_MAIN(TestOutputs)
#include "tst_outputs.moc"
