// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsServer.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QMetaObject>
#include <QTcpServer>
#include <QThread>
#include <mutex>

namespace {

// Prometheus's text format, as its exposition format names it.
constexpr char MetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

} // namespace

QString MetricsServer::EndpointText(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

struct MetricsServer::Served {
    std::mutex lock;
    QByteArray metrics; // the newest text
    QByteArray index;   // the page at /
    QThread thread;
    QObject context;                   // of the thread: what is done there is done through it
    std::unique_ptr<QHttpServer> http; // made, used and ended on the thread
};

MetricsServer::MetricsServer() : m_served(std::make_shared<Served>()) {
    m_served->thread.setObjectName(QStringLiteral("metrics server"));
    m_served->context.moveToThread(&m_served->thread);
    m_served->thread.start();
}

MetricsServer::~MetricsServer() {
    // The server is ended on its own thread, then the thread.
    QMetaObject::invokeMethod(
        &m_served->context, [served = m_served.get()] { served->http.reset(); },
        Qt::BlockingQueuedConnection);
    m_served->thread.quit();
    m_served->thread.wait();
}

bool MetricsServer::listen(const QHostAddress& address, quint16 port, QString& failure) {
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        &m_served->context,
        [served = m_served, &address, port, &bound, &failure] {
            auto tcp = std::make_unique<QTcpServer>();
            if (!tcp->listen(address, port)) {
                failure = QStringLiteral("cannot listen on %1: %2")
                              .arg(EndpointText(address, port), tcp->errorString());
                return;
            }
            bound = tcp->serverPort();
            served->http = std::make_unique<QHttpServer>();
            const std::weak_ptr<Served> weak = served;
            served->http->route(QStringLiteral("/metrics"), [weak] {
                const auto s = weak.lock();
                if (!s)
                    return QHttpServerResponse(QHttpServerResponse::StatusCode::ServiceUnavailable);
                std::lock_guard guard(s->lock);
                return QHttpServerResponse(QByteArray(MetricsType), s->metrics);
            });
            served->http->route(QStringLiteral("/-/healthy"), [] {
                return QHttpServerResponse(QByteArray("text/plain"), QByteArray("OK\n"));
            });
            served->http->route(QStringLiteral("/"), [weak] {
                const auto s = weak.lock();
                if (!s)
                    return QHttpServerResponse(QHttpServerResponse::StatusCode::ServiceUnavailable);
                std::lock_guard guard(s->lock);
                return QHttpServerResponse(QByteArray("text/html; charset=utf-8"), s->index);
            });
            // The server takes the listening socket as its child.
            served->http->bind(tcp.release());
        },
        Qt::BlockingQueuedConnection);
    m_port = bound;
    return bound != 0;
}

void MetricsServer::publish(QByteArray text) {
    std::lock_guard guard(m_served->lock);
    m_served->metrics = std::move(text);
}

void MetricsServer::setTargets(const QStringList& targets) {
    QByteArray page = "<html><head><title>Brindle</title></head><body>\n<h1>Brindle</h1>\n"
                      "<p><a href=\"/metrics\">/metrics</a>: the targets' figures for "
                      "Prometheus</p>\n<p><a href=\"/-/healthy\">/-/healthy</a></p>\n"
                      "<h2>Targets</h2>\n<ul>\n";
    for (const QString& target : targets)
        page += "<li>" + target.toHtmlEscaped().toUtf8() + "</li>\n";
    page += "</ul>\n</body></html>\n";
    std::lock_guard guard(m_served->lock);
    m_served->index = std::move(page);
}
