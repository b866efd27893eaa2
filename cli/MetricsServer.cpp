// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsServer.h"

#include "MetricsText.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>
#include <mutex>

namespace {

// Prometheus's text format, as its exposition format names it.
constexpr char MetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

} // namespace

// An IPv6 address has colons of its own, so it is put in brackets to show where it ends and the
// port begins.
QString MetricsServer::EndpointText(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

// What the server's thread and the callers' threads share. The lock covers the two texts; http is
// not under it, as it is touched only by functions invoked through context, which run on the
// thread.
struct MetricsServer::Served {
    std::mutex lock;
    QByteArray metrics; // the newest text
    QByteArray index;   // the page at /
    QThread thread;
    QObject context; // of the thread: what is done there is done through it
    std::unique_ptr<QAbstractHttpServer> http; // made, used and ended on the thread
};

namespace {

// The requests' routes. A probe is answered when its run is over, on the
// server's thread, which goes on serving meanwhile; if the scraper has
// gone by then, its answer is dropped.
class Routes final : public QAbstractHttpServer {
public:
    // The pointer to Served is weak because Served owns this object through http: a shared one
    // would close a ring, and neither would ever be freed.
    Routes(std::weak_ptr<MetricsServer::Served> served, MetricsServer::Prober prober)
        : m_served(std::move(served)), m_prober(std::move(prober)) {}

private:
    // Runs on the server's thread. Returning false passes the request to missingHandler, which
    // answers 404; with no prober set, /probe ends there as well.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        const QString path = request.url().path();
        const auto served = m_served.lock();
        if (!served)
            return false;
        if (path == QLatin1String("/probe") && m_prober) {
            probe(request, socket);
            return true;
        }
        QByteArray body;
        QByteArray type = "text/html; charset=utf-8";
        bool openMetrics = false;
        {
            // The lock is held only to take a copy, which for a QByteArray shares the bytes, so
            // publish() hardly waits however long the text is.
            std::lock_guard guard(served->lock);
            if (path == QLatin1String("/metrics")) {
                body = served->metrics;
                type = MetricsType;
                // Only the format's name is looked for, not its weight: a scraper that lists both
                // formats gets OpenMetrics.
                openMetrics = request.value(QByteArrayLiteral("Accept"))
                                  .contains("application/openmetrics-text");
            } else if (path == QLatin1String("/")) {
                body = served->index;
            } else if (path == QLatin1String("/-/healthy")) {
                body = "OK\n";
                type = "text/plain; charset=utf-8";
            } else {
                return false;
            }
        }
        // Made over here, off the lock and the run's thread.
        if (openMetrics) {
            body = MetricsText::OpenMetrics(body);
            type = MetricsText::OpenMetricsType;
        }
        makeResponder(request, socket).write(body, type);
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket)
            .write(QByteArray("not found: /metrics, /probe?target=..., /-/healthy or /\n"),
                   QByteArray("text/plain; charset=utf-8"),
                   QHttpServerResponder::StatusCode::NotFound);
    }

    void probe(const QHttpServerRequest& request, QTcpSocket* socket) {
        const QUrlQuery query(request.url());
        const QString timeout = QString::fromLatin1(
            request.value(QByteArrayLiteral("X-Prometheus-Scrape-Timeout-Seconds")));
        // A responder can be moved but not copied, and writing changes it; held by a shared
        // pointer, it can be captured by the continuation and written to from there.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        const QPointer<QTcpSocket> connection(socket);
        // The prober is called on the server's thread, so it must hand back its future without
        // waiting for the run, or other requests would stand still. FullyDecoded undoes the
        // percent-encoding of the links on the index page.
        m_prober(query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded),
                 query.queryItemValue(QStringLiteral("duration"), QUrl::FullyDecoded), timeout)
            .then(this, [responder, connection](const ProbeAnswer& answer) {
                if (!connection || connection->state() != QAbstractSocket::ConnectedState)
                    return;
                // Only a 200 carries metrics; with another status the body is a message and is
                // typed as plain text.
                responder->write(answer.body,
                                 answer.status == 200 ? QByteArray(MetricsType)
                                                      : QByteArray("text/plain; charset=utf-8"),
                                 static_cast<QHttpServerResponder::StatusCode>(answer.status));
            });
    }

    std::weak_ptr<MetricsServer::Served> m_served;
    MetricsServer::Prober m_prober;
};

} // namespace

MetricsServer::MetricsServer() : m_served(std::make_shared<Served>()) {
    m_served->thread.setObjectName(QStringLiteral("metrics server"));
    // Moved before the thread starts, so that what is invoked through context runs there. Calls
    // queued before the event loop turns wait for it.
    m_served->context.moveToThread(&m_served->thread);
    m_served->thread.start();
}

MetricsServer::~MetricsServer() {
    // The server is ended on its own thread, then the thread.
    QMetaObject::invokeMethod(
        &m_served->context, [served = m_served.get()] { served->http.reset(); },
        Qt::BlockingQueuedConnection);
    // The QThread is a member of Served and must not be destroyed while it runs, so it is waited
    // for before m_served is let go.
    m_served->thread.quit();
    m_served->thread.wait();
}

// Blocks until the server's thread has tried, which is why the lambda may hold references to
// locals. Called on that thread itself, it would wait for ever. The prober is copied into Routes
// here, so one set later has no effect on it.
bool MetricsServer::listen(const QHostAddress& address, quint16 port, QString& failure) {
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        &m_served->context,
        [served = m_served, prober = m_prober, &address, port, &bound, &failure] {
            auto tcp = std::make_unique<QTcpServer>();
            if (!tcp->listen(address, port)) {
                failure = QStringLiteral("cannot listen on %1: %2")
                              .arg(EndpointText(address, port), tcp->errorString());
                return;
            }
            bound = tcp->serverPort();
            served->http = std::make_unique<Routes>(served, prober);
            // The server takes the listening socket as its child.
            served->http->bind(tcp.release());
        },
        Qt::BlockingQueuedConnection);
    m_port = bound;
    // A listening socket has a real port even when 0 was asked for, so 0 here means that listening
    // failed.
    return bound != 0;
}

// A request being answered keeps the text it copied; the next one gets this.
void MetricsServer::publish(QByteArray text) {
    std::lock_guard guard(m_served->lock);
    m_served->metrics = std::move(text);
}

void MetricsServer::setTargets(const QStringList& targets) {
    QByteArray page = "<html><head><title>Brindle</title></head><body>\n<h1>Brindle</h1>\n"
                      "<p><a href=\"/metrics\">/metrics</a>: the targets' figures for "
                      "Prometheus</p>\n<p>/probe?target=NAME[&amp;duration=TIME]: a short run "
                      "of one target</p>\n<p><a href=\"/-/healthy\">/-/healthy</a></p>\n"
                      "<h2>Targets</h2>\n<ul>\n";
    for (const QString& target : targets) {
        // Each name is escaped twice over, for two places: "a&b" is shown as a&amp;b and linked as
        // a%26b.
        const QByteArray name = target.toHtmlEscaped().toUtf8();
        page += "<li>" + name + " (<a href=\"/probe?target=" + QUrl::toPercentEncoding(target) +
                "\">probe</a>)</li>\n";
    }
    page += "</ul>\n</body></html>\n";
    std::lock_guard guard(m_served->lock);
    m_served->index = std::move(page);
}
