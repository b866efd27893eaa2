// SPDX-License-Identifier: GPL-3.0-or-later
// brindle serve as Prometheus uses it: probes of its targets, scrapers
// that go away, and its configuration read again on SIGHUP, against the
// simulator's Modbus/TCP servers; and as anyone on its network may use it:
// requests off HTTP's syntax, huge ones, slow clients, many connections,
// and too few descriptors.
#include "SimProcess.h"
#include "cli/CliCommand.h"
#include "cli/ServedFigures.h"
#include "support/ClosedPort.h"
#include "support/ProgramRun.h"
#include "support/UnansweredPort.h"
#include "support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QDir>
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
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// `brindle serve` on a free port of 127.0.0.1, with these arguments; with
// `openFiles`, no more descriptors than that.
class ServeProcess {
public:
    explicit ServeProcess(const QStringList& arguments, rlim_t openFiles = 0) {
        m_process.setProcessEnvironment(NoDisplayEnvironment());
        if (openFiles)
            m_process.setChildProcessModifier([openFiles] {
                const rlimit limit{openFiles, openFiles};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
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
    void signal(int number) { ::kill(pid(), number); }
    bool running() const { return m_process.state() == QProcess::Running; }
    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    // Its resident memory in KiB; -1 when it cannot be read.
    qint64 residentKiB() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }
    // The descriptors it has open.
    int openFiles() const {
        int n = 0;
        if (DIR* dir = ::opendir(qPrintable(QStringLiteral("/proc/%1/fd").arg(pid())))) {
            while (const dirent* entry = ::readdir(dir))
                n += entry->d_name[0] != '.';
            ::closedir(dir);
        }
        return n;
    }
    // The states of its threads now, by their ids ('R' running or ready, 'S' asleep, ...).
    QMap<QString, char> threadStates() const {
        QMap<QString, char> states;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid()));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // "tid (name) S ...": the name may hold blanks and parentheses.
            const qsizetype end = text.lastIndexOf(')');
            if (end > 0 && end + 2 < text.size())
                states.insert(task, text.at(end + 2));
        }
        return states;
    }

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

// A client of its own on 127.0.0.1, writing and reading raw bytes: what no
// HTTP client library would send, as slowly or as much as it likes. Every
// wait is for a condition, within a deadline.
class RawClient {
public:
    // Connecting goes on without waiting: past the server's queue, it is
    // not done until the server takes it.
    explicit RawClient(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int started = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        m_connecting = started == 0 || errno == EINPROGRESS;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connected within `waitMs`.
    bool connected(int waitMs = 10000) {
        pollfd p{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        return m_connecting && ::poll(&p, 1, waitMs) == 1 &&
               ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // The end of the connection (a close or a reset) has been read.
    bool closed() const { return m_closed; }
    QByteArray received;

    // Writes `bytes` whole, reading meanwhile; false when the connection
    // ends first or the deadline passes.
    bool send(const QByteArray& bytes, int waitMs = 10000) {
        qsizetype at = 0;
        QDeadlineTimer deadline(waitMs);
        while (at < bytes.size() && !m_closed && !deadline.hasExpired()) {
            if (!step(deadline, true))
                continue;
            const ssize_t n =
                ::send(m_fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n > 0)
                at += n;
            else if (n < 0 && errno != EAGAIN)
                return false;
        }
        return at == bytes.size();
    }
    // Writes `chunk` again and again, up to `most` bytes, until `enough`
    // holds of what was read or the connection ends; the bytes written.
    qint64 stream(const QByteArray& chunk, qint64 most,
                  const std::function<bool(const QByteArray&)>& enough, int waitMs = 60000) {
        qint64 sent = 0;
        QDeadlineTimer deadline(waitMs);
        while (sent < most && !m_closed && !enough(received) && !deadline.hasExpired()) {
            if (!step(deadline, true))
                continue;
            const ssize_t n =
                ::send(m_fd, chunk.constData(), std::size_t(chunk.size()), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN)
                break;
        }
        // What the server answered before it closed.
        readUntil(enough, 5000);
        return sent;
    }
    // Reads what has come, waiting for nothing.
    void look() { step(QDeadlineTimer(0), false); }
    // Reads until `enough` holds of what was read or the connection ends.
    bool readUntil(const std::function<bool(const QByteArray&)>& enough, int waitMs = 20000) {
        QDeadlineTimer deadline(waitMs);
        while (!enough(received) && !m_closed && !deadline.hasExpired())
            step(deadline, false);
        return enough(received);
    }

private:
    // Waits for bytes to read (read at once) or, with `writing`, for room
    // to write; true when there is room.
    bool step(const QDeadlineTimer& deadline, bool writing) {
        pollfd p{m_fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), 1000))) <= 0)
            return false;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0)
                received.append(buffer, n);
            else if (n == 0 || errno != EAGAIN)
                m_closed = true;
        }
        return (p.revents & POLLOUT) && !m_closed;
    }

    int m_fd = -1;
    bool m_connecting = false;
    bool m_closed = false;
};

// The answers in `bytes`, one after the other, each by its Content-Length
// (the first with no body when `firstToHead`); a status of 0 ends them.
struct RawAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};
std::vector<RawAnswer> answersIn(const QByteArray& bytes, bool firstToHead = false) {
    std::vector<RawAnswer> answers;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0 || !bytes.mid(at, 9).startsWith("HTTP/1."))
            return answers;
        RawAnswer answer;
        answer.head = bytes.mid(at, end + 4 - at);
        answer.status = answer.head.mid(9, 3).toInt();
        qsizetype length = 0;
        for (const QByteArray& line : answer.head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (firstToHead && answers.empty())
            length = 0;
        if (end + 4 + length > bytes.size())
            return answers;
        answer.body = bytes.mid(end + 4, length);
        answers.push_back(answer);
        at = end + 4 + length;
    }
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
    QString m_answering;                    // 127.0.0.1:PORT of a simulator's server
    std::unique_ptr<ServeProcess> m_served; // of it, for the requests that need no other

private slots:
    void initTestCase() {
        m_sim = std::make_unique<SimProcess>(
            QStringList{"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "2"});
        QVERIFY(m_sim->started());
        m_answering = "127.0.0.1:" + m_sim->tcpPorts().value(0);
        m_served = std::make_unique<ServeProcess>(QStringList{"--target", m_answering});
    }
    void cleanupTestCase() {
        m_served.reset();
        m_sim.reset();
    }

    // Requests as anyone may send them, each on a connection of its own
    // and followed there by a request for /-/healthy: the first one's
    // answer, and whether the connection is closed after it (the second is
    // not answered) or goes on (it is).
    void requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("says"); // in the answer's head or body
        const QByteArray host = "Host: 127.0.0.1\r\n";
        const auto row = [&](const char* name, const QByteArray& request, int status, bool closes,
                             const char* says) {
            QTest::newRow(name) << request << status << closes << QByteArray(says);
        };
        row("a scrape", "GET /metrics HTTP/1.1\r\n" + host + "\r\n", 200, false,
            "brindle_exchanges_total");
        row("a scrape's head", "HEAD /metrics HTTP/1.1\r\n" + host + "\r\n", 200, false,
            "text/plain; version=0.0.4");
        row("a scrape in OpenMetrics",
            "GET /metrics HTTP/1.1\r\n" + host +
                "Accept: application/openmetrics-text;version=1.0.0,text/plain;q=0.5\r\n\r\n",
            200, false, "# EOF");
        row("HTTP/1.0", "GET /-/healthy HTTP/1.0\r\n\r\n", 200, true, "OK");
        row("HTTP/1.0 kept alive", "GET /-/healthy HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200,
            false, "OK");
        row("Connection: close", "GET /-/healthy HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
            200, true, "OK");
        row("an unknown path", "GET /nothing HTTP/1.1\r\n" + host + "\r\n", 404, false,
            "not found");
        row("HTTP's other methods", "POST /metrics HTTP/1.1\r\n" + host + "\r\n", 405, false,
            "Allow: GET, HEAD");
        row("DELETE", "DELETE / HTTP/1.1\r\n" + host + "\r\n", 405, false, "Allow: GET, HEAD");
        row("a word that is no method", "FOO /metrics HTTP/1.1\r\n" + host + "\r\n", 501, false,
            "not a method");
        row("a method in small letters", "get /metrics HTTP/1.1\r\n" + host + "\r\n", 501, false,
            "not a method");
        row("a body", "POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 100000000000\r\n\r\n",
            413, true, "no body");
        row("a chunked body",
            "POST /metrics HTTP/1.1\r\n" + host +
                "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
            413, true, "no body");
        row("a GET with a body",
            "GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413, true,
            "no body");
        row("no version (HTTP/0.9)", "GET /metrics\r\n\r\n", 400, true, "");
        row("a word past the version", "GET /metrics HTTP/1.1 please\r\n" + host + "\r\n", 400,
            true, "");
        row("a version it does not speak", "GET /metrics HTTP/2.0\r\n" + host + "\r\n", 505, true,
            "");
        row("a method off HTTP's syntax", "G@T /metrics HTTP/1.1\r\n" + host + "\r\n", 400, true,
            "the method");
        row("a target that is no path", "GET metrics HTTP/1.1\r\n" + host + "\r\n", 400, true,
            "the target");
        row("a header line without a colon",
            "GET /metrics HTTP/1.1\r\n" + host + "no colon\r\n\r\n", 400, true, "");
        row("a header of 8 KiB",
            "GET /-/healthy HTTP/1.1\r\n" + host + "X-Long: " + QByteArray(8192, 'a') + "\r\n\r\n",
            200, false, "OK");
        row("a header past 64 KiB",
            "GET /-/healthy HTTP/1.1\r\n" + host + "X-Long: " + QByteArray(66000, 'a') + "\r\n\r\n",
            431, true, "");
        row("many header fields past 64 KiB",
            "GET /-/healthy HTTP/1.1\r\n" + host +
                QByteArray("X-Field: abcdefghij\r\n").repeated(4000) + "\r\n",
            431, true, "");
        row("a target past 64 KiB",
            "GET /" + QByteArray(66000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414, true, "");
    }
    void requests() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, closes);
        QFETCH(QByteArray, says);
        QVERIFY2(m_served->port(), qPrintable(m_served->err()));
        RawClient client(m_served->port());
        QVERIFY(client.connected());
        client.send(request); // a refused one may be closed before it is all written
        const bool toHead = request.startsWith("HEAD ");
        const auto answers = [&] { return answersIn(client.received, toHead); };
        QVERIFY2(client.readUntil([&](const QByteArray&) { return !answers().empty(); }),
                 client.received.left(300).constData());
        const RawAnswer first = answers().front();
        QVERIFY2(first.status == status, first.head.constData());
        QVERIFY2((first.head + first.body).contains(says), (first.head + first.body).constData());
        if (toHead)
            QVERIFY(first.head.contains("Content-Length: "));
        client.send("GET /-/healthy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        client.readUntil([&](const QByteArray&) { return answers().size() >= 2; });
        if (closes) {
            QVERIFY2(client.closed() && answers().size() == 1, client.received.constData());
        } else {
            QVERIFY2(answers().size() == 2, client.received.constData());
            QCOMPARE(answers()[1].status, 200);
        }
        QVERIFY(m_served->running());
    }

    // A request that never ends, in its head or its body, is answered
    // before it is all sent and then closed: the server holds no more of it
    // than a connection is given.
    void hugeRequests_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<char>("filler");
        QTest::addColumn<int>("status");
        QTest::newRow("a header field")
            << QByteArray("GET /metrics HTTP/1.1\r\nX-Long: ") << 'a' << 431;
        QTest::newRow("a request line") << QByteArray("GET /") << 'a' << 414;
        QTest::newRow("a body of 100 GB")
            << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 100000000000\r\n\r\n") << 'x'
            << 413;
    }
    void hugeRequests() {
        QFETCH(QByteArray, head);
        QFETCH(char, filler);
        QFETCH(int, status);
        constexpr qint64 MiB = 1024 * 1024;
        const qint64 before = m_served->residentKiB();
        QVERIFY(before > 0);
        RawClient client(m_served->port());
        QVERIFY(client.send(head));
        const auto answered = [](const QByteArray& bytes) { return !answersIn(bytes).empty(); };
        const qint64 sent = client.stream(QByteArray(64 * 1024, filler), 256 * MiB, answered);
        const auto answers = answersIn(client.received);
        QVERIFY2(!answers.empty(),
                 qPrintable(QStringLiteral("no answer after %1 bytes").arg(sent)));
        QCOMPARE(answers.front().status, status);
        // What the kernel's buffers took, and no more.
        QVERIFY2(sent < 64 * MiB, qPrintable(QString::number(sent)));
        QVERIFY(client.readUntil([](const QByteArray&) { return false; }, 10000) ||
                client.closed());
        const qint64 grown = m_served->residentKiB() - before;
        QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(grown)));
    }

    // Clients that never send a request, stop within one, or send it a
    // byte at a time are closed, the one that stopped within it told why;
    // a scraper is answered meanwhile.
    void slowClients() {
        ServeProcess serve({"--target", m_answering});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        RawClient idle(serve.port());
        RawClient stalled(serve.port());
        RawClient dripping(serve.port());
        QVERIFY(idle.connected() && stalled.connected() && dripping.connected());
        QVERIFY(stalled.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        // A byte every half a second, for as long as it is let: never idle
        // for long, never done.
        const QByteArray drops = "GET /metrics HTTP/1.1\r\nX-Slow: " + QByteArray(1000, 'a');
        qsizetype dropped = 0;
        QTimer drip;
        connect(&drip, &QTimer::timeout, this, [&] {
            if (!dripping.closed() && dropped < drops.size())
                dripping.send(drops.mid(dropped++, 1), 1000);
        });
        drip.start(500);
        QCOMPARE(get(serve.port(), "/-/healthy").status, 200);
        QVERIFY2(WaitUntil(
                     [&] {
                         for (RawClient* client : {&idle, &stalled, &dripping})
                             client->look();
                         return idle.closed() && stalled.closed() && dripping.closed();
                     },
                     60000),
                 qPrintable(QStringLiteral("idle %1, stalled %2, dripping %3 (%4 bytes)")
                                .arg(idle.closed())
                                .arg(stalled.closed())
                                .arg(dripping.closed())
                                .arg(dropped)));
        QVERIFY2(stalled.received.startsWith("HTTP/1.1 408"), stalled.received.constData());
        QVERIFY(idle.received.isEmpty());
        QCOMPARE(get(serve.port(), "/-/healthy").status, 200);
    }

    // Past the connections it serves at once, a client is told to come back
    // (503) and closed; when one of those served goes, the next is served.
    void connectionsPastTheMost() {
        ServeProcess serve({"--target", m_answering});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 64; ++i) {
            held.push_back(std::make_unique<RawClient>(serve.port()));
            QVERIFY(held.back()->connected());
        }
        const auto healthy = [&](RawClient& client) {
            client.send("GET /-/healthy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            client.readUntil([](const QByteArray& bytes) { return !answersIn(bytes).empty(); });
            const auto answers = answersIn(client.received);
            return answers.empty() ? 0 : answers.front().status;
        };
        RawClient past(serve.port());
        QCOMPARE(healthy(past), 503);
        QVERIFY(past.readUntil([](const QByteArray&) { return false; }, 10000) || past.closed());
        QVERIFY(past.closed());
        // The held ones are served still.
        QCOMPARE(healthy(*held.front()), 200);
        held.pop_back();
        bool served = false;
        QVERIFY(WaitUntil(
            [&] {
                if (!served) {
                    RawClient next(serve.port());
                    served = healthy(next) == 200;
                }
                return served;
            },
            10000));
    }

    // With no descriptor left for the connections waiting, the server
    // waits for one to be freed rather than trying again without end: none
    // of its threads is found running in most looks. Once they go, it is
    // reached again.
    void tooFewDescriptors() {
#if defined(__SANITIZE_ADDRESS__)
        // Their runtime tells whether memory can be read through a pipe
        // of its own, which it cannot open then: it takes a live object
        // for a bad one at its first check and ends the program.
        QSKIP("the sanitizers' runtime needs descriptors of its own to check an object");
#endif
        const QString refusing = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
        // Enough for a run of one target (it asks for 64 beside its connections),
        // and fewer than the connections the server would take.
        constexpr int Descriptors = 72;
        ServeProcess serve({"--target", refusing}, Descriptors);
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 2 * Descriptors; ++i)
            clients.push_back(std::make_unique<RawClient>(serve.port()));
        QVERIFY2(WaitUntil([&] { return serve.openFiles() >= Descriptors; }, 10000),
                 qPrintable(QStringLiteral("%1 open: %2").arg(serve.openFiles()).arg(serve.err())));
        constexpr int Looks = 200;
        QMap<QString, int> running;
        for (int look = 0; look < Looks; ++look) {
            const QMap<QString, char> states = serve.threadStates();
            for (auto it = states.begin(); it != states.end(); ++it)
                running[it.key()] += it.value() == 'R';
        }
        for (auto it = running.begin(); it != running.end(); ++it)
            QVERIFY2(it.value() < Looks / 2,
                     qPrintable(QStringLiteral("thread %1 running in %2 looks of %3")
                                    .arg(it.key())
                                    .arg(it.value())
                                    .arg(Looks)));
        clients.clear();
        bool reached = false;
        QVERIFY2(WaitUntil(
                     [&] {
                         return reached = reached ||
                                          get(serve.port(), "/-/healthy", {}, 2000).status == 200;
                     },
                     30000),
                 qPrintable(QStringLiteral("running %1: %2").arg(serve.running()).arg(serve.err())));
    }

    // Requests pipelined on one connection are answered in the order they
    // were asked, however long each takes; a probe going on holds its own
    // connection alone.
    void pipelinedInOrder() {
        const QString second = "127.0.0.1:" + m_sim->tcpPorts().value(1);
        ServeProcess serve({"--target", m_answering, "--target", second});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        RawClient client(serve.port());
        const QByteArray host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QVERIFY(client.send("GET /probe?target=" + m_answering.toLatin1() + "&duration=2s" + host +
                            "GET /-/healthy" + host + "GET /probe?target=" + second.toLatin1() +
                            "&duration=100ms" + host + "GET /metrics" + host));
        QCOMPARE(get(serve.port(), "/-/healthy").status, 200);
        client.look();
        QVERIFY2(answersIn(client.received).empty(), client.received.constData());
        QVERIFY(client.readUntil(
            [](const QByteArray& bytes) { return answersIn(bytes).size() >= 4; }, 20000));
        const auto answers = answersIn(client.received);
        for (const RawAnswer& answer : answers)
            QVERIFY2(answer.status == 200, answer.head.constData());
        const QByteArray target = "brindle_exchanges_total{test=\"socket\",target=\"";
        QVERIFY2(answers[0].body.contains(target + m_answering.toLatin1() + '"') &&
                     answers[0].body.contains("probe_success"),
                 answers[0].body.constData());
        QCOMPARE(answers[1].body, QByteArray("OK\n"));
        QVERIFY2(answers[2].body.contains(target + second.toLatin1() + '"') &&
                     answers[2].body.contains("probe_success"),
                 answers[2].body.constData());
        QVERIFY2(answers[3].body.contains("brindle_up") && !answers[3].body.contains("probe_"),
                 answers[3].body.constData());
    }

    // A reload serves the last figures until the new run's first interval:
    // no scrape between them shows a target down, nor a series labelled
    // with what the run is; the run's own series (the histogram) have no
    // target and count on.
    void reloadKeepsServing() {
        QTemporaryDir dir;
        const QString second = "127.0.0.1:" + m_sim->tcpPorts().value(1);
        const QString path =
            writeConfig(dir.filePath(QStringLiteral("serve.toml")),
                        QStringLiteral("interval = \"300ms\"\n[[target]]\naddress = \"%1\"\n"
                                       "[[target]]\naddress = \"%2\"\n")
                            .arg(m_answering, second));
        ServeProcess serve({"--config", path});
        QVERIFY2(serve.port(), qPrintable(serve.err()));
        const auto up = [](const QString& text, const QString& target) {
            return sampleOf(
                text, QStringLiteral("brindle_up{test=\"socket\",target=\"%1\"} ").arg(target));
        };
        const QString count = QStringLiteral("brindle_response_seconds_count{test=\"socket\"} ");
        const QString runSeconds = QStringLiteral("brindle_run_seconds{test=\"socket\"} ");
        QString text;
        QVERIFY2(WaitUntil(
                     [&] {
                         text = get(serve.port(), "/metrics").body;
                         return up(text, m_answering) == 1 && up(text, second) == 1 &&
                                sampleOf(text, count) > 0;
                     },
                     10000),
                 qPrintable(text));
        double counted = sampleOf(text, count);
        double ran = sampleOf(text, runSeconds);
        serve.signal(SIGHUP);
        QString fault;
        int scrapes = 0;
        bool over = false; // a fault, or the new run's first interval served
        QVERIFY2(WaitUntil(
                     [&] {
                         if (over)
                             return true;
                         text = get(serve.port(), "/metrics").body;
                         ++scrapes;
                         if (up(text, m_answering) != 1 || up(text, second) != 1)
                             fault = QStringLiteral("a target down");
                         else if (text.contains(u"target=\"2 targets\""))
                             fault = QStringLiteral("a series of the run's targets");
                         else if (sampleOf(text, count) < counted)
                             fault = QStringLiteral("the histogram's count went back");
                         counted = sampleOf(text, count);
                         const double now = sampleOf(text, runSeconds);
                         const bool next = now < ran;
                         ran = now;
                         over = !fault.isEmpty() ||
                                (next && serve.err().contains(u"the configuration is reloaded"));
                         return over;
                     },
                     20000),
                 qPrintable(text + serve.err()));
        QVERIFY2(
            fault.isEmpty(),
            qPrintable(QStringLiteral("%1 at scrape %2:\n%3").arg(fault).arg(scrapes).arg(text)));
    }

    // Where it listens is said at the start; on every interface, that the
    // whole network reaches it.
    void listenNotice_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("says"); // empty: the serving line alone
        QTest::newRow("this host") << "127.0.0.1:9782"
                                   << "";
        QTest::newRow("this host, IPv6") << "[::1]:9782"
                                         << "";
        QTest::newRow("0") << "0:9782"
                           << "0.0.0.0 is every IPv4 interface";
        QTest::newRow("0.0.0.0") << "0.0.0.0:9782"
                                 << "0.0.0.0 is every IPv4 interface";
        QTest::newRow("::") << "[::]:9782"
                            << ":: is every IPv6 interface";
    }
    void listenNotice() {
        QFETCH(QString, listen);
        QFETCH(QString, says);
        const CommandReading reading =
            ReadServeCommand({"brindle", "serve", "--target", "127.0.0.1:1", "--listen", listen});
        QVERIFY2(!reading.error, qPrintable(reading.error->message));
        const RunOptions::Served& served = *reading.command.run.serve;
        const QString text = ServedFigures::ServingText(served.address, served.port);
        QVERIFY2(text.startsWith(u"brindle: serving http://"), qPrintable(text));
        QVERIFY2(text.contains(u":9782/metrics\n"), qPrintable(text));
        if (says.isEmpty())
            QCOMPARE(text.count(QLatin1Char('\n')), 1);
        else
            QVERIFY2(text.contains(says) && text.contains(u"anyone who can reach its port 9782"),
                     qPrintable(text));
    }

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
