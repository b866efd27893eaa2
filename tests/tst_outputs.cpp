// SPDX-License-Identifier: GPL-3.0-or-later
// The files a run writes its figures into (--samples, --plot, --metrics),
// when the path is not a plain file: a symbolic link stays a link and the
// file it names gets the figures; a name that stands for a file already
// open (one reached through /proc, as /dev/stdout is) and a file with other
// hard links are written through; a FIFO that nothing reads never holds the
// run up, and a stop still ends it with its figures; two names of one file
// are refused; a capture is in its file as the run goes, whole or turned
// over into a ring of files.
#include "SimProcess.h"
#include "support/ProgramRun.h"
#include "support/WaitUntil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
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

// The reader of a FIFO, there from the moment it is made, as a reader
// started before the run is: what every writer wrote, until finish(). With
// `again`, it opens the FIFO anew each time a writer closes it, as a loop
// of `cat` does; without, it closes it then, and there is no reader.
class FifoReader {
public:
    FifoReader(const QString& path, bool again)
        : m_path(QFile::encodeName(path)), m_again(again),
          m_fd(::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          m_thread([this] { run(); }) {}
    ~FifoReader() { finish(); }
    bool opened() const { return m_fd >= 0; }
    // What was read, once every writer is gone or no later than now.
    QByteArray finish() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return m_bytes;
    }

private:
    void run() {
        char buffer[65536];
        while (m_fd >= 0) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                if (m_stop)
                    return;
                continue;
            }
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_bytes.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EAGAIN)
                continue;
            // The writer closed it: a FIFO that nothing had opened yet
            // never says so, so this is after a writer's end.
            ::close(m_fd);
            m_fd = -1;
            if (!m_again || m_stop)
                return;
            m_fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
    }

    QByteArray m_path;
    bool m_again;
    int m_fd;
    std::atomic<bool> m_stop{false};
    QByteArray m_bytes;
    std::thread m_thread;
};

// A pcap file walked record by record: the records whole in it, and
// whether it ends with one (rather than in the middle of one).
struct PcapWalk {
    bool begun = false; // a pcap's header
    int records = 0;
    bool endsWhole = false;
};

PcapWalk WalkPcap(const QByteArray& bytes) {
    PcapWalk walk;
    walk.begun = bytes.size() >= 24 && bytes.startsWith(marker(QStringLiteral("capture")));
    if (!walk.begun)
        return walk;
    qsizetype at = 24;
    while (at + 16 <= bytes.size()) {
        const auto* head = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        const quint32 captured = quint32(head[8]) | quint32(head[9]) << 8 |
                                 quint32(head[10]) << 16 | quint32(head[11]) << 24;
        if (at + 16 + qsizetype(captured) > bytes.size())
            break;
        at += 16 + qsizetype(captured);
        ++walk.records;
    }
    walk.endsWhole = at == bytes.size();
    return walk;
}

// The files in `folder` whose names begin with a dot: a temporary file left.
QStringList hiddenFiles(const QString& folder) {
    QStringList hidden;
    for (const QString& name : QDir(folder).entryList(QDir::Hidden | QDir::Files))
        if (name.startsWith(QLatin1Char('.')))
            hidden << name;
    return hidden;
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
        std::optional<FifoReader> reader;
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(local.constData(), 0600), 0);
            reader.emplace(path, false);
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
        const QByteArray readBack = reader ? reader->finish() : QByteArray();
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

    // A capture is in its file as the run goes, in place of the last run's:
    // a run that is killed leaves a pcap of whole packets up to then, a
    // SIGKILL too, and no temporary file; one that is stopped ends it whole.
    void aKilledRunLeavesItsCapture_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void aKilledRunLeavesItsCapture() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run.pcap"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the last run's");
        }
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH), socketRun(*m_sim, 60000)
                                                            << QStringLiteral("--json")
                                                            << QStringLiteral("--capture") << path);
        QVERIFY(process.waitForStarted());
        // Once it measures, the file grows.
        QVERIFY2(WaitUntil([&] { return QFileInfo(path).size() > 20000; }, 20000),
                 qPrintable(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).join(u' ')));
        ::kill(static_cast<pid_t>(process.processId()), signal);
        const ProgramRun run = Finished(process);
        const PcapWalk walk = WalkPcap(contents(path));
        QVERIFY(walk.begun);
        QVERIFY2(walk.records > 100, qPrintable(QString::number(walk.records)));
        QVERIFY2(hiddenFiles(dir.path()).isEmpty(), qPrintable(hiddenFiles(dir.path()).join(u' ')));
        if (signal == SIGTERM) {
            QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
            QCOMPARE(run.json.value(QLatin1String("end")).toString(),
                     QStringLiteral("interrupted"));
            QVERIFY(walk.endsWhole);
        }
    }

    // --capture-limit turns the capture over into a ring of files, NAME the
    // newest, each a pcap of whole packets within the limit, only
    // --capture-files of them; the older files of an earlier run under its
    // names are gone, and a link stays a link, to the newest.
    void aRingOfCaptureFiles_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("a file") << false;
        QTest::newRow("a link") << true;
    }
    void aRingOfCaptureFiles() {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("ring.pcap"));
        const QString given = throughLink ? dir.filePath(QStringLiteral("given")) : real;
        if (throughLink)
            QCOMPARE(::symlink("ring.pcap", QFile::encodeName(given).constData()), 0);
        // An earlier run's ring, of more files: those under this ring's
        // names go, the one beyond them is none of its business.
        for (const char* older : {".1", ".2", ".3"}) {
            QFile file(real + QLatin1String(older));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("an earlier run's");
        }
        constexpr qint64 Limit = 64000;
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      socketRun(*m_sim, 60000)
                          << QStringLiteral("--json") << QStringLiteral("--capture") << given
                          << QStringLiteral("--capture-limit") << QStringLiteral("64k")
                          << QStringLiteral("--capture-files") << QStringLiteral("3"));
        QVERIFY(process.waitForStarted());
        // The ring is full once its oldest file is this run's, and has
        // turned once more after that.
        int turns = 0;
        QByteArray oldest;
        QVERIFY(WaitUntil(
            [&] {
                const QByteArray now = contents(real + QLatin1String(".2"));
                if (now.startsWith(marker(QStringLiteral("capture"))) && now != oldest) {
                    oldest = now;
                    ++turns;
                }
                return turns >= 2;
            },
            30000));
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        const ProgramRun run = Finished(process);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        QCOMPARE(contents(real + QLatin1String(".3")), QByteArray("an earlier run's"));
        for (const QString& name : {real, real + QLatin1String(".1"), real + QLatin1String(".2")}) {
            const QByteArray bytes = contents(name);
            const PcapWalk walk = WalkPcap(bytes);
            QVERIFY2(walk.begun && walk.endsWhole && walk.records > 0, qPrintable(name));
            QVERIFY2(bytes.size() <= Limit, qPrintable(QString::number(bytes.size())));
        }
        if (throughLink)
            QVERIFY2(isLink(given), "the link was replaced");
        QVERIFY2(hiddenFiles(dir.path()).isEmpty(), qPrintable(hiddenFiles(dir.path()).join(u' ')));
    }

    // Every output at a FIFO: with a reader there, it gets what the output
    // writes; with none, the run is refused at once, before anything is
    // measured, rather than waiting for a reader that may never come.
    void aFifoOutput_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("read");
        for (const char* output : {"samples", "capture", "metrics", "plot", "output"})
            for (const bool read : {true, false})
                QTest::addRow("--%s, %s", output, read ? "a reader" : "no reader")
                    << output << read;
    }
    void aFifoOutput() {
        QFETCH(QString, output);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("out"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::optional<FifoReader> reader;
        if (read) {
            reader.emplace(fifo, true);
            QVERIFY(reader->opened());
        }
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      socketRun(*m_sim, 300) << QStringLiteral("--") + output << fifo);
        // A FIFO's open that waits for a reader never ends: told apart by
        // this deadline, well past a run's 0.3 s.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            QFAIL("the run still waited for the FIFO after 20 s");
        }
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        if (!read) {
            QCOMPARE(process.exitCode(), 2);
            QVERIFY2(err.contains(QStringLiteral("brindle: cannot write %1: a FIFO that nothing "
                                                 "reads")
                                      .arg(fifo)),
                     qPrintable(err));
            QVERIFY2(!out.contains(u"Performance:"), qPrintable(out));
            return;
        }
        QVERIFY2(process.exitCode() == 0, qPrintable(err));
        const QByteArray got = reader->finish();
        QVERIFY2(
            got.startsWith(output == QLatin1String("output") ? QByteArray("{") : marker(output)),
            got.left(100).constData());
    }

    // A metrics FIFO whose reader comes back only after some intervals: the
    // texts meanwhile wait for it, and it is given the newest.
    void aMetricsFifoWaitsForItsReader() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("metrics"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::optional<FifoReader> reader(std::in_place, fifo, false);
        QProcess process;
        QByteArray out;
        // The first look, before the run, then three intervals with no reader.
        QVERIFY(startIntoMetricsFifo(process, 1500, fifo, out));
        QVERIFY(reader->finish().startsWith(marker(QStringLiteral("metrics"))));
        reader.emplace(fifo, true);
        const ProgramRun run = Finished(process);
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        const QByteArray texts = reader->finish();
        QVERIFY2(texts.startsWith(marker(QStringLiteral("metrics"))), texts.left(100).constData());
    }

    // One file under two names, given to two outputs, is refused as one
    // name given twice is, before anything is written: the file stays.
    void oneFileUnderTwoNames_data() {
        QTest::addColumn<QString>("made"); // what is in the folder: "link", "hard", ...
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QString>("refused"); // the message; empty: accepted
        const auto row = [](const char* name, const char* made, QStringList outputs,
                            const char* refused) {
            QTest::newRow(name) << made << outputs << refused;
        };
        row("a link to the file", "link", {"--capture", "f.out", "--metrics", "l"},
            "--capture and --metrics both write l");
        row("a link to a file not made yet", "dangling", {"--capture", "f.out", "--metrics", "l"},
            "--capture and --metrics both write l");
        row("a link to a link to a file not made yet", "chain",
            {"--samples", "l2", "--capture", "f.out"}, "--samples and --capture both write f.out");
        row("a hard link", "hard", {"--samples", "f.out", "--capture", "h"},
            "--samples and --capture both write h");
        row("another spelling", "nothing", {"--capture", "./f.out", "--output", "f.out"},
            "--capture and --output both write f.out");
        row("a link to the folder", "folder", {"--plot", "sub/f.png", "--samples", "ds/f.png"},
            "--samples and --plot both write sub/f.png");
        row("two files", "file", {"--capture", "f.out", "--metrics", "g.out"}, "");
    }
    void oneFileUnderTwoNames() {
        QFETCH(QString, made);
        QFETCH(QStringList, outputs);
        QFETCH(QString, refused);
        QTemporaryDir dir;
        const auto at = [&](const char* name) { return QFile::encodeName(dir.filePath(name)); };
        if (made == QLatin1String("link") || made == QLatin1String("hard") ||
            made == QLatin1String("file")) {
            QFile file(dir.filePath(QStringLiteral("f.out")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        if (made == QLatin1String("link") || made == QLatin1String("dangling"))
            QCOMPARE(::symlink("f.out", at("l").constData()), 0);
        if (made == QLatin1String("chain")) {
            QCOMPARE(::symlink("f.out", at("l1").constData()), 0);
            QCOMPARE(::symlink("l1", at("l2").constData()), 0);
        }
        if (made == QLatin1String("hard"))
            QCOMPARE(::link(at("f.out").constData(), at("h").constData()), 0);
        if (made == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
            QCOMPARE(::symlink("sub", at("ds").constData()), 0);
        }
        QProcess process;
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(BRINDLE_APP_PATH), socketRun(*m_sim, 100) << outputs);
        const ProgramRun run = Finished(process);
        if (refused.isEmpty()) {
            QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
            QVERIFY(contents(dir.filePath(QStringLiteral("f.out")))
                        .startsWith(marker(QStringLiteral("capture"))));
            return;
        }
        QVERIFY2(run.exitStatus == 64, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(refused), qPrintable(run.err));
        const QByteArray left = contents(dir.filePath(QStringLiteral("f.out")));
        QVERIFY2(left.isEmpty() || left == "old", left.left(40).constData());
    }

    // A metrics FIFO that nobody reads after the first look: the run goes
    // on measuring at its pace and ends on time, says that the figures
    // were not taken, and still reports them.
    void aFifoNobodyReads() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("metrics"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The check before the run opens it once: a reader takes that and goes.
        FifoReader firstLook(fifo, false);
        const ProgramRun run =
            RunProgram(QStringLiteral(BRINDLE_APP_PATH),
                       socketRun(*m_sim, 1500)
                           << QStringLiteral("--interval") << QStringLiteral("200ms")
                           << QStringLiteral("--json") << QStringLiteral("--metrics") << fifo);
        firstLook.finish();
        QCOMPARE(run.exitStatus, 2);
        QVERIFY2(run.err.contains(QStringLiteral("cannot write %1").arg(fifo)),
                 qPrintable(run.err));
        // Measured the whole time: its intervals are all there, each with
        // exchanges, and it ended (RunProgram's deadline) after the wait for
        // the last figures.
        QVERIFY(run.json.value(QLatin1String("completed")).toBool());
        const QJsonArray intervals = run.json.value(QLatin1String("intervals")).toArray();
        QVERIFY2(intervals.size() >= 7, qPrintable(run.out.left(300)));
        for (const auto interval : intervals)
            QVERIFY(interval.toObject().value(QLatin1String("exchanges")).toDouble() > 0);
    }

    // SIGTERM while the metrics FIFO waits for a reader ends the run at
    // once with its figures.
    void aStopWhileAFifoWaits() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("metrics"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        FifoReader firstLook(fifo, false);
        QProcess process;
        QByteArray out;
        // Some intervals into the run, their texts unread.
        QVERIFY(startIntoMetricsFifo(process, 60000, fifo, out));
        firstLook.finish();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        // It ends (Finished's deadline) with its figures: the summary last.
        const ProgramRun run = Finished(process);
        QVERIFY2(run.exitStatus >= 0, qPrintable(run.describe()));
        const QByteArray lines = (out + run.out.toUtf8()).trimmed();
        const QJsonObject summary =
            QJsonDocument::fromJson(lines.mid(lines.lastIndexOf('\n') + 1)).object();
        QCOMPARE(summary.value(QLatin1String("type")).toString(), QStringLiteral("summary"));
        QCOMPARE(summary.value(QLatin1String("end")).toString(), QStringLiteral("interrupted"));
        QVERIFY(summary.value(QLatin1String("count")).toDouble() > 0);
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
    // A socket run of `ms` writing its metrics into `fifo`, started and
    // followed until it has told three intervals of 100 ms (into `out`).
    bool startIntoMetricsFifo(QProcess& process, int ms, const QString& fifo, QByteArray& out) {
        process.setProcessEnvironment(NoDisplayEnvironment());
        process.start(QStringLiteral(BRINDLE_APP_PATH),
                      socketRun(*m_sim, ms)
                          << QStringLiteral("--interval") << QStringLiteral("100ms")
                          << QStringLiteral("--json-lines") << QStringLiteral("--metrics") << fifo);
        if (!process.waitForStarted())
            return false;
        return WaitUntil(
            [&] {
                out += process.readAllStandardOutput();
                return out.count("\"type\":\"interval\"") >= 3;
            },
            60000);
    }

    std::unique_ptr<SimProcess> m_sim;
};

QTEST_GUILESS_MAIN(TestOutputs)
#include "tst_outputs.moc"
