// SPDX-License-Identifier: GPL-3.0-or-later
// brindle serve as Prometheus uses it: probes of its targets, scrapers
// that go away, and its configuration read again on SIGHUP, against the
// simulator's Modbus/TCP servers.
#include "SimProcess.h"
#include "support/ClosedPort.h"
#include "support/ProgramRun.h"
#include "support/UnansweredPort.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

// `brindle serve` on a free port of 127.0.0.1, with these arguments.
class ServeProcess {
public:
    explicit ServeProcess(const QStringList& arguments) {
        m_process.setProcessEnvironment(NoDisplayEnvironment());
        m_process.start(QStringLiteral(BRINDLE_APP_PATH),
                        QStringList{"serve", "--listen", "127.0.0.1:0"} + arguments);
        const QRegularExpression serving(QStringLiteral("serving http://127\\.0\\.0\\.1:(\\d+)/"));
        WaitUntil(
            [&] {
                m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
                const auto m = serving.match(m_err);
                if (m.hasMatch())
                    m_port = m.captured(1).toUShort();
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            10000);
    }
    ~ServeProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }
    quint16 port() const { return m_port; }
    QString err() {
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_err;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QString m_err;
    quint16 m_port = 0;
};

struct Answer {
    int status = 0; // 0: no answer
    QString body;
    qint64 ms = 0;
};

// GET of `path` from the server on `port`, with these headers.
Answer get(quint16 port, const QString& path,
           const QList<QPair<QByteArray, QByteArray>>& headers = {}, int waitMs = 15000) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QElapsedTimer took;
    took.start();
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    WaitUntil([&] { return reply->isFinished(); }, waitMs);
    Answer answer;
    answer.ms = took.elapsed();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QString::fromUtf8(reply->readAll());
    return answer;
}

// A sample's value in Prometheus's text, of the series whose name and
// labels begin as `series` does; -1 when there is none.
double sampleOf(const QString& text, const QString& series) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(series))
            return line.section(QLatin1Char(' '), -1).toDouble();
    return -1;
}

QString writeConfig(const QString& path, const QString& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return path;
}

} // namespace

class TestServe : public QObject {
    Q_OBJECT

    std::unique_ptr<SimProcess> m_sim;
    QString m_answering; // 127.0.0.1:PORT of a simulator's server

private slots:
    void initTestCase() {
        m_sim = std::make_unique<SimProcess>(
            QStringList{"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(m_sim->started());
        m_answering = "127.0.0.1:" + m_sim->tcpPorts().value(0);
    }
    void cleanupTestCase() { m_sim.reset(); }

    // What /probe answers, and within what time, by what it is asked.
    void probe_data() {
        QTest::addColumn<QString>("target"); // "answering", "refusing", "unanswered" or as given
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QByteArray>("scrapeTimeout"); // the header; empty: none
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("success"); // probe_success; -1: no figures
        QTest::addColumn<QString>("says");

        QTest::newRow("a configured target")
            << "answering"
            << "300ms" << QByteArray() << 200 << 1 << "probe_duration_seconds";
        QTest::newRow("a scrape time-out of 1 s cuts a long probe short")
            << "answering"
            << "5s" << QByteArray("1") << 200 << 1 << "";
        QTest::newRow("a target that refuses") << "refusing"
                                               << "" << QByteArray("2") << 200 << 0 << "";
        QTest::newRow("a target that never answers, within a 1 s time-out")
            << "unanswered"
            << "" << QByteArray("1") << 200 << 0 << "";
        QTest::newRow("an address not configured")
            << "127.0.0.1:1"
            << "" << QByteArray() << 400 << -1 << "not a configured target";
        QTest::newRow("no target") << ""
                                   << "" << QByteArray() << 400 << -1 << "names its target";
        QTest::newRow("a bad duration") << "answering"
                                        << "2x" << QByteArray() << 400 << -1 << "is not a time";
        QTest::newRow("a duration of a number alone")
            << "answering"
            << "500" << QByteArray() << 400 << -1 << "is not a time with its unit";
        QTest::newRow("a bad scrape time-out")
            << "answering"
            << "" << QByteArray("soon") << 400 << -1 << "is not a number";
    }
    void probe() {
        QFETCH(QString, target);
        QFETCH(QString, duration);
        QFETCH(QByteArray, scrapeTimeout);
        QFETCH(int, status);
        QFETCH(int, success);
        QFETCH(QString, says);
        UnansweredPort unanswered;
        QVERIFY(unanswered.ok());
        const QString refusing = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
        const QString silent = "127.0.0.1:" + unanswered.portText();
        // The dead targets are configured too: /metrics shows them down.
        ServeProcess serve({"--target", m_answering, "--target", refusing, "--target", silent});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        const QString name = target == u"answering"    ? m_answering
                             : target == u"refusing"   ? refusing
                             : target == u"unanswered" ? silent
                                                       : target;
        QString path = QStringLiteral("/probe?target=") + QUrl::toPercentEncoding(name);
        if (!duration.isEmpty())
            path += "&duration=" + duration;
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!scrapeTimeout.isEmpty())
            headers << qMakePair(QByteArray("X-Prometheus-Scrape-Timeout-Seconds"), scrapeTimeout);
        const Answer answer = get(serve.port(), path, headers);
        QVERIFY2(answer.status == status,
                 qPrintable(QStringLiteral("%1: %2").arg(answer.status).arg(answer.body)));
        QVERIFY2(answer.body.contains(says), qPrintable(answer.body));
        if (success < 0) {
            QVERIFY(!answer.body.contains(u"probe_success"));
            return;
        }
        QCOMPARE(sampleOf(answer.body, "probe_success "), double(success));
        const double exchanges = sampleOf(answer.body, "brindle_exchanges_total{");
        QVERIFY2(success ? exchanges > 0 : exchanges == 0, qPrintable(answer.body));
        // A probe never outlasts the scrape's time-out (10 s unless told).
        const double timeoutS = scrapeTimeout.isEmpty() ? 10.0 : scrapeTimeout.toDouble();
        const double tookS = sampleOf(answer.body, "probe_duration_seconds ");
        QVERIFY2(tookS > 0 && tookS < timeoutS, qPrintable(answer.body));
        if (duration == u"5s")
            QVERIFY2(tookS < 1.0, qPrintable(answer.body));
        // The server is still there for the next scrape.
        QCOMPARE(get(serve.port(), "/-/healthy").status, 200);
    }

    // Each target says whether it is up and when it last answered well:
    // one that never did has no time.
    void targetsUpAndLastSuccess() {
        const QString refusing = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
        ServeProcess serve({"--target", m_answering, "--target", refusing, "--interval", "100ms"});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        const auto series = [](const char* family, const QString& target) {
            return QStringLiteral("%1{test=\"socket\",target=\"%2\"} ")
                .arg(QLatin1String(family), target);
        };
        QString text;
        QVERIFY(WaitUntil(
            [&] {
                text = get(serve.port(), "/metrics").body;
                return sampleOf(text, series("brindle_up", m_answering)) == 1;
            },
            10000));
        QCOMPARE(sampleOf(text, series("brindle_up", refusing)), 0.0);
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1e3;
        const double last =
            sampleOf(text, series("brindle_last_success_timestamp_seconds", m_answering));
        QVERIFY2(last > now - 10 && last <= now + 1, qPrintable(text));
        QCOMPARE(sampleOf(text, series("brindle_last_success_timestamp_seconds", refusing)), -1.0);
    }

    // A scraper that gives up before its probe is answered leaves the
    // server serving; and more probes at once than it runs are refused
    // for now, not queued without end.
    void scrapersThatGoAway() {
        ServeProcess serve({"--target", m_answering});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, serve.port());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(QStringLiteral("GET /probe?target=%1&duration=400ms HTTP/1.1\r\n"
                                        "Host: 127.0.0.1\r\n\r\n")
                             .arg(m_answering)
                             .toLatin1());
            QVERIFY(socket.waitForBytesWritten(5000));
            QTest::qWait(100);
        }                  // gone
        QTest::qWait(700); // the probe's answer has found nobody
        QCOMPARE(get(serve.port(), "/-/healthy").status, 200);
        QVERIFY(serve.running());

        // 24 scrapers at once, each on its connection.
        std::vector<std::unique_ptr<QTcpSocket>> scrapers;
        for (int i = 0; i < 24; ++i) {
            auto& socket = scrapers.emplace_back(std::make_unique<QTcpSocket>());
            socket->connectToHost(QHostAddress::LocalHost, serve.port());
            socket->write(QStringLiteral("GET /probe?target=%1&duration=1500ms HTTP/1.1\r\n"
                                         "Host: 127.0.0.1\r\n\r\n")
                              .arg(m_answering)
                              .toLatin1());
        }
        QMap<QString, int> statuses;
        std::vector<QByteArray> answers(scrapers.size());
        QVERIFY(WaitUntil(
            [&] {
                int whole = 0;
                for (std::size_t i = 0; i < scrapers.size(); ++i) {
                    answers[i] += scrapers[i]->readAll();
                    whole += answers[i].contains("\r\n\r\n");
                }
                return whole == int(scrapers.size());
            },
            20000));
        for (const QByteArray& answer : answers)
            ++statuses[QString::fromLatin1(answer.left(answer.indexOf('\r')))];
        // As many as it runs at once are answered; the rest are told to
        // come back.
        QCOMPARE(statuses.value("HTTP/1.1 200 OK"), 16);
        QCOMPARE(statuses.value("HTTP/1.1 503 Service Unavailable"), 8);
        QVERIFY(serve.running());
    }

    // SIGHUP reads the configuration again: a target added is measured
    // and probed, one that stays keeps its counters, and a configuration
    // that cannot be read is told and changes nothing.
    void reload() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("serve.toml"));
        const QString second = "127.0.0.1:" + m_sim->tcpPorts().value(1);
        writeConfig(path, QStringLiteral("interval = \"100ms\"\n[[target]]\naddress = \"%1\"\n")
                              .arg(m_answering));
        ServeProcess serve({"--config", path});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        const QString first =
            QStringLiteral("brindle_exchanges_total{test=\"socket\",target=\"%1\"}")
                .arg(m_answering);
        const QString added =
            QStringLiteral("brindle_exchanges_total{test=\"socket\",target=\"%1\"}").arg(second);
        const auto metrics = [&] { return get(serve.port(), "/metrics").body; };
        // Far more than a new run would count by the time the added target shows.
        QVERIFY(WaitUntil([&] { return sampleOf(metrics(), first) > 20000; }, 20000));
        QCOMPARE(get(serve.port(), "/probe?target=" + second).status, 400);

        writeConfig(path, QStringLiteral("interval = \"100ms\"\n[[target]]\naddress = \"%1\"\n"
                                         "[[target]]\naddress = \"%2\"\n")
                              .arg(m_answering, second));
        const double before = sampleOf(metrics(), first);
        serve.signal(SIGHUP);
        QVERIFY2(WaitUntil([&] { return sampleOf(metrics(), added) > 0; }, 10000),
                 qPrintable(serve.err()));
        QVERIFY2(sampleOf(metrics(), first) >= before, qPrintable(metrics()));
        QVERIFY(serve.err().contains(u"the configuration is reloaded: 2 targets"));
        const Answer probed = get(serve.port(), "/probe?target=" + second + "&duration=200ms");
        QCOMPARE(probed.status, 200);
        QCOMPARE(sampleOf(probed.body, "probe_success "), 1.0);

        writeConfig(path, QStringLiteral("interval = \"100ms\"\nspeed = 3\n"));
        const double kept = sampleOf(metrics(), added);
        serve.signal(SIGHUP);
        QVERIFY2(WaitUntil([&] { return serve.err().contains(u"is not reloaded"); }, 10000),
                 qPrintable(serve.err()));
        QVERIFY2(serve.err().contains(u"line 2"), qPrintable(serve.err()));
        // Both targets are still measured, counting on.
        QVERIFY(WaitUntil([&] { return sampleOf(metrics(), added) > kept; }, 10000));
        QVERIFY(sampleOf(metrics(), first) > before);

        // Down to one target, measured alone: its series goes on.
        writeConfig(
            path,
            QStringLiteral("interval = \"100ms\"\n[[target]]\naddress = \"%1\"\n").arg(second));
        QVERIFY(WaitUntil([&] { return sampleOf(metrics(), added) > 20000; }, 20000));
        const double alone = sampleOf(metrics(), added);
        serve.signal(SIGHUP);
        QVERIFY2(WaitUntil([&] { return sampleOf(metrics(), first) < 0; }, 10000),
                 qPrintable(metrics()));
        QVERIFY2(sampleOf(metrics(), added) >= alone, qPrintable(metrics()));
        QVERIFY(serve.running());
    }
};

QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
