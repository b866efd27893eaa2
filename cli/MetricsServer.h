// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HttpDaemon.h"
#include "ServedRoutes.h"

#include <QByteArray>
#include <QFuture>
#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// What a probe answers: an HTTP status and its text.
struct ProbeAnswer {
    int status = 200;
    QByteArray body;
};

// An HTTP server for Prometheus, on a thread of its own and within
// HttpBounds: it serves the newest metrics text it was handed at /metrics,
// "OK" at /-/healthy, a page naming them at /, and what its prober answers
// at /probe (RouteServed). A scrape never waits for the run, and the run
// never waits for a scrape: the text is made at each interval and handed
// over whole.
class MetricsServer {
public:
    explicit MetricsServer(HttpBounds bounds = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Answers /probe?target=NAME[&duration=TIME] with the target, the
    // duration and the scrape's time-out in seconds as the request gives
    // them (empty where it does not); set before listen(). The connection
    // waits for the answer, the others going on.
    using Prober = std::function<QFuture<ProbeAnswer>(
        const QString& target, const QString& duration, const QString& scrapeTimeout)>;
    void setProber(Prober prober) { m_prober = std::move(prober); }
    // Listens on `address` and `port` (0: any free one); false with why.
    bool listen(const QHostAddress& address, quint16 port, QString& failure);
    // The port it listens on; 0 before.
    quint16 port() const { return m_http.port(); }
    // From now on /metrics serves `text`; from any thread.
    void publish(QByteArray text);
    // "127.0.0.1:9782", "[::1]:9782": where it listens, as a URL has it.
    static QString EndpointText(const QHostAddress& address, quint16 port);
    // What / says beside the endpoints: the targets measured.
    void setTargets(const QStringList& targets);

private:
    HttpReply answer(const HttpRequestHead& head);

    std::mutex m_lock;
    ServedTexts m_texts; // under m_lock
    Prober m_prober;
    // Ended first: nothing is asked of the rest once it is gone.
    HttpDaemon m_http;
};
